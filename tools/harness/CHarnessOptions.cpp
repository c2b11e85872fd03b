// Parsing the harness command line. Thread: the caller's.
#include "CHarnessOptions.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace qv {
namespace harness {

#ifdef ZUDODIVO_INSTALLED_LIBRARY
// A path set by the build takes the place of the fallback. InstalledLibrary returns it as it
// stands when it begins with "/" and otherwise reads it from the executable's directory.
#define ZUDODIVO_INSTALLED_LIBRARY_TEXT ZUDODIVO_INSTALLED_LIBRARY
#else
// The fallback is relative to the executable's directory: a program in /usr/bin gives
// /usr/lib/zudodivo/libzudodivo.so.
#define ZUDODIVO_INSTALLED_LIBRARY_TEXT "../lib/zudodivo/libzudodivo.so"
#endif

namespace {
// WaitSeconds falls back on these two when --seconds is absent. Help spells out the same 5 and 30
// as plain text, so a change here needs the same change there.
const double kDefaultSeconds = 5;
const double kDefaultUntilSeconds = 30;
}  // namespace

// The loop takes the arguments from left to right and stores them in the fields; the checks after
// it look at combinations, so options may come in any order. The first error ends parsing at once
// and leaves the fields set so far as they are. A repeated option with a single value keeps the
// last one, while --config, --action and --until-text add to their lists.
bool CHarnessOptions::Parse(int argc, const char* const* argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Takes the argument after the current one and moves i past it, so that the loop does not
        // read it as an option. Whatever stands there is taken, even with leading dashes:
        // "--workdir --stdin" sets workdir to "--stdin".
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                error = "option " + arg + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else if (arg == "--library") {
            if (!value(library)) return false;
        } else if (arg == "--workdir") {
            if (!value(workdir)) return false;
        } else if (arg == "--config" || arg == "--action") {
            if (!value(text)) return false;
            // Both kinds share one list, which keeps their order relative to each other. The file
            // is not opened here, so a path that does not exist still parses.
            documents.push_back({arg == "--config" ? SDocument::kConfig : SDocument::kAction, text});
        } else if (arg == "--until-text") {
            if (!value(text)) return false;
            untilTexts.push_back(text);
        } else if (arg == "--seconds") {
            if (!value(text)) return false;
            char* end = nullptr;
            seconds = strtod(text.c_str(), &end);
            // strtod leaves end at the first character it cannot use, so "5s" stops at the "s" and
            // fails. Empty text would leave end on the terminator and pass as 0, hence its own
            // test. A negative number is refused because WaitSeconds takes a negative value as not
            // given.
            if (text.empty() || *end != '\0' || seconds < 0) {
                error = "--seconds needs a number of seconds, not " + text;
                return false;
            }
        } else if (arg == "--action-id") {
            if (!value(text)) return false;
            char* end = nullptr;
            // Base 0 lets the prefix choose the notation, as ParseMarker does for "@action": "10"
            // is 10, "0x10" is 16 and "010" is 8.
            actionId = static_cast<uint32_t>(strtoul(text.c_str(), &end, 0));
            if (text.empty() || *end != '\0') {
                error = "--action-id needs a number, not " + text;
                return false;
            }
        } else if (arg == "--stdin") {
            useStdin = true;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--no-mask") {
            mask = false;
        } else if (arg == "--xml") {
            showXml = true;
        } else if (arg == "--color" || arg == "--colour") {
            if (!value(text)) return false;
            if (text == "auto")
                colour = kColourAuto;
            else if (text == "always")
                colour = kColourAlways;
            else if (text == "never")
                colour = kColourNever;
            else {
                error = arg + " needs auto, always or never, not " + text;
                return false;
            }
        } else if (arg == "--diagnose") {
            diagnose = true;
        } else if (arg == "--server") {
            if (!value(server)) return false;
        } else if (arg == "--port") {
            if (!value(port)) return false;
        } else if (arg == "--user") {
            if (!value(user)) return false;
        } else if (arg == "--password-file") {
            if (!value(passwordFile)) return false;
        } else if (arg == "--password") {
            // Fails before the next argument is looked at, so a password typed there does not get
            // into the error message.
            error = "--password is not accepted (it would show in the process list): use --password-file "
                    "FILE, --password-file - for standard input, or the prompt";
            return false;
        } else if (arg == "--timeout" || arg == "--settle") {
            if (!value(text)) return false;
            char* end = nullptr;
            // The number stays in a local until it has passed the test, so a bad value leaves
            // timeoutSeconds or settleSeconds unchanged.
            double number = strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || number < 0) {
                error = arg + " needs a number of seconds, not " + text;
                return false;
            }
            (arg == "--timeout" ? timeoutSeconds : settleSeconds) = number;
        } else if (arg == "--verbose" || arg == "-v") {
            verbose = true;
        } else {
            // Plain arguments such as a bare file name end here too: documents are named only
            // through --config and --action.
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
    }
    // A request for help or the version skips the combination checks, so "--diagnose --help"
    // succeeds without a server. The loop has already run by now, so an unknown option or a
    // missing value still fails.
    if (help || version) return true;
    if (diagnose) {
        if (server.empty() || user.empty()) {
            error = "--diagnose needs --server ADDRESS and --user NAME (see --help)";
            return false;
        }
        if (!documents.empty() || useStdin || !workdir.empty()) {
            error = "--diagnose takes no documents, --stdin or --workdir: it works in a private "
                    "temporary directory with one device";
            return false;
        }
        // A bad server leaves the port unchecked, so error describes one problem at a time. Both
        // checks look at the text only.
        if (!CheckServer(server, error) || !CheckPort(port, error)) return false;
    } else if (!server.empty() || !user.empty() || !passwordFile.empty() || !port.empty()) {
        // Only these four options are tied to the mode; --timeout, --settle and --verbose parse
        // without it.
        error = "--server, --port, --user and --password-file belong to --diagnose";
        return false;
    }
    return true;
}

