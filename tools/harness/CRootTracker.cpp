// Finding the end of the root element in a stream of characters. Thread: the caller's.
#include "CRootTracker.h"

#include <cstring>

namespace qv {
namespace harness {

// Runs a small state machine over XML text, one character per call of Push, and counts open
// elements to notice when the root closes. Plain text leads to a markup start, whose first
// characters choose the state for the rest; each of those states goes back to text at its own
// terminator. EndsWith serves the terminators longer than one character, from a short tail that
// Push keeps. Everything carries over between calls, so the characters must come in order and
// without gaps.
bool CRootTracker::EndsWith(const char* tail) const {
    size_t n = std::strlen(tail);
    return m_tail.size() >= n && m_tail.compare(m_tail.size() - n, n, tail) == 0;
}

bool CRootTracker::Push(char c) {
    m_tail += c;
    if (m_tail.size() > 3) m_tail.erase(0, 1);
    switch (m_state) {
    case kText:
        if (c == '<') {
            m_state = kMarkupStart;
            m_markup.assign(1, '<');
        }
        return false;
    case kMarkupStart:
        m_markup += c;
        if (m_markup == "<?") {
            m_state = kInstruction;
        } else if (m_markup == "</") {
            m_state = kEndTag;
        } else if (m_markup.size() == 2 && c != '!') {
            m_state = kStartTag;
            m_quote = 0;
            m_last = c;
        } else if (m_markup == "<!--") {
            m_state = kComment;
            // Drops the dashes of the opening itself; otherwise "<!-->" would already look like a
            // finished comment.
            m_tail.clear();
        } else if (m_markup == "<![CDATA[") {
            m_state = kCData;
            m_tail.clear();
        } else if (std::strncmp(m_markup.c_str(), "<!--", m_markup.size()) != 0 &&
                   std::strncmp(m_markup.c_str(), "<![CDATA[", m_markup.size()) != 0) {
            m_state = kDeclaration;
            m_brackets = c == '[' ? 1 : 0;
            if (c == '>') m_state = kText;
        }
        return false;
    case kStartTag:
        if (m_quote) {
            if (c == m_quote) m_quote = 0;
            return false;
        }
        if (c == '"' || c == '\'') {
            m_quote = c;
        } else if (c == '>') {
            m_state = kText;
            // "<a/>" as the root completes the document; inside another element it leaves the
            // depth unchanged.
            if (m_last == '/') return m_depth == 0;  // an empty root element
            ++m_depth;
        } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            m_last = c;
        }
        return false;
    case kEndTag:
        if (c != '>') return false;
        m_state = kText;
        // The test for a positive depth keeps a stray end tag from driving the count negative.
        if (m_depth > 0 && --m_depth == 0) return true;
        return false;
    case kComment:
        if (EndsWith("-->")) m_state = kText;
        return false;
    case kCData:
        if (EndsWith("]]>")) m_state = kText;
        return false;
    case kInstruction:
        if (EndsWith("?>")) m_state = kText;
        return false;
    case kDeclaration:
        if (c == '[') ++m_brackets;
        else if (c == ']' && m_brackets > 0) --m_brackets;
        else if (c == '>' && m_brackets == 0) m_state = kText;
        return false;
    }
    return false;
}

}  // namespace harness
}  // namespace qv
