// Printing the versions of the harness and of the plug-in. Thread: the main thread.
#include "CVersionRun.h"

#include <chrono>

#include "CHarnessOptions.h"
#include "CMessageRecorder.h"
#include "CPluginIdentity.h"
#include "CPrivateRun.h"

namespace qv {
namespace harness {

// Prints the harness's version, then starts the plug-in in a private run just long enough to learn
// what it reports about itself. Messages pass from the recorder through the listener to the
// identity object; the run waits until that object is complete or 10 seconds have passed, and
// finishes before the values are printed.
int CVersionRun::Run(const std::string& libraryPath, const std::string& lookedAt, std::ostream& out,
                     std::ostream& err) {
    out << "zudodivo-harness " << ZUDODIVO_VERSION;
#ifdef ZUDODIVO_PACKAGE_VERSION
    out << " (package " << ZUDODIVO_PACKAGE_VERSION << ")";
#endif
    out << "\n  built for the plug-in directory " << CHarnessOptions::PluginDirectoryText() << "\n";
    if (libraryPath.empty()) {
        out << "plug-in: none found at " << lookedAt << " (give --library PATH)" << std::endl;
        return 1;
    }
    out << "plug-in: " << libraryPath << "\n";
    out.flush();

    // Declared before the recorder and the run, and so destroyed after them, because the listener
    // holds a reference to it.
    CPluginIdentity identity(libraryPath);
    CMessageRecorder recorder;
    recorder.SetListener([&identity](const SRecordedMessage& message) { identity.Observe(message); });
    CPrivateRun run(recorder);
    std::string error;
    if (!run.Prepare("zudodivo-version-", libraryPath, error)) {
        err << "zudodivo-harness: " << error << std::endl;
        return 1;
    }
    run.Start();
    // Running out of time is no error: values still missing are printed as "(not reported)".
    recorder.WaitFor([&identity](const std::vector<SRecordedMessage>&) { return identity.Complete(); },
                     std::chrono::seconds(10));
    if (!run.Finish(err)) {
        out.flush();
        return 3;
    }

    const SPluginIdentity plugin = identity.Get();
    auto known = [](const std::string& text) { return text.empty() ? std::string("(not reported)") : text; };
    out << "  zudodivo " << known(plugin.version) << "\n";
    out << "  libcurl " << known(plugin.libcurl) << ", TLS library " << known(plugin.tls) << "\n";
    out << "  integration identifier " << plugin.integrationId
        << " (of this build, service/IntegrationId.h: a library from another build may carry another)\n";
    out.flush();
    return 0;
}

}  // namespace harness
}  // namespace qv
