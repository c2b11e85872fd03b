// A host link that drops what it is sent: it counts the messages, and a log line holding a text
// it was told to forbid (a credential a run planted) aborts the process; and DropMessage, the
// plug-in object's sender that drops them too. For the fuzz targets, the benchmarks and the tests
// that need a host but look at nothing it gets. Thread: any (the counters are only a hint when
// the plug-in's threads send too).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "host/HostLink.h"

namespace qv {
namespace test {

class NullHost : public IHostLink {
public:
    explicit NullHost(int traceLevel = 101) : m_traceLevel(traceLevel) {}
    int SendToHost(const SHostMessage& message) override;
    int GetTraceLevel() const override { return m_traceLevel; }
    void SetTraceLevel(int level) override { m_traceLevel = level; }
    void Wake() override {}

    // A log line holding this text aborts the run (a credential reached the log).
    void ForbidInLog(const std::string& secret) { m_forbidden.push_back(secret); }

    size_t messages = 0;
    size_t documents = 0;
    size_t logs = 0;
    size_t bytes = 0;

private:
    int m_traceLevel;
    std::vector<std::string> m_forbidden;
};

// The same as a plug-in object's sender to the host: drops the message, reports success.
inline int DropMessage(const SHostMessage&) { return 0; }

// Installs a NullHost for the scope and removes it afterwards.
class ScopedNullHost {
public:
    explicit ScopedNullHost(int traceLevel = 101);
    ~ScopedNullHost();
    ScopedNullHost(const ScopedNullHost&) = delete;
    ScopedNullHost& operator=(const ScopedNullHost&) = delete;
    NullHost& Host() { return *m_host; }

private:
    std::shared_ptr<NullHost> m_host;
};

}  // namespace test
}  // namespace qv
