// Running the diagnostic mode. Thread: the main thread.
#include "CDiagnosticRun.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <mutex>

#include "CDiagnosis.h"
#include "CJsonReport.h"
#include "CMessagePrinter.h"
#include "CMessageRecorder.h"
#include "CPasswordReader.h"
#include "CPluginIdentity.h"
#include "CPrivateRun.h"
#include "CTransportProbe.h"

namespace qv {
namespace harness {

namespace {
const char* const kCaBundleVariable = "ZUDODIVO_CA_BUNDLE";
}  // namespace

// An unset and an empty variable both give an empty result, meaning the system's store. Otherwise
// the result is the path for the report, and note holds what to add to it. It must run before the
// working directory changes: "ca.pem" given in /work becomes /work/ca.pem only while /work is
// still current.
std::string CDiagnosticRun::ResolveCaBundle(std::string& note) {
    note.clear();
    const char* bundle = getenv(kCaBundleVariable);
    if (!bundle || !*bundle) return std::string();
    std::string path = bundle;
    if (path[0] != '/') {
        // The plug-in opens the file at each request, from its working directory: the private
        // directory the run moves into.
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd)) {
            note = " (given as " + path + ", relative to " + cwd + ")";
            path = std::string(cwd) + "/" + path;
            // Written back to the environment, since the plug-in goes by the variable and not by
            // the returned path.
            setenv(kCaBundleVariable, path.c_str(), 1);
        }
    }
    // An unreadable file does not stop the run: the note goes into the report, and the diagnosis
    // then shows what comes of it.
    if (access(path.c_str(), R_OK) != 0) note += ", which cannot be read";
    return path;
}

// An empty password has to return early: it would be found at every position with length 0, and
// the loop would never advance. Matches are replaced from left to right without overlap, so "aa"
// in "aaa" gives the mask followed by "a".
std::string CDiagnosticRun::Scrub(const std::string& text, const std::string& password) {
    if (password.empty()) return text;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(password, pos)) != std::string::npos; pos = hit + password.size())
        out.append(text, pos, hit - pos).append(CMessagePrinter::kMask);
    return out.append(text, pos, std::string::npos);
}

