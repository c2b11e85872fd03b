// Documents for the plug-in from files and from a stream. A file holds one document. A stream
// (standard input) holds any number: a line "@config" or "@action [ID]" starts documents of
// that kind (ID is the Write message identifier, decimal or 0x-hex, 0 when left out); text
// before the first marker is configuration. Each document is handed over as soon as its root
// element closes; text that never forms a whole document goes as it is at the next marker or
// the end of input; empty documents are skipped.
// Thread: the caller's.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <string>

namespace qv {
namespace harness {

struct SDocument {
    enum Kind { kConfig, kAction };
    Kind kind = kConfig;
    uint32_t messageId = 0;  // actions only
    std::string text;
    std::string origin;      // file name or "stdin"
};

class CDocumentReader {
public:
    // Reads a whole file; on failure returns false with a message naming the file.
    static bool ReadFile(const std::string& path, std::string& text, std::string& error);
    // Splits a stream into documents, handing each over as soon as it is complete.
    static void ReadStream(std::istream& in, const std::function<void(const SDocument&)>& handle);
    // Reads a marker line; false when the line is not one.
    static bool ParseMarker(const std::string& line, SDocument& next);
};

}  // namespace harness
}  // namespace qv
