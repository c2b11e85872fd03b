// The diagnostic mode's run: reads the password, makes and enters a private temporary working
// directory, loads the plug-in through the loader, gives it the one device, follows its
// messages with CDiagnosis until the outcome is known, shuts it down in order, removes the
// directory and prints the report. Thread: the caller's (the main thread); the plug-in's loop
// runs on the session's thread.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "CHarnessOptions.h"

namespace qv {
namespace harness {

class CDiagnosticRun {
public:
    // Returns the exit status: 0 connected and listed, 1 a step failed, 2 setup failed,
    // 3 the plug-in's loop did not end (the process must then leave at once).
    static int Run(const CHarnessOptions& options, const std::string& libraryPath, std::ostream& out,
                   std::ostream& err, const std::function<bool()>& interrupted);
    // Makes a relative ZUDODIVO_CA_BUNDLE absolute against the current directory (before the
    // run moves into its private one) and returns the path, or empty when it is not set; note
    // tells how it was given and whether it can be read.
    static std::string ResolveCaBundle(std::string& note);
    // Replaces every occurrence of the password in text with the mask (short passwords too).
    static std::string Scrub(const std::string& text, const std::string& password);
};

}  // namespace harness
}  // namespace qv
