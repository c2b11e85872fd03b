// zudodivo-harness: plays the host for the plug-in library (see --help). Thread: main thread;
// the plug-in's loop runs on a thread of the session, callbacks print from the plug-in's
// threads through the recorder.
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>

#include "CDiagnosticRun.h"
#include "CDocumentReader.h"
#include "CHarnessOptions.h"
#include "CHostSession.h"
#include "CLineBuffer.h"
#include "CMessagePrinter.h"
#include "CMessageRecorder.h"
#include "CPluginLibrary.h"
#include "CVersionRun.h"

using namespace qv::harness;

namespace {

// Set by the signal handler and polled by Wait and by the check handed to the diagnostic run.
// Nothing resets it, so an interrupt also ends a wait that starts later.
std::atomic<bool> g_interrupted{false};

// Only stores the flag; the ordered shutdown (Close, the wait for the loop, Unload) stays on the
// main thread.
void OnInterrupt(int) { g_interrupted = true; }

void InstallInterruptHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);  // no SA_RESTART: a blocked read of stdin ends
    sigaction(SIGTERM, &action, nullptr);
}

// Points std::cout and std::cerr at line buffers for the life of main: every line of both
// streams is written whole, in one call, under one lock, whichever thread prints it.
class CWholeLines {
public:
    CWholeLines() : m_out(1), m_err(2) {
        m_oldOut = std::cout.rdbuf(&m_out);
        m_oldErr = std::cerr.rdbuf(&m_err);
    }
    // The body runs before the members are destroyed, so neither stream is left pointing at a dead
    // buffer when the library flushes them at exit.
    ~CWholeLines() {
        std::cout.rdbuf(m_oldOut);
        std::cerr.rdbuf(m_oldErr);
    }

private:
    CLineBuffer m_out, m_err;
    std::streambuf* m_oldOut;
    std::streambuf* m_oldErr;
};

// Returns the status so that a caller can write "return Fail(...)". 2 marks a set-up failure,
// apart from 1 (awaited text missing) and 3 (loop did not end).
int Fail(const std::string& message, int status = 2) {
    std::cerr << "zudodivo-harness: " << message << std::endl;
    return status;
}

// Creates each prefix in turn: "/a/b" gives "/a", then "/a/b" once find returns npos. The search
// starts one past the last slash, so the root itself is not attempted.
bool MakeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        // EEXIST also covers a plain file of that name; if it is the last component, main's chdir
        // reports it.
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot create working directory " + partial + ": " + strerror(errno);
            return false;
        }
    }
    return true;
}

// The plug-in's result is printed, not acted on: a refused document neither stops the later ones
// nor changes the exit status.
void Feed(CHostSession& session, const SDocument& document, bool readable) {
    if (document.kind == SDocument::kConfig) {
        SCall call = session.PostConfig(document.text);
        if (readable)
            std::cerr << "harness: configuration from " << document.origin << " -> "
                      << call.reply.GetI32(record::kIoctlResult) << std::endl;
    } else {
        SCall call = session.Write(document.text, document.messageId);
        if (readable)
            std::cerr << "harness: action from " << document.origin << " -> "
                      << call.reply.GetI32(record::kWriteResult) << std::endl;
    }
}

// Waits for the awaited texts (all of them, matched by the recorder as messages arrive) or
// the time; false when texts are still missing.
bool Wait(const CMessageRecorder& recorder, const CHarnessOptions& options) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int64_t>(options.WaitSeconds() * 1000));
    while (!g_interrupted) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // Slices of at most 100 ms bound how long an interrupt goes unnoticed; with 250 ms left
        // they are 100, 100 and about 50.
        auto slice = std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(100));
        if (options.untilTexts.empty()) {
            // Nothing to look for: the messages need not wake this thread, only the clock.
            std::this_thread::sleep_for(slice);
            continue;
        }
        // The cast rounds down, so a last slice of 0.4 ms would become a wait of 0 and the loop
        // would spin; the extra millisecond prevents that.
        if (recorder.WaitForAwaited(std::chrono::duration_cast<std::chrono::milliseconds>(slice) +
                                    std::chrono::milliseconds(1)))
            return true;
    }
    // Reached by time-out or interrupt. With no awaited texts both count as success; otherwise
    // this last look catches a text that came after the final slice.
    return options.untilTexts.empty() || recorder.AllAwaitedSeen();
}

