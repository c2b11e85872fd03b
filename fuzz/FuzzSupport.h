// Shared pieces of the fuzz targets: the null host installed once (with the trace on,
// so that the trace paths see the input too), a private working directory, the splitting
// of one input into the replies of a scripted server, the plug-in object the host-document
// targets drive, and the differential check of every configuration document a target ends
// with against the tree-built reference (tests/support/ReferenceConfigDocument.h).
// Thread: the fuzzer's only thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/CModule.h"
#include "device/CVLDevice.h"
#include "plugin/CAccessCtrlPI.h"
#include "support/NullHost.h"
#include "support/ReferenceConfigDocument.h"

namespace qv {
namespace fuzz {

// Installs one null host, with the trace on, for the whole process (first call) and returns it.
test::NullHost& InstallNullHost();

// Moves the process into a fresh temporary directory once, so configuration saves stay there.
const std::string& PrivateWorkingDirectory();

// The input cut at every "\n#~\n"; missing sections are empty.
std::vector<std::string> SplitSections(const uint8_t* data, size_t size, size_t count);

// The bytes as a text (embedded zero bytes kept).
inline std::string AsText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The plug-in base set up as the concrete plug-in is (its id, configuration path,
// description and capability flags), without its loop; its devices come from factory, its
// messages are dropped and its saves skip flushing to disk.
class CFuzzPlugin : public CAccessCtrlPI {
public:
    explicit CFuzzPlugin(DeviceFactory factory);
    // What Open queued, applied as the service thread would.
    void ApplyQueued();
    // The values the reference writes into AccessDevices.
    test::SReferenceHeader Header() const;
};

// Each traps unless the streaming writer's compact, indented and trace forms equal the
// reference's: for the plug-in's whole configuration document (and, with save, unless the
// file SaveConfig writes holds the indented form and one zero byte), for one device's
// element, and for a list of components' elements.
void CheckConfigText(CFuzzPlugin& plugin, bool save);
void CheckDeviceConfig(CVLDevice& device);
void CheckComponentConfig(const ComponentList& list);

}  // namespace fuzz
}  // namespace qv
