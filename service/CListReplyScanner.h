// Reads list replies (events, states, identity) of the shape the service writes them in, straight
// from the text into rows, without building a document: an optional byte-order mark and
// declarations, a root "ArrayOfVorederAvedDataRow" (or a single "VorederAvedDataRow"), rows of
// items, each item "key/string" then "value/VorederAvedDataValue/Value", blanks between
// elements, attributes on any element, the five named entities and any line ends in texts.
// Anything else (comments, CDATA, character references, other elements, text outside the
// leaves, mismatched or unclosed tags, anything after the root) is unusual: the caller reads
// the reply with the document reader instead, so both always agree. What it accepts it reads
// exactly as that reader would (tinyxml2 with entities processed and whitespace preserved).
// Thread: any; one scan at a time per object (it is made per call).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "service/DataRow.h"

namespace qv {

class CListReplyScanner {
public:
    enum EResult {
        kRows,     // rows appended, each with its "fakeMilliSec" position
        kNoRows,   // a well-formed row array without rows: no rows, no command answer (-13)
        kUnusual,  // not of the service's shape: nothing appended, read it as a document
    };

    // text: the reply body up to its first zero byte.
    static EResult Scan(std::string_view text, DataRows& rows);

private:
    struct STag {
        std::string_view name;
        bool closed = false;  // "<name/>"
    };
    struct SText {
        const char* begin = nullptr;  // null: the element has no text
        const char* end = nullptr;
    };
    // One usable item of the row being read: its key and value as written.
    struct SItem {
        std::string_view key;
        std::string_view value;
    };

    explicit CListReplyScanner(std::string_view text) : m_at(text.data()), m_end(text.data() + text.size()) {}

    EResult Document(DataRows& rows);
    // The children of an element whose open tag was read, each an element named child handed
    // to each (which reads the rest of it), up to the element's closing tag.
    template <class Each>
    bool Children(const STag& parent, std::string_view child, Each each) {
        if (parent.closed) return true;
        for (;;) {
            SkipSpace();
            if (AtCloseTag()) return CloseTag(parent.name);
            STag tag;
            if (!OpenTag(child, tag) || tag.name != child || !each(tag)) return false;
        }
    }
    bool Row(const STag& tag, size_t position, DataRow& row);
    bool Item();
    bool BuildRow(size_t position, DataRow& row);
    bool Content(std::string_view name, const std::string_view* inner, size_t depth, SText& text);
    bool Leaf(std::string_view name, SText& text);
    // expected: the name the caller looks for, read without a character scan when the tag is
    // plainly "<expected>"; the tag read may have any name.
    bool OpenTag(std::string_view expected, STag& tag);
    bool CloseTag(std::string_view name);
    bool AtCloseTag() const { return m_end - m_at >= 2 && m_at[0] == '<' && m_at[1] == '/'; }
    void SkipSpace();
    const char* Name(const char* p) const;
    // The text of an element as the document reader gives it (line ends made "\n", the five
    // named entities replaced, an unknown "&" handled as tinyxml2 does); false for a
    // character reference, which only the document reader reads.
    static bool Decode(std::string_view raw, std::string& out);

    const char* m_at;
    const char* m_end;
    std::vector<SItem> m_items;  // of the row being read, in document order
    bool m_keyNeedsDecoding = false;
};

}  // namespace qv
