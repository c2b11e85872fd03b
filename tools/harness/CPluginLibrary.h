// The plug-in shared library as the host sees it: dlopen of the file and dlsym of the eight
// entry points, each called with a raw request and reply record. Thread: any; opening and
// closing belong to one thread, calls may come from several (as the host's do).
#pragma once

#include <string>

namespace qv {
namespace harness {

class CPluginLibrary {
public:
    typedef int (*EntryFn)(void* request, void* reply);
    enum Entry { kLoad, kUnload, kOpen, kClose, kRead, kWrite, kSeek, kIoctl, kEntryCount };

    CPluginLibrary() = default;
    ~CPluginLibrary();
    CPluginLibrary(const CPluginLibrary&) = delete;
    CPluginLibrary& operator=(const CPluginLibrary&) = delete;

    static const char* EntryName(Entry entry);

    // Loads the file and resolves every entry point; on failure Error() says what is missing.
    bool Open(const std::string& path);
    void Close();  // dlclose; the entry points are gone afterwards
    bool IsOpen() const { return m_handle != nullptr; }
    const std::string& Error() const { return m_error; }
    const std::string& Path() const { return m_path; }

    int Call(Entry entry, void* request, void* reply) const;

private:
    void* m_handle = nullptr;
    EntryFn m_entries[kEntryCount] = {};
    std::string m_path;
    std::string m_error;
};

}  // namespace harness
}  // namespace qv
