// The harness command line: parsing into options, and the help text. Thread: the caller's.
#pragma once

#include <string>
#include <vector>

#include "CDocumentReader.h"

namespace qv {
namespace harness {

struct SDocumentSource {
    SDocument::Kind kind = SDocument::kConfig;
    std::string path;
};

struct CHarnessOptions {
    std::string library;
    std::string workdir;
    std::vector<SDocumentSource> documents;  // in command-line order
    std::vector<std::string> untilTexts;     // all must appear in some message
    uint32_t actionId = 0;                   // Write identifier of action files
    bool useStdin = false;
    bool json = false;
    bool mask = true;
    bool help = false;
    bool version = false;
    double seconds = -1;                     // < 0: not given
    enum Colour { kColourAuto, kColourAlways, kColourNever };
    Colour colour = kColourAuto;
    bool showXml = false;                    // readable output: each document's XML too

    // Diagnostic mode (--diagnose): one device, its connection steps, then exit.
    bool diagnose = false;
    std::string server;
    std::string port;
    std::string user;
    std::string passwordFile;                // empty: prompt on the terminal
    double timeoutSeconds = 30;              // longest wait for an outcome
    double settleSeconds = 5;                // longest wait for component states
    bool verbose = false;                    // also print every message as it arrives

    // Parses argv; on failure returns false with a message in error.
    bool Parse(int argc, const char* const* argv, std::string& error);
    // How long to wait after feeding when --until-text is given or nothing is given.
    double WaitSeconds() const;
    // Where the installed plug-in lies for a harness installed at executable.
    static std::string InstalledLibrary(const std::string& executable);
    // The plug-in directory this harness was built for, as configured (relative or absolute).
    static std::string PluginDirectoryText();
    // installedLibrary: what InstalledLibrary gives for this program.
    static std::string Help(const std::string& program, const std::string& installedLibrary);
    // The address and the port of --diagnose, before anything is contacted.
    static bool CheckServer(const std::string& server, std::string& error);
    static bool CheckPort(const std::string& port, std::string& error);
};

}  // namespace harness
}  // namespace qv
