// Parsing the harness command line. Thread: the caller's.
#include "CHarnessOptions.h"

#include <cstdlib>

namespace qv {
namespace harness {

namespace {
const double kDefaultSeconds = 5;
const double kDefaultUntilSeconds = 30;
}  // namespace

bool CHarnessOptions::Parse(int argc, const char* const* argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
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
        } else if (arg == "--library") {
            if (!value(library)) return false;
        } else if (arg == "--workdir") {
            if (!value(workdir)) return false;
        } else if (arg == "--config" || arg == "--action") {
            if (!value(text)) return false;
            documents.push_back({arg == "--config" ? SDocument::kConfig : SDocument::kAction, text});
        } else if (arg == "--until-text") {
            if (!value(text)) return false;
            untilTexts.push_back(text);
        } else if (arg == "--seconds") {
            if (!value(text)) return false;
            char* end = nullptr;
            seconds = strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0' || seconds < 0) {
                error = "--seconds needs a number of seconds, not " + text;
                return false;
            }
        } else if (arg == "--action-id") {
            if (!value(text)) return false;
            char* end = nullptr;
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
        } else {
            error = "unknown option " + arg + " (see --help)";
            return false;
        }
    }
    if (!help && library.empty()) {
        error = "--library PATH is required (see --help)";
        return false;
    }
    return true;
}

double CHarnessOptions::WaitSeconds() const {
    if (seconds >= 0) return seconds;
    return untilTexts.empty() ? kDefaultSeconds : kDefaultUntilSeconds;
}

std::string CHarnessOptions::Help(const std::string& program) {
    return "usage: " + program + " --library PATH [options]\n"
        "\n"
        "Plays the host: loads the plug-in library, runs its loop on a thread of its own (IOCTL\n"
        "code 1), opens it, feeds it documents, waits, then closes it, waits for the loop to end\n"
        "and unloads it. Every log line and document the plug-in sends is printed as it arrives.\n"
        "\n"
        "  --library PATH       the plug-in shared library (required)\n"
        "  --workdir DIR        working directory of the plug-in (created if missing); its\n"
        "                       configuration file is kept there\n"
        "  --config FILE        a configuration document (IOCTL code 2); one document per file\n"
        "  --action FILE        an action document (Write); one document per file\n"
        "  --action-id N        Write message identifier for --action files (default 0)\n"
        "  --stdin              read documents from standard input and feed each as soon as it\n"
        "                       is complete; a line \"@config\" or \"@action [ID]\" starts a\n"
        "                       document of that kind, text before the first marker is a\n"
        "                       configuration document; without --seconds or --until-text the\n"
        "                       harness waits until standard input closes\n"
        "  --seconds N          wait N seconds after feeding (default 5; with --until-text the\n"
        "                       longest wait, default 30)\n"
        "  --until-text TEXT    wait until a message containing TEXT has arrived (repeatable:\n"
        "                       all must arrive); exit status 1 if they do not in time\n"
        "  --json               print one JSON object per message:\n"
        "                       {\"t\":ms,\"kind\":\"log\"|\"doc\",\"level\":..,\"category\":..,\n"
        "                        \"length\":..,\"text\":..}\n"
        "  --no-mask            print password values in documents as sent\n"
        "  --help               this text\n"
        "\n"
        "Documents are fed in command-line order, files first, then standard input. Ctrl-C\n"
        "ends the wait early and shuts the plug-in down in order.\n"
        "Exit status: 0 done, 1 awaited text missing, 2 bad usage or setup, 3 the loop did not end.\n";
}

}  // namespace harness
}  // namespace qv
