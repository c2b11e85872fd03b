// Request log with masking. Runs on the simulator's io_context thread.
#include "CRequestLog.h"

#include <cctype>
#include <chrono>

namespace qv {
namespace sim {

namespace {
// Records requests in memory and, when a file is open, in that file too. Add masks the target
// before it stores or writes the entry, so both places get the masked form. Line builds the same
// text for both, and its escaping keeps one entry on one line. Keys are lower-cased before the
// comparison, so a name added to the list here must be in lower case.
bool IsSecretKey(const std::string& key) {
    std::string k;
    for (char c : key) k += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return k == "sdkey" || k == "username" || k == "password" || k == "connectedprogram";
}
const size_t kMaxEntries = 100000;
}  // namespace

CRequestLog::~CRequestLog() {
    if (m_file) std::fclose(m_file);
}

bool CRequestLog::OpenFile(const std::string& path) {
    m_file = std::fopen(path.c_str(), "a");
    return m_file != nullptr;
}

void CRequestLog::Add(const std::string& scheme, const std::string& method,
                      const std::string& target, const std::string& body) {
    SLogEntry e;
    e.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
    e.scheme = scheme;
    e.method = method;
    e.target = Mask(target);
    e.body = body.size() > 4096 ? body.substr(0, 4096) : body;
    if (m_file) {
        std::string line = Line(e);
        std::fwrite(line.data(), 1, line.size(), m_file);
        // Flushed per entry, so a reader of the file sees the line at once and a crash of the
        // simulator does not lose it.
        std::fflush(m_file);
    }
    // At 100000 entries the oldest one leaves the memory; its line in the file stays.
    if (m_entries.size() >= kMaxEntries) m_entries.erase(m_entries.begin());
    m_entries.push_back(std::move(e));
}

std::string CRequestLog::Text() const {
    std::string text;
    for (const auto& e : m_entries) text += Line(e);
    return text;
}

std::string CRequestLog::Line(const SLogEntry& e) {
    return std::to_string(e.ms) + "\t" + e.scheme + "\t" + e.method + "\t" + EscapeField(e.target) +
           "\t" + EscapeField(e.body) + "\n";
}

// Copies all but the values of secret keys: "Login?username=bob&x=1" becomes
// "Login?username=***&x=1". A pair without "=" passes unchanged, as does a target without "?".
std::string CRequestLog::Mask(const std::string& target) {
    size_t q = target.find('?');
    if (q == std::string::npos) return target;
    std::string out = target.substr(0, q + 1);
    size_t pos = q + 1;
    while (pos <= target.size()) {
        size_t amp = target.find('&', pos);
        if (amp == std::string::npos) amp = target.size();
        std::string pair = target.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        if (eq != std::string::npos && IsSecretKey(pair.substr(0, eq)))
            pair = pair.substr(0, eq + 1) + "***";
        out += pair;
        if (amp < target.size()) out += '&';
        pos = amp + 1;
    }
    return out;
}

std::string CRequestLog::EscapeField(const std::string& text) {
    std::string out;
    for (char c : text) {
        // The backslash is escaped too, so that a backslash followed by a "t" in the text stays
        // distinct from a real tab.
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

}  // namespace sim
}  // namespace qv
