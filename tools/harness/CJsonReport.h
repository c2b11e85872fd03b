// The diagnostic mode's report as one JSON object (--diagnose --json), to attach to a support
// ticket: the date, the harness and the plug-in with their versions and integration
// identifier, the server, each step with its result, the components found. It carries what
// the plug-in logged, which masks passwords, encrypted credentials and session keys; the
// caller scrubs the password once more. No I/O here. Thread: the caller's.
#pragma once

#include <string>

#include "CDiagnosis.h"
#include "CPluginIdentity.h"

namespace qv {
namespace harness {

struct SJsonReportInput {
    std::string date;            // ISO 8601 UTC time of the run's start
    SDiagnosisTarget target;     // the password in it is not written
    SPluginIdentity plugin;
    std::string workingDirectory;
    std::string trustStore;      // the ZUDODIVO_CA_BUNDLE file; empty: the system's store
    bool timedOut = false;
    int exitStatus = 0;
};

class CJsonReport {
public:
    static std::string Build(const CDiagnosis& diagnosis, const SJsonReportInput& input);
    // The current time as "YYYY-MM-DDThh:mm:ssZ".
    static std::string UtcNow();
};

}  // namespace harness
}  // namespace qv
