// Prints recorded callback messages for people (the lines of CReadableView: device and
// component states, one line per event, log lines with their level; in colour when asked;
// optionally each document's indented XML too) or as one JSON object per line for scripts
// and tests. Password attribute values in printed documents are masked unless asked otherwise.
// Thread: the caller's; Print may be called from the recorder's listener on any thread.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "CMessageRecorder.h"
#include "CReadableView.h"

namespace qv {
namespace harness {

class CMessagePrinter {
public:
    enum Mode { kReadable, kJson };

    CMessagePrinter(std::ostream& out, Mode mode, bool maskPasswords = true);

    void Print(const SRecordedMessage& message);
    void SetColour(bool colour) { m_colour = colour; }
    void SetShowXml(bool show) { m_showXml = show; }
    CReadableView& View() { return m_view; }

    // Whether colour suits this output: a terminal, TERM set and not "dumb", NO_COLOR unset.
    static bool TerminalWantsColour(int fd);
    static std::string Colour(const SViewLine& line);  // the line with its escape sequences

    // Pure helpers, public for tests.
    static std::string JsonEscape(const std::string& text);
    // Indented print of a document with "password"/"Password" values masked; the raw text
    // when it does not parse.
    static std::string IndentedXml(const std::string& text, bool mask);
    static std::string MaskPasswords(const std::string& text);  // compact, for JSON
    // The insides of the quoted values of "password" and "Password" attributes.
    static std::vector<std::pair<size_t, size_t>> MaskedRanges(const std::string& text);
    static std::string DocumentKind(const SRecordedMessage& message);
    static const char* const kMask;

private:
    void PrintReadable(const SRecordedMessage& message);
    void PrintJson(const SRecordedMessage& message);

    std::ostream& m_out;
    Mode m_mode;
    bool m_mask;
    bool m_colour = false;
    bool m_showXml = false;
    CReadableView m_view;
};

}  // namespace harness
}  // namespace qv
