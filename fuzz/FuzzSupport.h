// Shared pieces of the fuzz targets: a host link that swallows everything (with the trace on,
// so that the trace paths see the input too), a private working directory, and the splitting
// of one input into the replies of a scripted server. Thread: the fuzzer's only thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plugin/HostLink.h"

namespace qv {
namespace fuzz {

// Counts what it gets and checks every log line for the credentials the target planted.
class NullHost : public IHostLink {
public:
    int SendToHost(const SHostMessage& message) override;
    int GetTraceLevel() const override { return m_traceLevel; }
    void SetTraceLevel(int level) override { m_traceLevel = level; }
    void Wake() override {}

    // A log line holding this text aborts the run (a credential reached the log).
    void ForbidInLog(const std::string& secret) { m_forbidden.push_back(secret); }

    size_t messages = 0;

private:
    int m_traceLevel = 0;
    std::vector<std::string> m_forbidden;
};

// Installs one NullHost for the whole process (first call) and returns it.
NullHost& InstallNullHost();

// Moves the process into a fresh temporary directory once, so configuration saves stay there.
const std::string& PrivateWorkingDirectory();

// The input cut at every "\n#~\n"; missing sections are empty.
std::vector<std::string> SplitSections(const uint8_t* data, size_t size, size_t count);

// The bytes as a text (embedded zero bytes kept).
inline std::string AsText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
}  // namespace qv