void PrintLoadReply(const SCall& load) {
    char line[200];
    snprintf(line, sizeof line,
             "harness: Load reply: plug-in id %u, type words 0x%08x 0x%08x, registration flag %u",
             load.reply.Get32(0x08), load.reply.Get32(0x24), load.reply.Get32(0x14), load.reply.Get8(0x34));
    std::cerr << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared first and so destroyed last: the other locals of main can still print through it
    // while they are torn down.
    CWholeLines wholeLines;
    CHarnessOptions options;
    std::string error;
    char self[PATH_MAX];
    // readlink adds no terminating null, hence the string is built from the length; on failure
    // (-1) argv[0] stands in.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string installed =
        CHarnessOptions::InstalledLibrary(length > 0 ? std::string(self, length) : argv[0]);
    if (!options.Parse(argc, argv, error)) return Fail(error);
    if (options.help) {
        std::cout << CHarnessOptions::Help("zudodivo-harness", installed);
        return 0;
    }
    if (options.version) {
        std::string library = options.library.empty() ? installed : options.library;
        char resolved[PATH_MAX];
        bool found = realpath(library.c_str(), resolved) && access(resolved, R_OK) == 0;
        int status = CVersionRun::Run(found ? resolved : "", library, std::cout, std::cerr);
        // _exit runs no destructors or exit handlers, which would pull state from under a loop
        // thread that is still running.
        if (status == 3) _exit(3);
        return status;
    }

    std::vector<SDocument> documents;
    // Read before the chdir below, so relative paths count from the starting directory, and before
    // the plug-in is loaded, so an unreadable file ends the run early.
    for (const SDocumentSource& source : options.documents) {
        SDocument document;
        document.kind = source.kind;
        document.messageId = options.actionId;
        document.origin = source.path;
        if (!CDocumentReader::ReadFile(source.path, document.text, error)) return Fail(error);
        documents.push_back(document);
    }

    if (options.library.empty()) {
        if (access(installed.c_str(), R_OK) != 0)
            return Fail("no plug-in at " + installed + ", where this harness looks for it (built for the plug-in "
                        "directory " + CHarnessOptions::PluginDirectoryText() + "): give --library PATH");
        options.library = installed;
    }
    char resolved[PATH_MAX];
    // Made absolute before the chdir below: "./plugin.so" would otherwise be looked for in the
    // working directory.
    if (!realpath(options.library.c_str(), resolved))
        return Fail("cannot load library " + options.library + ": " + strerror(errno));
    std::string libraryPath = resolved;

    if (options.diagnose) {
        InstallInterruptHandler();
        int status = CDiagnosticRun::Run(options, libraryPath, std::cout, std::cerr, [] { return g_interrupted.load(); });
        if (status == 3) _exit(3);  // the loop thread still runs plug-in code
        return status;
    }

    if (!options.workdir.empty()) {
        if (!MakeDirectories(options.workdir, error)) return Fail(error);
        if (chdir(options.workdir.c_str()) != 0)
            return Fail("cannot enter working directory " + options.workdir + ": " + strerror(errno));
    }

    CPluginLibrary library;
    if (!library.Open(libraryPath)) return Fail(library.Error());

    const bool readable = !options.json;
    CMessageRecorder recorder;  // keeps no message: the printer prints each one as it comes
    // Registered before the session starts, so that a text in the plug-in's very first messages is
    // matched too.
    for (const std::string& text : options.untilTexts) recorder.Await(text);
    CMessagePrinter printer(std::cout, options.json ? CMessagePrinter::kJson : CMessagePrinter::kReadable,
                            options.mask);
    printer.SetShowXml(options.showXml);
    printer.SetColour(options.colour == CHarnessOptions::kColourAlways ||
                      (options.colour == CHarnessOptions::kColourAuto && CMessagePrinter::TerminalWantsColour(1)));
    // The listener holds a reference to printer, which is destroyed before recorder; it is
    // therefore cleared at the end of main.
    recorder.SetListener([&printer](const SRecordedMessage& message) { printer.Print(message); });
    recorder.Install();
    InstallInterruptHandler();

    int status = 0;
    {
        // The inner block ends the session before library.Close() below, since the session works
        // on that library.
        CHostSession session(library, CMessageRecorder::CallbackAddress());
        SCall load = session.Load();
        if (readable) PrintLoadReply(load);
        session.StartLoop();
        session.Open();
        for (const SDocument& document : documents) Feed(session, document, readable);
        // Blocks until stdin ends, feeding each document as it is read; the wait below starts only
        // afterwards.
        if (options.useStdin)
            CDocumentReader::ReadStream(std::cin, [&](const SDocument& document) { Feed(session, document, readable); });
        // A negative seconds value means no time was given. With stdin, no time and no awaited
        // text, the end of input leads straight to Close; without stdin there is always a wait.
        bool waitAfterStdin = !options.useStdin || options.seconds >= 0 || !options.untilTexts.empty();
        if (waitAfterStdin && !Wait(recorder, options)) {
            std::cerr << "zudodivo-harness: awaited text did not arrive in time" << std::endl;
            status = 1;
        }
        // The order matters: Close asks the loop to end, and Unload may follow only once it has.
        session.Close();
        if (!session.WaitLoopEnded(std::chrono::seconds(20))) {
            std::cerr << "zudodivo-harness: the plug-in's loop did not end after Close" << std::endl;
            // _exit does not flush C++ streams, so messages still buffered would be lost without
            // this.
            std::cout.flush();
            _exit(3);  // the loop thread still runs plug-in code: neither unload nor unmap it
        }
        session.Unload();
    }
    recorder.SetListener(nullptr);
    library.Close();
    return status;
}
