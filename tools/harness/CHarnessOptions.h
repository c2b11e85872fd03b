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
    double seconds = -1;                     // < 0: not given

    // Parses argv; on failure returns false with a message in error.
    bool Parse(int argc, const char* const* argv, std::string& error);
    // How long to wait after feeding when --until-text is given or nothing is given.
    double WaitSeconds() const;
    static std::string Help(const std::string& program);
};

}  // namespace harness
}  // namespace qv
