// Shared pieces of the fuzz targets. Thread: the fuzzer's only thread.
#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

namespace qv {
namespace fuzz {

// Gives the fuzz targets their process-wide setup and the checks that turn a wrong document into a
// crash. The null host and the working directory are function-local statics, built on the first
// call and kept until exit, so a target can ask for them on every input. The Check functions
// render the same state twice, through the streaming writer and through the tinyxml2 reference,
// and trap when the texts differ.
test::NullHost& InstallNullHost() {
    static std::shared_ptr<test::NullHost> host = [] {
        std::shared_ptr<test::NullHost> made = std::make_shared<test::NullHost>(0);
        SetHostLink(made);
        return made;
    }();
    return *host;
}

namespace {
// A separate copy for the exit handler: the static string in PrivateWorkingDirectory completes
// after the handler is registered, so it is already destroyed when the handler runs.
std::string g_workingDirectory;
void RemoveWorkingDirectory() {
    // Leaves the directory before deleting it; if that fails, the directory stays.
    if (g_workingDirectory.empty() || chdir("/") != 0) return;
    std::string command = "rm -rf '" + g_workingDirectory + "'";
    if (system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_workingDirectory.c_str());
}
}  // namespace

const std::string& PrivateWorkingDirectory() {
    static std::string dir = [] {
        // A writable array, because mkdtemp replaces the six X characters in place.
        char pattern[] = "/tmp/zudodivo-fuzz-XXXXXX";
        if (!mkdtemp(pattern) || chdir(pattern) != 0) {
            std::perror("zudodivo fuzz: working directory");
            // Going on would let configuration saves land in the directory the fuzzer was started
            // from.
            abort();
        }
        g_workingDirectory = pattern;
        atexit(RemoveWorkingDirectory);
        return std::string(pattern);
    }();
    return dir;
}

std::vector<std::string> SplitSections(const uint8_t* data, size_t size, size_t count) {
    static const std::string kSeparator = "\n#~\n";
    std::vector<std::string> out;
    std::string text = AsText(data, size);
    size_t start = 0;
    // Stops one section short of count, so the last one takes the whole rest, further separators
    // included. Written as an addition because count - 1 would wrap around for a count of 0.
    while (out.size() + 1 < count) {
        size_t at = text.find(kSeparator, start);
        if (at == std::string::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + kSeparator.size();
    }
    out.push_back(text.substr(start));
    // Pads with empty sections: "a", a separator and "b" with a count of 3 give "a", "b" and "". A
    // count of 0 gives an empty list.
    out.resize(count);
    return out;
}

namespace {
// A fuzzer saves thousands of times a second: nothing is flushed to disk.
class CNoSyncFileOps : public CPosixFileOps {
public:
    int Fsync(int) override { return 0; }
    int SyncDirectoryOf(const char*) override { return 0; }
};
}  // namespace

CFuzzPlugin::CFuzzPlugin(DeviceFactory factory) : CAccessCtrlPI(test::DropMessage, std::move(factory)) {
    // Static because SetFileOps gets a pointer, and this object must outlive each plug-in that
    // uses it.
    static CNoSyncFileOps ops;
    SetFileOps(&ops);
    m_pluginId = kPluginId;
    m_requireSecondLogin = 1;
    m_supportsEventMeta = 1;
    m_description = "Velmar";
    // A relative path, so PrivateWorkingDirectory has to run before the first save.
    m_configPath = "zudodivo.xml";
}

void CFuzzPlugin::ApplyQueued() {
    // Entries are applied in the order TakeQueue yields them; whatever is not a configuration is
    // treated as a status document.
    for (RequestEntry& entry : TakeQueue()) {
        if (entry.kind == RequestEntry::kConfig) ApplyConfig(entry.text, entry.fromFile);
        else ApplyStatus(entry.text);
    }
}

test::SReferenceHeader CFuzzPlugin::Header() const {
    test::SReferenceHeader header;
    header.pluginId = m_pluginId;
    header.description = m_description;
    header.requireSecondLogin = m_requireSecondLogin != 0;
    header.requireAccessCode = m_requireAccessCode != 0;
    header.readonlyLabels = m_readonlyLabels != 0;
    header.supportsEventMeta = m_supportsEventMeta != 0;
    header.supportsHealthEvent = m_supportsHealthEvent != 0;
    return header;
}

namespace {
void Differs(const char* what, const test::SConfigTexts& written, const test::SConfigTexts& reference) {
    if (written == reference) return;
    std::fprintf(stderr, "%s: the writer's text differs from the reference (%s%s%s)\n", what,
                 written.compact != reference.compact ? "compact " : "",
                 written.indented != reference.indented ? "indented " : "", written.trace != reference.trace ? "trace" : "");
    // Ends the process by a signal, so exit handlers do not run and the private directory is left
    // behind.
    __builtin_trap();
}
}  // namespace

void CheckConfigText(CFuzzPlugin& plugin, bool save) {
    tinyxml2::XMLDocument document;
    if (!test::ReferenceConfigDocument(plugin.Devices(), plugin.Header(), document)) __builtin_trap();
    const test::SConfigTexts reference = test::ReferenceTexts(document);
    Differs("configuration document", test::WrittenTexts([&plugin](CXmlWriter& out) { plugin.WriteConfigDocument(out); }),
            reference);
    if (!save) return;
    // Without this, the comparison below could read a file that an earlier save left.
    std::remove(plugin.ConfigPath().c_str());
    if (plugin.SaveConfig() != 0) return;  // a file system that refuses is not the writer's fault
    std::ifstream in(plugin.ConfigPath(), std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The zero byte is built by count, since a "\0" literal would be read as an empty C string and
    // add nothing.
    if (saved != reference.indented + std::string(1, '\0')) {
        std::fprintf(stderr, "the saved file differs from the reference\n");
        __builtin_trap();
    }
}

void CheckDeviceConfig(CVLDevice& device) {
    tinyxml2::XMLDocument document;
    // A device writes just its own element, so both sides wrap it in the same root to be
    // comparable as documents.
    tinyxml2::XMLElement* root = document.NewElement("AccessDevices");
    document.InsertEndChild(root);
    test::ReferenceDeviceConfig(device, root);
    Differs("device element",
            test::WrittenTexts([&device](CXmlWriter& out) {
                out.OpenElement("AccessDevices");
                device.WriteConfig(out);
                out.CloseElement();
            }),
            test::ReferenceTexts(document));
}

void CheckComponentConfig(const ComponentList& list) {
    Differs("component elements", test::WrittenComponentTexts(list), test::ReferenceComponentTexts(list));
}

}  // namespace fuzz
}  // namespace qv