// The order of the branches matters. Brackets come before the colon test because an IPv6 address
// has colons of its own, and the colon comes before the path characters, so "acs.example:443/x" is
// told about the port first. Each branch can set problem, and a null problem at the end means that
// the address passed.
bool CHarnessOptions::CheckServer(const std::string& server, std::string& error) {
    std::string host = server;
    for (const char* scheme : {"http://", "https://"})
        if (host.compare(0, strlen(scheme), scheme) == 0) host = host.substr(strlen(scheme));
    const char* problem = nullptr;
    if (host.empty()) {
        problem = "no host name or address";
    } else if (host.front() == '[') {
        // An IPv6 address in brackets: hexadecimal digits, colons and dots inside.
        size_t close = host.find(']');
        // The closing bracket must be both the last character and the first one outside the
        // allowed set. "[::1]" has it at index 4 of 5 characters and passes; "[::1]:443" fails
        // because text follows it, and "[fe80::1%eth0]" fails at the percent sign. The grouping of
        // the digits is not checked.
        if (close == std::string::npos || close + 1 != host.size() ||
            host.find_first_not_of("0123456789abcdefABCDEF:.", 1) != close)
            problem = "an IPv6 address is written in brackets, [ADDRESS], with nothing after them";
    } else if (host.find(':') != std::string::npos) {
        problem = "the port does not belong in the address: give it with --port";
    } else if (host.find_first_of("/?#@") != std::string::npos) {
        problem = "the address is a host name or IP address, without a path, query or user";
    } else {
        for (char c : host) {
            // The cast is needed because isalnum is undefined for negative values other than EOF,
            // which a plain char can hold for bytes above 127.
            if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
                problem = "a host name has letters, digits, dots, hyphens and underscores only";
                break;
            }
        }
    }
    if (!problem) return true;
    error = "--server " + server + ": " + problem +
            " (HOST, http://HOST or https://HOST; for example --server https://acs.example --port 443)";
    return false;
}

bool CHarnessOptions::CheckPort(const std::string& port, std::string& error) {
    if (port.empty()) return true;
    // The digits are tested first because strtol would also take leading spaces and a sign. Five
    // digits keep the number at 99999 or below, so the conversion cannot overflow; the range test
    // then passes 65535 and refuses 0 and 65536.
    bool digits = port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
    long number = digits ? strtol(port.c_str(), nullptr, 10) : 0;
    if (digits && number >= 1 && number <= 65535) return true;
    error = "--port " + port + ": the port is a number from 1 to 65535 (leave it out for the scheme's default)";
    return false;
}

// Works on the text of the path alone and does not ask the file system, so symbolic links are not
// resolved and the result may name a file that does not exist.
std::string CHarnessOptions::InstalledLibrary(const std::string& executable) {
    const std::string relative = ZUDODIVO_INSTALLED_LIBRARY_TEXT;
    if (!relative.empty() && relative[0] == '/') return relative;
    size_t slash = executable.rfind('/');
    std::string joined = (slash == std::string::npos ? std::string(".") : executable.substr(0, slash)) + "/" + relative;
    // "/usr/bin/../lib/x" reads "/usr/lib/x": drop each ".." with the name before it.
    std::vector<std::string> parts;
    size_t start = 0;
    // Equality is included so that the text after a final slash, even when empty, still becomes a
    // part. The last pass puts start one past the length, which ends the loop.
    while (start <= joined.size()) {
        size_t end = joined.find('/', start);
        if (end == std::string::npos) end = joined.size();
        std::string part = joined.substr(start, end - start);
        // A leading slash gives an empty first part that stands for the root; it is not dropped,
        // so an absolute path stays absolute. A ".." after another ".." is kept too, as there is
        // no name left to cancel.
        if (part == ".." && !parts.empty() && parts.back() != ".." && !parts.back().empty())
            parts.pop_back();
        else if (part != "." || parts.empty())
            parts.push_back(part);
        start = end + 1;
    }
    std::string path;
    // The slash goes before every part but the first, so an empty first part brings the leading
    // slash back: "", "usr", "lib" reads "/usr/lib".
    for (size_t i = 0; i < parts.size(); ++i) path += (i ? "/" : "") + parts[i];
    return path;
}

