// zudodivo-sim: a simulated access-control web service on 127.0.0.1 for tests and the
// demo. Parses the command line, loads the site, and runs the server on the main thread.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <openssl/crypto.h>

#include "CSimControl.h"
#include "CSimServer.h"
#include "CSimService.h"
#include "CSimState.h"
#include "CSite.h"
#include "service/IntegrationId.h"

namespace {

// Turns the command line into a loaded site, one CSimState built from it, and a listening server,
// then serves until the server stops. The steps run in a fixed order and the first failure ends
// the process: status 2 for a bad command line, 1 when the site, request log, listeners or ready
// file fail. The ready line is published only after Listen, since the real port numbers are not
// known earlier. The state is declared before the service, control and server that work on it, so
// it is destroyed after them.
const char kUsage[] =
    "usage: zudodivo-sim --site FILE [options]\n"
    "  --site FILE          site file (format: simulator.md in the tools package's doc directory,\n"
    "                       " ZUDODIVO_SIM_DOC_DIR ";\n"
    "                       tools/simulator/README.md in the source tree)\n"
    "  --check              only check the site file and exit\n"
    "  --address A          listen on the IP address A (default 127.0.0.1; an address of a\n"
    "                       test network namespace, say)\n"
    "  --http-port P        HTTP port (0 = a free port, the default)\n"
    "  --https-port Q       HTTPS port (0 = a free port); HTTPS needs --cert and --key\n"
    "  --cert FILE --key FILE  PEM certificate (chain) and key; turn HTTPS on\n"
    "  --ready-file FILE    also write the ready line {\"http\":P,\"https\":Q} to FILE\n"
    "  --request-log FILE   append every service request (masked) to FILE\n"
    "  --max-seconds N      stop after N seconds (default 600)\n"
    "  --session-idle-seconds N  forget sessions unused for N seconds (default 300, 0 = never)\n"
    "  --manual-clock       the service's time moves only by /_sim/clock?advance=MS\n"
    "  --version            the simulator's version, its TLS library and the integration\n"
    "                       identifier of the plug-in built with it\n"
    "  --help               this text\n"
    "Sample sites: " ZUDODIVO_SIM_SITE_DIR "; sample documents: " ZUDODIVO_SIM_DOC_DIR "/samples\n";

// OpenSSL_version asks the library in use at run time, which can differ from the headers the
// program was built with.
void PrintVersion() {
    std::printf("zudodivo-sim %s", ZUDODIVO_VERSION);
#ifdef ZUDODIVO_PACKAGE_VERSION
    std::printf(" (package %s)", ZUDODIVO_PACKAGE_VERSION);
#endif
    std::printf("\n  TLS library %s\n", OpenSSL_version(OPENSSL_VERSION));
    std::printf("  integration identifier of the plug-in of this build: %s (a site accepts any unless its\n"
                "  server record names one with integration=GUID)\n", qv::kIntegrationId);
}

// The whole text must be a number: "80x" leaves end at the x and is refused. The range is checked
// on the long, because a cast of 65536 would wrap to 0 and pass as "any free port". On failure
// port keeps its old value.
bool ParsePort(const char* text, unsigned short& port) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (*end != '\0' || v < 0 || v > 65535) return false;
    port = static_cast<unsigned short>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Stop with the parent (tests that crash must not leave a simulator behind).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // A write to a pipe or socket whose reader has gone then fails with an error instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string site, readyFile, requestLog;
    bool check = false;
    int idleSeconds = 300;
    bool manualClock = false;
    qv::sim::SServerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Moves i on to the value, so the loop's own ++i then passes it; call it once per option
        // that takes a value. The next argument is taken as it stands, even if it looks like an
        // option: "--site --check" names a file "--check".
        auto next = [&]() -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "zudodivo-sim: %s needs a value\n%s", a.c_str(), kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--site") site = next();
        else if (a == "--check") check = true;
        else if (a == "--ready-file") readyFile = next();
        else if (a == "--request-log") requestLog = next();
        else if (a == "--cert") options.certFile = next();
        else if (a == "--key") options.keyFile = next();
        else if (a == "--address") options.address = next();
        else if (a == "--http-port" || a == "--https-port") {
            // Binds to the chosen field itself, so one branch parses and stores either port.
            unsigned short& port = a == "--http-port" ? options.httpPort : options.httpsPort;
            if (!ParsePort(next(), port)) {
                std::fprintf(stderr, "zudodivo-sim: bad port for %s\n", a.c_str());
                return 2;
            }
        } else if (a == "--max-seconds") {
            char* end = nullptr;
            const char* v = next();
            long n = std::strtol(v, &end, 10);
            // Zero is refused because the deadline would fire at once. The upper bound of 604800
            // seconds (7 days) keeps the cast to int lossless and also catches strtol's LONG_MAX
            // on overflow.
            if (*end != '\0' || n <= 0 || n > 86400 * 7) {
                std::fprintf(stderr, "zudodivo-sim: bad value for --max-seconds\n");
                return 2;
            }
            options.maxSeconds = static_cast<int>(n);
        } else if (a == "--session-idle-seconds") {
            char* end = nullptr;
            const char* v = next();
            long n = std::strtol(v, &end, 10);
            // Unlike the time limit, 0 is allowed here and means that sessions are never
            // forgotten.
            if (*end != '\0' || n < 0 || n > 86400 * 7) {
                std::fprintf(stderr, "zudodivo-sim: bad value for --session-idle-seconds\n");
                return 2;
            }
            idleSeconds = static_cast<int>(n);
        } else if (a == "--version") {
            // Acts while parsing, so it works without --site, and options after it are not looked
            // at.
            PrintVersion();
            return 0;
        } else if (a == "--manual-clock") {
            manualClock = true;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "zudodivo-sim: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (site.empty()) {
        std::fprintf(stderr, "zudodivo-sim: --site is required\n%s", kUsage);
        return 2;
    }
    // True when exactly one of the two is given; both or neither pass.
    if (options.certFile.empty() != options.keyFile.empty()) {
        std::fprintf(stderr, "zudodivo-sim: --cert and --key go together\n");
        return 2;
    }
    // The certificate alone decides whether HTTPS is on: --https-port 8443 without --cert and
    // --key opens no HTTPS port, and the ready line shows 0 for it.
    options.https = !options.certFile.empty();