// Returns 0 when the component list was read without a failure, 1 when the diagnosis found none or
// a failure, 2 when the password or the private run could not be prepared, and 3 when the run did
// not finish properly, in which case no result is reported.
int CDiagnosticRun::Run(const CHarnessOptions& options, const std::string& libraryPath, std::ostream& out,
                        std::ostream& err, const std::function<bool()>& interrupted) {
    SDiagnosisTarget target{options.server, options.port, options.user, std::string()};
    std::string error;
    bool read = options.passwordFile.empty()
                    ? CPasswordReader::FromPrompt("Password for " + options.user + " at " + options.server + ": ",
                                                  target.password, error)
                    : CPasswordReader::FromFile(options.passwordFile, target.password, error);
    if (!read) {
        err << "zudodivo-harness: " << error << std::endl;
        return 2;
    }
    const std::string date = CJsonReport::UtcNow();
    const bool json = options.json;
    std::ostream& lineOut = json ? err : out;  // the readable lines; with --json only --verbose ones
    // The automatic choice asks about the descriptor the lines really go to: 2 for err with JSON,
    // 1 for out otherwise.
    const bool colour = options.colour == CHarnessOptions::kColourAlways ||
                        (options.colour == CHarnessOptions::kColourAuto &&
                         CMessagePrinter::TerminalWantsColour(json ? 2 : 1));
    // Every readable line passes through here, so the password is masked even where a plug-in
    // message repeats it.
    auto print = [&](const SViewLine& line) {
        SViewLine safe{Scrub(line.text, target.password), line.tone};
        lineOut << (colour ? CMessagePrinter::Colour(safe) : safe.text) << '\n';
    };
    auto report = [&](const SViewLine& line) {
        if (!json) print(line);
    };

    std::string bundleNote;
    const std::string bundle = ResolveCaBundle(bundleNote);

    CMessageRecorder recorder;
    CPrivateRun run(recorder);
    if (!run.Prepare("zudodivo-diagnose-", libraryPath, error)) {
        err << "zudodivo-harness: " << error << std::endl;
        return 2;
    }
    // Multiplied before the cast so that fractions survive: 1.5 seconds become 1500 milliseconds.
    CDiagnosis diagnosis(target, std::chrono::milliseconds(static_cast<int64_t>(options.settleSeconds * 1000)));
    CPluginIdentity identity(libraryPath);
    report({diagnosis.Header() + " (" + date + ")"});
    report({"  [ ok ] load the plug-in " + libraryPath + " (working directory " + run.Directory() + ")",
            ETone::kGood});
    report({"         trust store: " +
            (bundle.empty() ? std::string("the system's (ZUDODIVO_CA_BUNDLE is not set)")
                            : bundle + " from ZUDODIVO_CA_BUNDLE" + bundleNote)});

    CReadableView view;
    std::mutex printMutex;
    // Set before Start so that the first messages are not missed. Messages may come from several
    // plug-in threads; diagnosis locks for itself, while view and the output need printMutex,
    // which also keeps the lines of one message together.
    recorder.SetListener([&](const SRecordedMessage& message) {
        diagnosis.Observe(message);
        identity.Observe(message);
        if (!options.verbose) return;
        std::lock_guard<std::mutex> guard(printMutex);
        for (const SViewLine& line : view.Lines(message)) print(line);
        lineOut.flush();
    });

    bool timedOut = false;
    {
        CHostSession& session = run.Start();
        session.PostConfig(CDiagnosis::ConfigDocument(target));
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int64_t>(options.timeoutSeconds * 1000));
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            // Done is asked before the deadline, so an outcome that arrives just in time still
            // counts. An interruption is treated like a time-out and still leads to a report.
            if (diagnosis.Done(now)) break;
            if (now >= deadline || interrupted()) {
                timedOut = true;
                break;
            }
            // The wait is cut into pieces of 100 milliseconds because the settle time can run out,
            // or an interruption come, without any new message to wake it.
            recorder.WaitFor([&](const std::vector<SRecordedMessage>&) {
                return diagnosis.Done(std::chrono::steady_clock::now());
            }, std::chrono::milliseconds(100));
        }
        // Has to precede Finish, or the states sent while shutting down could turn a success into
        // a failure.
        diagnosis.Freeze();
    }
    if (!run.Finish(err)) {
        out.flush();
        return 3;
    }
    const std::string workingDirectory = run.Directory();
    const bool removed = run.DirectoryRemoved();

    // The plug-in's line names only libcurl's short text, the same for every certificate
    // fault: ask once more for the detailed one. A failed login leaves the server unnamed.
    if (diagnosis.TransportFailed() || diagnosis.ServerName().empty()) {
        SProbeResult probe = CTransportProbe::Identity(target.address, target.port);
        // The detail is kept only if the probe failed as well. A probe that succeeds now does not
        // undo the plug-in's failure; it only supplies the server's name and version.
        if (probe.ran && probe.code != 0 && diagnosis.TransportFailed())
            diagnosis.SetTransportDetail(probe.detail.empty() ? probe.text : probe.detail);
        if (probe.ran && probe.code == 0) diagnosis.SetServerIdentity(probe.serverName, probe.serverVersion);
    }
    // Independent of timedOut: once the list was read without a failure the status is 0, even if
    // the time ran out while waiting for component states.
    const int status = diagnosis.Succeeded() ? 0 : 1;

    std::lock_guard<std::mutex> guard(printMutex);
    if (json) {
        SJsonReportInput input;
        input.date = date;
        input.target = target;
        input.plugin = identity.Get();
        input.workingDirectory = workingDirectory;
        input.timedOut = timedOut;
        input.exitStatus = status;
        input.trustStore = bundle;
        std::string text = CJsonReport::Build(diagnosis, input);
        // The password as it stands and as JSON writes it.
        text = Scrub(Scrub(text, target.password), CMessagePrinter::JsonEscape(target.password));
        out << text;
        if (!removed) err << "zudodivo-harness: warning: could not remove the temporary directory" << std::endl;
    } else {
        const SPluginIdentity plugin = identity.Get();
        auto known = [](const std::string& text) { return text.empty() ? std::string("not reported") : text; };
        print({"         plug-in zudodivo " + known(plugin.version) + ", libcurl " + known(plugin.libcurl) +
               ", TLS library " + known(plugin.tls) + ", integration identifier " + plugin.integrationId});
        for (const SViewLine& line : diagnosis.Report(timedOut)) print(line);
        if (!removed) print({"warning: could not remove the temporary directory", ETone::kWarning});
    }
    out.flush();
    return status;
}

}  // namespace harness
}  // namespace qv
