// Fuzz target: the configuration file as found at Open (and its ".bak" copy when the first
// section is cut off by "\n#~\n"), loaded and applied as the plug-in does; then the
// configuration document written out and saved is checked against the reference.
// Thread: the fuzzer's.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "device/CVLDevice.h"
#include "support/RecordingHttp.h"

namespace {


void WriteFile(const std::string& path, const std::string& text, bool present) {
    if (!present) {
        std::remove(path.c_str());
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::fuzz::PrivateWorkingDirectory();
    qv::fuzz::InstallNullHost();
    std::vector<std::string> parts = qv::fuzz::SplitSections(data, size, 2);
    qv::DeviceFactory factory = [](int number, const std::shared_ptr<qv::IEventObserver>& observer) {
        return std::static_pointer_cast<qv::CDevice>(qv::CVLDevice::Create(
            number, observer, [](const std::string&, const std::string&) {
                return std::static_pointer_cast<qv::IHttp>(std::make_shared<qv::test::RecordingHttp>());
            }));
    };
    std::shared_ptr<qv::fuzz::CFuzzPlugin> plugin = std::make_shared<qv::fuzz::CFuzzPlugin>(factory);
    const std::string path = plugin->ConfigPath();
    WriteFile(path, parts[0], !parts[0].empty());
    WriteFile(path + ".bak", parts[1], !parts[1].empty());
    std::remove((path + ".pending").c_str());
    plugin->LoadConfigFile();
    plugin->ApplyQueued();
    qv::fuzz::CheckConfigText(*plugin, true);
    for (const auto& device : plugin->Devices()) device->Stop();
    return 0;
}
