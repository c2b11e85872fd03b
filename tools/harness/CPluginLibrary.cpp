// Loading the plug-in library and resolving its entry points. Thread: see header.
#include "CPluginLibrary.h"

#include <dlfcn.h>

#include <stdexcept>

namespace qv {
namespace harness {

namespace {
// An Entry value indexes both this table and m_entries, so the names must stay in enum order. Open
// stores the handle after all names are resolved, so IsOpen implies that every entry can be
// called. Call throws for an entry that is out of range or not loaded.
const char* const kEntryNames[CPluginLibrary::kEntryCount] = {
    "Load", "Unload", "Open", "Close", "Read", "Write", "Seek", "IOCTL"};
}

CPluginLibrary::~CPluginLibrary() { Close(); }

const char* CPluginLibrary::EntryName(Entry entry) {
    return entry >= 0 && entry < kEntryCount ? kEntryNames[entry] : "?";
}

bool CPluginLibrary::Open(const std::string& path) {
    // Closing first releases the earlier handle when one object is reopened.
    Close();
    m_path = path;
    m_error.clear();
    // RTLD_NOW makes unresolved functions fail here, not in the middle of a later call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        m_error = "cannot load library " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    for (int i = 0; i < kEntryCount; ++i) {
        dlerror();
        void* symbol = dlsym(handle, kEntryNames[i]);
        if (!symbol) {
            m_error = "library " + path + " does not export the entry point " + kEntryNames[i];
            dlclose(handle);
            // Entries resolved earlier in the loop point into the library just released.
            for (EntryFn& entry : m_entries) entry = nullptr;
            return false;
        }
        m_entries[i] = reinterpret_cast<EntryFn>(symbol);
    }
    m_handle = handle;
    return true;
}

void CPluginLibrary::Close() {
    if (m_handle) dlclose(m_handle);
    m_handle = nullptr;
    for (EntryFn& entry : m_entries) entry = nullptr;
}

int CPluginLibrary::Call(Entry entry, void* request, void* reply) const {
    if (entry < 0 || entry >= kEntryCount || !m_entries[entry])
        throw std::logic_error(std::string("entry point not loaded: ") + EntryName(entry));
    return m_entries[entry](request, reply);
}

}  // namespace harness
}  // namespace qv
