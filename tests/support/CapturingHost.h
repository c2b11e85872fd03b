// A host link for in-process tests: records every log line and document the plug-in code
// sends, and installs itself as the process-wide link for the lifetime of the object.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostLink.h"

namespace qv {
namespace test {

struct SCaptured {
    uint32_t type = 0;
    uint32_t category = 0;
    int level = 0;
    std::string text;
    uint32_t length = 0;
    bool IsLog() const { return type == kMessageLog; }
    bool IsDocument() const { return type == kMessageXml; }
};

class CapturingHost : public IHostLink {
public:
    int SendToHost(const SHostMessage& message) override;
    int GetTraceLevel() const override { return m_traceLevel; }
    void SetTraceLevel(int level) override { m_traceLevel = level; }
    void Wake() override { ++m_wakes; }

    std::vector<SCaptured> Messages() const;
    std::vector<std::string> Logs() const;              // texts of log lines
    std::vector<std::string> LogsAtLevel(int level) const;
    std::vector<std::string> Documents(uint32_t category) const;
    bool AnyLogContains(const std::string& needle) const;
    // Log lines at that level containing the text.
    size_t CountLogs(int level, const std::string& needle) const;
    bool AnyMessageContains(const std::string& needle) const;
    void Clear();
    int Wakes() const { return m_wakes; }
    void SetResult(int result) { m_result = result; }

private:
    mutable std::mutex m_mutex;
    std::vector<SCaptured> m_messages;
    int m_traceLevel = 101;
    int m_wakes = 0;
    int m_result = 0;
};

// Installs a CapturingHost for a test's scope and removes it afterwards.
class ScopedHost {
public:
    ScopedHost();
    ~ScopedHost();
    CapturingHost& operator*() { return *m_host; }
    CapturingHost* operator->() { return m_host.get(); }
    std::shared_ptr<CapturingHost> Get() { return m_host; }

private:
    std::shared_ptr<CapturingHost> m_host;
};

}  // namespace test
}  // namespace qv
