// Reading documents from files and streams. Thread: the caller's.
#include "CDocumentReader.h"

#include "CRootTracker.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qv {
namespace harness {

namespace {
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}
}  // namespace

bool CDocumentReader::ReadFile(const std::string& path, std::string& text, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read document file " + path + ": " + strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        error = "cannot read document file " + path;
        return false;
    }
    text = content.str();
    return true;
}

bool CDocumentReader::ParseMarker(const std::string& line, SDocument& next) {
    std::string trimmed = line;
    while (!trimmed.empty() && (trimmed.back() == '\r' || trimmed.back() == ' ')) trimmed.pop_back();
    if (trimmed == "@config") {
        next.kind = SDocument::kConfig;
        next.messageId = 0;
        return true;
    }
    if (trimmed.compare(0, 7, "@action") != 0) return false;
    std::string rest = trimmed.substr(7);
    if (!rest.empty() && rest[0] != ' ') return false;
    size_t start = rest.find_first_not_of(' ');
    uint32_t id = 0;
    if (start != std::string::npos) {
        char* end = nullptr;
        unsigned long value = strtoul(rest.c_str() + start, &end, 0);
        if (!end || *end != '\0') return false;
        id = static_cast<uint32_t>(value);
    }
    next.kind = SDocument::kAction;
    next.messageId = id;
    return true;
}

void CDocumentReader::ReadStream(std::istream& in, const std::function<void(const SDocument&)>& handle) {
    SDocument current;
    current.origin = "stdin";
    CRootTracker tracker;
    auto flush = [&] {
        if (!IsBlank(current.text)) handle(current);
        current.text.clear();
        tracker.Reset();
    };
    // Text goes into the document one character at a time, so that a document is handed
    // over the moment its root element closes, whatever follows and however long the
    // writer then waits. A line that starts with "@" is held back until it ends: it may be
    // a marker.
    auto take = [&](char c) {
        current.text += c;
        if (tracker.Push(c)) flush();
    };
    std::string held;  // a line that started with "@", until its end
    // A held line that has ended: a marker starts the next document, anything else is text.
    auto release = [&](bool newline) {
        SDocument next = current;
        if (ParseMarker(held, next)) {
            flush();
            current.kind = next.kind;
            current.messageId = next.messageId;
        } else {
            for (char h : held) take(h);
            if (newline) take('\n');
        }
        held.clear();
    };
    bool lineStart = true, holding = false;
    char c;
    while (in.get(c)) {
        if (holding) {
            if (c != '\n') {
                held += c;
                continue;
            }
            holding = false;
            lineStart = true;
            release(true);
            continue;
        }
        if (lineStart && c == '@') {
            holding = true;
            held = "@";
            continue;
        }
        lineStart = c == '\n';
        take(c);
    }
    if (holding) release(false);
    flush();
}

}  // namespace harness
}  // namespace qv