// An explicit --seconds wins, even 0. With --seconds 2 and an awaited text the result is 2;
// without --seconds it is 30 with a text and 5 with none.
double CHarnessOptions::WaitSeconds() const {
    if (seconds >= 0) return seconds;
    return untilTexts.empty() ? kDefaultSeconds : kDefaultUntilSeconds;
}

// This text comes from a different macro than the path in InstalledLibrary, and Help prints the
// two side by side, so a build has to set them to match.
std::string CHarnessOptions::PluginDirectoryText() {
#ifdef ZUDODIVO_PLUGIN_DIR_TEXT
    return ZUDODIVO_PLUGIN_DIR_TEXT;
#else
    return "lib/zudodivo";
#endif
}

// The defaults of --timeout and --settle are typed into the text, not read from timeoutSeconds and
// settleSeconds, so both places have to change together. A new option needs an entry here besides
// its branch in Parse.
std::string CHarnessOptions::Help(const std::string& program, const std::string& installedLibrary) {
    return "usage: " + program + " [--library PATH] [options]\n"
        "\n"
        "Plays the host: loads the plug-in library, runs its loop on a thread of its own (IOCTL\n"
        "code 1), opens it, feeds it documents, waits, then closes it, waits for the loop to end\n"
        "and unloads it. Every log line and document the plug-in sends is printed as it arrives.\n"
        "\n"
        "  --library PATH       the plug-in shared library (default: the installed one, below)\n"
        "  --workdir DIR        working directory of the plug-in (created if missing); its\n"
        "                       configuration file is kept there\n"
        "  --config FILE        a configuration document (IOCTL code 2); one document per file\n"
        "  --action FILE        an action document (Write); one document per file\n"
        "  --action-id N        Write message identifier for --action files (default 0)\n"
        "  --stdin              read documents from standard input and feed each as soon as it\n"
        "                       is complete (its root element closed); a line \"@config\" or\n"
        "                       \"@action [ID]\" starts documents of that kind, text before the\n"
        "                       first marker is configuration; without --seconds or\n"
        "                       --until-text the harness waits until standard input closes\n"
        "  --seconds N          wait N seconds after feeding (default 5; with --until-text the\n"
        "                       longest wait, default 30)\n"
        "  --until-text TEXT    wait until a message containing TEXT has arrived (repeatable:\n"
        "                       all must arrive); exit status 1 if they do not in time\n"
        "  --json               print one JSON object per message:\n"
        "                       {\"t\":ms,\"kind\":\"log\"|\"doc\",\"level\":..,\"category\":..,\n"
        "                        \"length\":..,\"text\":..}\n"
        "  --no-mask            print password values in documents as sent\n"
        "  --xml                readable output: print each document's XML too\n"
        "  --color WHEN         colour in readable output: auto (a terminal; NO_COLOR unset),\n"
        "                       always or never\n"
        "  --version            the versions of the harness and of the plug-in it loads (the\n"
        "                       plug-in's, libcurl's and the TLS library's) and the integration\n"
        "                       identifier of this build\n"
        "  --help               this text\n"
        "\n"
        "Diagnostic mode, for checking a server connection in the field:\n"
        "  " + program + " --diagnose --server ADDRESS [--port PORT] --user NAME\n"
        "      [--password-file FILE|-] [--timeout N] [--settle N] [--verbose] [--json]\n"
        "      [--library PATH]\n"
        "  runs the plug-in's own connection steps against that server (identity, login,\n"
        "  component lists, states) and prints each step with what succeeded or failed, the\n"
        "  status text and a hint, then the components found and their states. ADDRESS is a\n"
        "  host name or IP, or https://HOST for HTTPS (the trust store is the file named by\n"
        "  ZUDODIVO_CA_BUNDLE, else the system's), without a port: PORT is 1 to 65535 (default\n"
        "  the scheme's); a bad one is refused before anything is contacted. The password is\n"
        "  read from FILE's first line, from standard input with -, or asked for on the\n"
        "  terminal; it is never echoed. The plug-in works in a private temporary directory\n"
        "  that is removed at the end; it sends no action and no rename. --timeout (default\n"
        "  30) bounds the wait for an outcome, --settle (default 5) the wait for component\n"
        "  states; --verbose prints every message (on standard error with --json). --json\n"
        "  prints the report as one JSON object, to attach to a support ticket: the date, the\n"
        "  versions, the integration identifier, the server's name and version, each step\n"
        "  with its result, the components found; never a password, session key or encrypted\n"
        "  credential. A relative ZUDODIVO_CA_BUNDLE is taken from the directory the harness\n"
        "  was started in.\n"
        "  Exit status: 0 connected and components listed, 1 a step failed, 2 bad usage.\n"
        "\n"
        "Without --library the harness loads the plug-in of the directory it was built for\n"
        "(" + PluginDirectoryText() + "): " + installedLibrary + "\n"
        "\n"
        "Documents are fed in command-line order, files first, then standard input. Ctrl-C\n"
        "ends the wait early and shuts the plug-in down in order.\n"
        "Exit status: 0 done, 1 awaited text missing, 2 bad usage or setup, 3 the loop did not end.\n";
}

}  // namespace harness
}  // namespace qv
