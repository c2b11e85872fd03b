/*
 * Keeps a copy of each message sent through the link and answers a test's questions about them.
 * Senders append under the mutex; the filters and searches run on the snapshot that Messages
 * returns, so they hold no lock while they compare text. The scope object makes one recorder the
 * process-wide link and clears that link when it ends.
 */
#include "support/CapturingHost.h"

namespace qv {
namespace test {

int CapturingHost::SendToHost(const SHostMessage& message) {
    std::lock_guard<std::mutex> guard(m_mutex);
    SCaptured captured;
    captured.type = message.type;
    captured.category = message.category;
    captured.level = message.level;
    // A null text is stored as empty, since std::string cannot be built from null; length stays as
    // the sender gave it.
    captured.text = message.text ? message.text : "";
    captured.length = message.length;
    m_messages.push_back(captured);
    return m_result;
}

std::vector<SCaptured> CapturingHost::Messages() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

std::vector<std::string> CapturingHost::Logs() const {
    std::vector<std::string> out;
    // Messages takes the mutex itself, and std::mutex is not recursive, so a caller already
    // holding it would deadlock.
    for (const SCaptured& m : Messages())
        if (m.IsLog()) out.push_back(m.text);
    return out;
}

std::vector<std::string> CapturingHost::LogsAtLevel(int level) const {
    std::vector<std::string> out;
    for (const SCaptured& m : Messages())
        if (m.IsLog() && m.level == level) out.push_back(m.text);
    return out;
}

std::vector<std::string> CapturingHost::Documents(uint32_t category) const {
    std::vector<std::string> out;
    for (const SCaptured& m : Messages())
        if (m.IsDocument() && m.category == category) out.push_back(m.text);
    return out;
}

bool CapturingHost::AnyLogContains(const std::string& needle) const {
    for (const std::string& line : Logs())
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

// Counts lines, not occurrences: a line holding the needle twice adds one.
size_t CapturingHost::CountLogs(int level, const std::string& needle) const {
    size_t n = 0;
    for (const std::string& line : LogsAtLevel(level))
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

bool CapturingHost::AnyMessageContains(const std::string& needle) const {
    for (const SCaptured& m : Messages())
        if (m.text.find(needle) != std::string::npos) return true;
    return false;
}

void CapturingHost::Clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_messages.clear();
}

ScopedHost::ScopedHost() : m_host(std::make_shared<CapturingHost>()) { SetHostLink(m_host); }
// Sets null instead of the earlier link, so an inner scope's end leaves an outer one uninstalled.
ScopedHost::~ScopedHost() { SetHostLink(nullptr); }

}  // namespace test
}  // namespace qv
