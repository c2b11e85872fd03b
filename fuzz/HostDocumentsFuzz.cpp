// Fuzz target: configuration and action documents from the host, applied on a plug-in whose
// devices talk to a scripted server. The first byte picks the order: configuration then
// action, action alone, or the document as both. The configuration document the plug-in then
// writes out and saves is checked against the reference. Thread: the fuzzer's.
#include <cstdint>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "device/CVLDevice.h"
#include "support/RecordingHttp.h"

namespace {

// A plug-in whose devices answer from fixed replies, without a network.
std::shared_ptr<qv::fuzz::CFuzzPlugin> MakePlugin() {
    qv::DeviceFactory factory = [](int number, const std::shared_ptr<qv::IEventObserver>& observer) {
        return std::static_pointer_cast<qv::CDevice>(qv::CVLDevice::Create(
            number, observer, [](const std::string&, const std::string&) {
                auto http = std::make_shared<qv::test::RecordingHttp>();
                http->SetDefault("<ServiceCommandResult>ok</ServiceCommandResult>");
                return std::static_pointer_cast<qv::IHttp>(http);
            }));
    };
    return std::make_shared<qv::fuzz::CFuzzPlugin>(factory);
}

const char* const kBaseConfig =
    "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\">"
    "<Device Number=\"1\" Enabled=\"1\" Name=\"A\" ipAddress=\"127.0.0.1\" Port=\"1\" username=\"u\" "
    "password=\"fuzz-secret-1\"><Input ID=\"1\" Name=\"Door\" Type=\"5\" DeviceId=\"10\"/>"
    "<Input ID=\"2\" Name=\"Relay\" Type=\"0\" DeviceId=\"20\"/></Device>"
    "<Device Number=\"2\" Enabled=\"0\" Name=\"B\" ipAddress=\"127.0.0.1\" Port=\"2\"/>"
    "</AccessDevices></Orlin>";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::fuzz::PrivateWorkingDirectory();
    qv::fuzz::InstallNullHost().ForbidInLog("fuzz-secret-1");
    if (size < 1) return 0;
    const int mode = data[0] % 3;
    const std::string text = qv::fuzz::AsText(data + 1, size - 1);
    std::shared_ptr<qv::fuzz::CFuzzPlugin> plugin = MakePlugin();
    switch (mode) {
        case 0:
            plugin->ApplyConfig(text, false);
            plugin->ApplyStatus(kBaseConfig);
            break;
        case 1:
            plugin->ApplyConfig(kBaseConfig, false);
            plugin->ApplyStatus(text);
            break;
        default:
            plugin->ApplyConfig(kBaseConfig, true);
            plugin->ApplyConfig(text, true);
            plugin->ApplyStatus(text);
            break;
    }
    plugin->RetryFailedSave();
    qv::fuzz::CheckConfigText(*plugin, true);
    for (const auto& device : plugin->Devices()) device->Stop();
    return 0;
}