    qv::sim::CSite model;
    std::string error;
    if (!qv::sim::CSite::LoadFile(site, model, error)) {
        std::fprintf(stderr, "zudodivo-sim: %s: %s\n", site.c_str(), error.c_str());
        return 1;
    }
    // Comes after the load, so reaching it proves that the site parsed, and before the request
    // log, ports and ready file are touched.
    if (check) {
        std::printf("%s: ok\n", site.c_str());
        return 0;
    }
    // model is moved from here; use the state's Site() afterwards.
    qv::sim::CSimState state(std::move(model));
    state.SetSessionIdleSeconds(idleSeconds);
    // Also sets the manual time back to the start time, so it belongs here, before anything is
    // served.
    state.SetManualClock(manualClock);
    // Opened before the listeners, so no request can arrive ahead of the log.
    if (!requestLog.empty() && !state.Log().OpenFile(requestLog)) {
        std::fprintf(stderr, "zudodivo-sim: cannot open request log %s\n", requestLog.c_str());
        return 1;
    }
    qv::sim::CSimService service(state);
    qv::sim::CSimControl control(state);
    qv::sim::CSimServer server(state, service, control, options);
    if (!server.Listen(error)) {
        std::fprintf(stderr, "zudodivo-sim: %s\n", error.c_str());
        return 1;
    }
    // With HTTPS off and port 40001 chosen, this gives {"http":40001,"https":0}.
    std::string ready = "{\"http\":" + std::to_string(server.HttpPort()) +
                        ",\"https\":" + std::to_string(server.HttpsPort()) + "}\n";
    if (!readyFile.empty()) {
        // Written under a temporary name in the same directory and then renamed, which replaces
        // the target in one step: a test polling for the file finds either no new file or the
        // complete line.
        std::string tmp = readyFile + ".tmp";
        {
            // The inner block closes the stream, and so flushes it, before the rename.
            std::ofstream f(tmp, std::ios::trunc);
            f << ready;
        }
        if (std::rename(tmp.c_str(), readyFile.c_str()) != 0) {
            std::fprintf(stderr, "zudodivo-sim: cannot write %s\n", readyFile.c_str());
            return 1;
        }
    }
    std::fputs(ready.c_str(), stdout);
    // Needed when stdout is a pipe or file: it is then fully buffered, and Run blocks, so a parent
    // waiting for the line would not see it until the simulator ends.
    std::fflush(stdout);
    return server.Run();
}
