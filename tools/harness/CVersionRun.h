// --version: the harness's own version, then the plug-in library it would load, started and
// shut down as the host does in a private temporary directory, with what it says about
// itself (its version, libcurl's and the TLS library's versions) and the integration
// identifier built into it. Thread: the caller's (the main thread); the plug-in's loop runs
// on the session's thread.
#pragma once

#include <ostream>
#include <string>

namespace qv {
namespace harness {

class CVersionRun {
public:
    // libraryPath empty: no plug-in was found; lookedAt names where it was looked for.
    // Returns the exit status: 0 all printed, 1 the plug-in could not be loaded, 3 its loop
    // did not end (the process must then leave at once).
    static int Run(const std::string& libraryPath, const std::string& lookedAt, std::ostream& out,
                   std::ostream& err);
};

}  // namespace harness
}  // namespace qv
