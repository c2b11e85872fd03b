// The configured server of one device, as the configuration document carries it.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

struct DeviceSettings {
    int32_t Number = 0;
    bool Enabled = false;
    std::string ipAddress;
    std::string Port;
    std::string username;  // stored in lower case
    std::string password;
    std::string Name;
    std::string Firmware;
};

}  // namespace qv
