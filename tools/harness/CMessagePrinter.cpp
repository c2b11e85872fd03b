// Readable and JSON printing of callback messages. Thread: the caller's.
#include "CMessagePrinter.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <tinyxml2.h>

namespace qv {
namespace harness {

// Eight asterisks whatever the password's length, so the output does not show how long it was.
// None of them needs JSON escaping, which lets PrintJson add the mask unescaped and count it with
// strlen.
const char* const CMessagePrinter::kMask = "********";

namespace {

// Walks the siblings in a loop and goes down into children by recursion, so the whole tree below
// the first element is covered; a null element ends both.
bool MaskElements(tinyxml2::XMLElement* element) {
    bool masked = false;
    for (; element; element = element->NextSiblingElement()) {
        for (const char* name : {"password", "Password"}) {
            if (element->Attribute(name)) {
                element->SetAttribute(name, CMessagePrinter::kMask);
                masked = true;
            }
        }
        // The recursive call stands on the left of the || so that it runs even after a value was
        // masked; the other way round, short-circuiting would skip the children.
        masked = MaskElements(element->FirstChildElement()) || masked;
    }
    return masked;
}

std::string Print(const tinyxml2::XMLDocument& document, bool compact) {
    tinyxml2::XMLPrinter printer(nullptr, compact);
    document.Print(&printer);
    // CStrSize counts the terminating zero, hence the minus one.
    std::string text(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Parses, masks if asked, prints; returns false when the text is not a document. masked
// tells whether any value was replaced.
bool Reprint(const std::string& text, bool mask, bool compact, std::string& out, bool* masked = nullptr) {
    tinyxml2::XMLDocument document(true, tinyxml2::COLLAPSE_WHITESPACE);
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) return false;
    // With mask false the tree is left alone and masked reports false. On a parse failure neither
    // out nor masked is written.
    bool any = mask && MaskElements(document.FirstChildElement());
    if (masked) *masked = any;
    out = Print(document, compact);
    return true;
}

// The length of text once JsonEscape has escaped it.
size_t EscapedLength(const char* text, size_t size) {
    // Must follow the same cases as AppendEscaped, since PrintJson reserves its line from this
    // count. For example a"b gives 1 + 2 + 1 = 4.
    size_t length = 0;
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t')
            length += 2;
        else if (c < 0x20 || c == 0x7F)
            length += 6;
        else
            length += 1;
    }
    return length;
}

void AppendEscaped(std::string& out, const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
}

}  // namespace

// The stream is held by reference and must outlive the printer.
CMessagePrinter::CMessagePrinter(std::ostream& out, Mode mode, bool maskPasswords)
    : m_out(out), m_mode(mode), m_mask(maskPasswords) {}

std::string CMessagePrinter::JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(EscapedLength(text.data(), text.size()));
    AppendEscaped(out, text.data(), text.size());
    return out;
}

// Ranges are half-open offsets into text, ascending and not overlapping; MaskPasswords and
// PrintJson rely on that to copy the gaps between them in one pass. In <a password="xy"/> the name
// starts at 3 and the quote is at 12, so the range is 13 to 15.
std::vector<std::pair<size_t, size_t>> CMessagePrinter::MaskedRanges(const std::string& text) {
    // Textual, so that the rest of the document stays byte for byte as sent, and so that a
    // document that does not parse is masked too. Each range is a quoted value's inside.
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t hit = std::string::npos;
        for (const char* name : {"password", "Password"}) {
            size_t found = text.find(name, pos);
            // A name counts only at the very start of the text or after whitespace, so the tail of
            // a longer name such as oldpassword is passed over.
            while (found != std::string::npos && found > 0 &&
                   !isspace(static_cast<unsigned char>(text[found - 1])))
                found = text.find(name, found + 1);
            // Keeps the earlier of the two spellings. npos is the largest size_t, so a spelling
            // that was not found never wins.
            if (found < hit) hit = found;
        }
        if (hit == std::string::npos) break;
        // Both spellings are eight characters long, so one offset serves either.
        size_t cursor = hit + 8;
        while (cursor < text.size() && isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
        // A longer name such as passwordHint stops here at the H. The search resumes from the
        // cursor, which is already past the hit, so the loop always advances.
        if (cursor >= text.size() || text[cursor] != '=') {
            pos = cursor;
            continue;
        }
        ++cursor;
        while (cursor < text.size() && isspace(static_cast<unsigned char>(text[cursor]))) ++cursor;
        if (cursor >= text.size() || (text[cursor] != '"' && text[cursor] != '\'')) {
            pos = cursor;
            continue;
        }
        char quote = text[cursor];
        size_t close = text.find(quote, cursor + 1);
        // A value whose quote never closes is masked to the end of the text, so a truncated
        // document does not show the start of its password.
        if (close == std::string::npos) close = text.size();
        ranges.emplace_back(cursor + 1, close);
        pos = close;
    }
    return ranges;
}

std::string CMessagePrinter::MaskPasswords(const std::string& text) {
    std::string out;
    size_t pos = 0;
    for (const std::pair<size_t, size_t>& range : MaskedRanges(text)) {
        // Copies up to and including the opening quote; the closing quote comes with the next
        // piece, because range.second points at it.
        out.append(text, pos, range.first - pos);
        out += kMask;
        pos = range.second;
    }
    if (pos < text.size()) out.append(text, pos, std::string::npos);
    return out;
}

void CMessagePrinter::PrintJson(const SRecordedMessage& message) {
    // The line is made once, at its exact size, and written in one piece: a large document
    // costs the harness that line and its own copy of the message, not copies of it masked,
    // escaped and joined (a host keeps one copy of what it is sent).
    std::string head = "{\"t\":" + std::to_string(message.ms);
    head += message.IsLog() ? ",\"kind\":\"log\"" : ",\"kind\":\"doc\"";
    head += ",\"level\":" + std::to_string(message.level);
    head += ",\"category\":" + std::to_string(message.category);
    head += ",\"length\":" + std::to_string(message.length);
    head += ",\"text\":\"";
    std::vector<std::pair<size_t, size_t>> masked;
    // Only documents are searched for passwords; for other messages the list stays empty and the
    // text is escaped as one piece.
    if (message.IsDocument() && m_mask) masked = MaskedRanges(message.text);
    const std::string& text = message.text;
    // The 3 is the closing quote, brace and newline added after the text.
    size_t size = head.size() + 3;
    size_t pos = 0;
    // This measuring pass and the writing pass below must cut the text at the same places, or the
    // reserved size no longer matches the line.
    for (const std::pair<size_t, size_t>& range : masked) {
        size += EscapedLength(text.data() + pos, range.first - pos) + std::strlen(kMask);
        pos = range.second;
    }
    size += EscapedLength(text.data() + pos, text.size() - pos);
    std::string line;
    line.reserve(size);
    line += head;
    pos = 0;
    for (const std::pair<size_t, size_t>& range : masked) {
        AppendEscaped(line, text.data() + pos, range.first - pos);
        line += kMask;
        pos = range.second;
    }
    AppendEscaped(line, text.data() + pos, text.size() - pos);
    line += "\"}\n";
    m_out.write(line.data(), static_cast<std::streamsize>(line.size()));
    m_out.flush();
}

std::string CMessagePrinter::IndentedXml(const std::string& text, bool mask) {
    std::string out;
    // Text that does not parse is still masked, by the textual search, before the note is added.
    if (!Reprint(text, mask, false, out))
        return (mask ? MaskPasswords(text) : text) + "\n(not a well-formed document)";
    return out;
}

std::string CMessagePrinter::DocumentKind(const SRecordedMessage& message) {
    if (message.category == record::kCategoryStatus) return "status";
    // Both kinds share one category, so the presence of a <Modules tag tells them apart.
    if (message.category == record::kCategoryConfig)
        return message.text.find("<Modules") != std::string::npos ? "description" : "configuration";
    return "category " + std::to_string(message.category);
}

void CMessagePrinter::Print(const SRecordedMessage& message) {
    // The JSON path does not pass the message to m_view, so the view learns component names and
    // states from readable printing only.
    if (m_mode == kJson) {
        PrintJson(message);
        return;
    }
    PrintReadable(message);
}

bool CMessagePrinter::TerminalWantsColour(int fd) {
    // An empty NO_COLOR counts as unset.
    const char* noColour = getenv("NO_COLOR");
    if (noColour && *noColour) return false;
    const char* term = getenv("TERM");
    if (!term || !*term || std::string(term) == "dumb") return false;
    return isatty(fd) == 1;
}

std::string CMessagePrinter::Colour(const SViewLine& line) {
    // Stays null for a plain tone, and the text is then returned without a reset sequence.
    const char* code = nullptr;
    switch (line.tone) {
    case ETone::kGood: code = "\033[32m"; break;
    case ETone::kWarning: code = "\033[33m"; break;
    case ETone::kBad: code = "\033[1;31m"; break;
    case ETone::kMuted: code = "\033[2m"; break;
    case ETone::kPlain: break;
    }
    return code ? code + line.text + "\033[0m" : line.text;
}

void CMessagePrinter::PrintReadable(const SRecordedMessage& message) {
    // Lines also updates what the view remembers, so it has to run for each message in arrival
    // order, whether or not XML is shown.
    for (const SViewLine& line : m_view.Lines(message)) m_out << (m_colour ? Colour(line) : line.text) << '\n';
    if (m_showXml && message.IsDocument()) {
        std::string body = IndentedXml(message.text, m_mask);
        size_t start = 0;
        // The <= lets the last line through without a newline: for "a\nb" start goes 0, 2, then 4,
        // which ends the loop. An empty body would still print one indented blank line.
        while (start <= body.size()) {
            size_t end = body.find('\n', start);
            if (end == std::string::npos) end = body.size();
            m_out << "    " << body.substr(start, end - start) << '\n';
            start = end + 1;
        }
    }
    m_out.flush();
}

}  // namespace harness
}  // namespace qv
