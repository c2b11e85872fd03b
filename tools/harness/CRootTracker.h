// Follows an XML text character by character and tells when its root element has closed, so
// that a document read from a stream can be handed over the moment it is complete. It knows
// just enough XML for that: tags with quoted attribute values, empty-element tags, comments,
// CDATA sections, processing instructions and the document type declaration. Malformed text
// simply never completes. Thread: the caller's.
#pragma once

#include <string>

namespace qv {
namespace harness {

class CRootTracker {
public:
    // Takes the next character; true when it is the '>' that closes the root element.
    bool Push(char c);
    // Forgets everything: the next character starts a new document.
    void Reset() { *this = CRootTracker(); }

private:
    enum EState { kText, kMarkupStart, kStartTag, kEndTag, kComment, kCData, kInstruction, kDeclaration };
    bool EndsWith(const char* tail) const;

    EState m_state = kText;
    std::string m_markup;  // the current markup from its '<', while its kind is being found
    char m_quote = 0;      // the quote of the attribute value being read, or 0
    char m_last = 0;       // the last character inside a tag other than space
    int m_brackets = 0;    // open '[' of a document type declaration
    int m_depth = 0;       // elements open
    std::string m_tail;    // the last three characters, for the ends of comments and sections
};

}  // namespace harness
}  // namespace qv
