// Running the diagnostic mode. Thread: the main thread.
#include "CDiagnosticRun.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include "CDiagnosis.h"
#include "CHostSession.h"
#include "CMessagePrinter.h"
#include "CMessageRecorder.h"
#include "CPasswordReader.h"
#include "CPluginLibrary.h"
#include "CPrivateDirectory.h"

namespace qv {
namespace harness {

std::string CDiagnosticRun::Scrub(const std::string& text, const std::string& password) {
    if (password.empty()) return text;
    std::string out;
    size_t pos = 0;
    for (size_t hit; (hit = text.find(password, pos)) != std::string::npos; pos = hit + password.size())
        out.append(text, pos, hit - pos).append(CMessagePrinter::kMask);
    return out.append(text, pos, std::string::npos);
}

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
    const bool colour = options.colour == CHarnessOptions::kColourAlways ||
                        (options.colour == CHarnessOptions::kColourAuto && CMessagePrinter::TerminalWantsColour(1));
    auto print = [&](const SViewLine& line) {
        SViewLine safe{Scrub(line.text, target.password), line.tone};
        out << (colour ? CMessagePrinter::Colour(safe) : safe.text) << '\n';
    };

    CPrivateDirectory directory;
    if (!directory.Create("zudodivo-diagnose-", error) || !directory.Enter(error)) {
        err << "zudodivo-harness: " << error << std::endl;
        return 2;
    }
    CPluginLibrary library;
    if (!library.Open(libraryPath)) {
        err << "zudodivo-harness: " << library.Error() << std::endl;
        return 2;
    }
    CDiagnosis diagnosis(target, std::chrono::milliseconds(static_cast<int64_t>(options.settleSeconds * 1000)));
    print({diagnosis.Header()});
    print({"  [ ok ] load the plug-in " + libraryPath + " (working directory " + directory.Path() + ")",
           ETone::kGood});

    CMessageRecorder recorder;
    CReadableView view;
    std::mutex printMutex;
    recorder.SetListener([&](const SRecordedMessage& message) {
        diagnosis.Observe(message);
        if (!options.verbose) return;
        std::lock_guard<std::mutex> guard(printMutex);
        for (const SViewLine& line : view.Lines(message)) print(line);
        out.flush();
    });
    recorder.Install();

    bool timedOut = false;
    {
        CHostSession session(library, CMessageRecorder::CallbackAddress());
        session.Load();
        session.StartLoop();
        session.Open();
        session.PostConfig(CDiagnosis::ConfigDocument(target));
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int64_t>(options.timeoutSeconds * 1000));
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (diagnosis.Done(now)) break;
            if (now >= deadline || interrupted()) {
                timedOut = true;
                break;
            }
            recorder.WaitFor([&](const std::vector<SRecordedMessage>&) {
                return diagnosis.Done(std::chrono::steady_clock::now());
            }, std::chrono::milliseconds(100));
        }
        diagnosis.Freeze();
        session.Close();
        if (!session.WaitLoopEnded(std::chrono::seconds(20))) {
            err << "zudodivo-harness: the plug-in's loop did not end after Close" << std::endl;
            out.flush();
            return 3;
        }
        session.Unload();
    }
    recorder.SetListener(nullptr);
    library.Close();
    directory.Leave();
    bool removed = directory.Remove();

    std::lock_guard<std::mutex> guard(printMutex);
    for (const SViewLine& line : diagnosis.Report(timedOut)) print(line);
    if (!removed) print({"warning: could not remove the temporary directory", ETone::kWarning});
    out.flush();
    return diagnosis.Succeeded() ? 0 : 1;
}

}  // namespace harness
}  // namespace qv
