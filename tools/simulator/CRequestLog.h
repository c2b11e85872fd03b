// The simulator's request log: every service request it received, with session keys and
// login credentials masked; optionally appended to a file as well. Used on the
// simulator's io_context thread.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace qv {
namespace sim {

struct SLogEntry {
    long long ms = 0;          // wall-clock milliseconds since 1970
    std::string scheme;        // "http" or "https"
    std::string method;
    std::string target;        // masked
    std::string body;
};

class CRequestLog {
public:
    ~CRequestLog();
    bool OpenFile(const std::string& path);
    void Add(const std::string& scheme, const std::string& method, const std::string& target,
             const std::string& body);
    void Clear() { m_entries.clear(); }
    // One line per entry: ms TAB scheme TAB method TAB target TAB body (escaped).
    std::string Text() const;

    // Replaces the values of sdkey (any letter case), username, password and
    // ConnectedProgram in a request target by "***".
    static std::string Mask(const std::string& target);
    static std::string EscapeField(const std::string& text);

private:
    static std::string Line(const SLogEntry& e);
    std::vector<SLogEntry> m_entries;
    std::FILE* m_file = nullptr;
};

}  // namespace sim
}  // namespace qv
