// Reads list replies of the service's own shape straight into rows. Every rule below is the
// document reader's (tinyxml2 9 with entities processed and whitespace preserved) for the
// inputs accepted here; whatever would need more of its rules is reported as unusual.
// Thread: any.
#include "service/CListReplyScanner.h"

#include <cstring>

namespace qv {

namespace {

const std::string_view kArrayName = "ArrayOfVorederAvedDataRow";
const std::string_view kRowName = "VorederAvedDataRow";
const std::string_view kKeyPath[] = {"string"};
const std::string_view kValuePath[] = {"VorederAvedDataValue", "Value"};
const size_t kMaxAttributes = 16;

// tinyxml2's character classes: white space is the C locale's and never a byte with the high
// bit set; a name starts with a letter, "_", ":" or any byte above 127, and goes on with
// those, digits, "." and "-".
enum : unsigned char { kSpace = 1, kNameStart = 2, kNameChar = 4 };
struct SCharClasses {
    unsigned char of[256] = {};
    constexpr SCharClasses() {
        for (int c = 0; c < 256; ++c) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool start = c >= 128 || letter || c == ':' || c == '_';
            of[c] = static_cast<unsigned char>((c == ' ' || (c >= '\t' && c <= '\r') ? kSpace : 0) |
                                               (start ? kNameStart | kNameChar : 0) |
                                               ((c >= '0' && c <= '9') || c == '.' || c == '-' ? kNameChar : 0));
        }
    }
};
constexpr SCharClasses kClasses;

inline bool Is(char c, unsigned char mask) { return (kClasses.of[static_cast<unsigned char>(c)] & mask) != 0; }

struct SEntity {
    std::string_view pattern;
    char value;
};
// In the document reader's order.
const SEntity kEntities[] = {{"quot", '"'}, {"amp", '&'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}};

bool NeedsDecoding(std::string_view raw) {
    for (char c : raw)
        if (c == '&' || c == '\r') return true;
    return false;
}

}  // namespace

CListReplyScanner::EResult CListReplyScanner::Scan(std::string_view text, DataRows& rows) {
    CListReplyScanner scanner(text);
    const size_t first = rows.size();
    EResult result = scanner.Document(rows);
    if (result != kRows) rows.resize(first);
    return result;
}

CListReplyScanner::EResult CListReplyScanner::Document(DataRows& rows) {
    SkipSpace();
    if (m_end - m_at >= 3 && std::memcmp(m_at, "\xEF\xBB\xBF", 3) == 0) m_at += 3;
    // Declarations, before anything else.
    for (;;) {
        SkipSpace();
        if (m_end - m_at < 2 || m_at[0] != '<' || m_at[1] != '?') break;
        const char* close = nullptr;
        for (const char* p = m_at + 2; p + 1 < m_end; ++p)
            if (p[0] == '?' && p[1] == '>') {
                close = p;
                break;
            }
        if (!close) return kUnusual;
        m_at = close + 2;
    }
    STag root;
    if (!OpenTag(kArrayName, root)) return kUnusual;
    const size_t first = rows.size();
    if (root.name.find(kArrayName) != std::string_view::npos) {
        bool read = Children(root, kRowName, [&](const STag& row) {
            rows.emplace_back();
            return Row(row, rows.size() - first, rows.back());
        });
        if (!read) return kUnusual;
    } else if (root.name.find(kRowName) != std::string_view::npos) {
        rows.emplace_back();
        if (!Row(root, 1, rows.back())) return kUnusual;
    } else {
        return kUnusual;  // a command answer, a fault or anything else
    }
    SkipSpace();
    if (m_at != m_end) return kUnusual;
    return rows.size() == first ? kNoRows : kRows;
}

// The row of the given position in the reply, its open tag read.
bool CListReplyScanner::Row(const STag& tag, size_t position, DataRow& row) {
    m_items.clear();
    m_keyNeedsDecoding = false;
    return Children(tag, "item", [this](const STag& item) { return item.closed || Item(); }) &&
           BuildRow(position, row);
}

// After "<item>": an optional key, then an optional value, then "</item>"; the pair counts
// when both have a text.
bool CListReplyScanner::Item() {
    SText key, value;
    SkipSpace();
    if (!AtCloseTag()) {
        STag tag;
        if (!OpenTag("key", tag) || tag.name != "key") return false;
        if (!tag.closed && !Content(tag.name, kKeyPath, 1, key)) return false;
        SkipSpace();
        if (!AtCloseTag()) {
            if (!OpenTag("value", tag) || tag.name != "value") return false;
            if (!tag.closed && !Content(tag.name, kValuePath, 2, value)) return false;
            SkipSpace();
        }
    }
    if (!CloseTag("item")) return false;
    if (key.begin && value.begin) {
        SItem item{std::string_view(key.begin, static_cast<size_t>(key.end - key.begin)),
                   std::string_view(value.begin, static_cast<size_t>(value.end - value.begin))};
        if (NeedsDecoding(item.key)) m_keyNeedsDecoding = true;
        m_items.push_back(item);
    }
    return true;
}

// The items into the row as the document reader stores them, one after the other (a later
// value of a key replaces an earlier one), then the position as "fakeMilliSec". Items sorted
// by key (stably, so the last of equal keys is the later one) go in without a search.
bool CListReplyScanner::BuildRow(size_t position, DataRow& row) {
    const std::string positionText = std::to_string(position);
    m_items.push_back({"fakeMilliSec", positionText});
    if (m_keyNeedsDecoding) {
        std::string key;
        for (const SItem& item : m_items) {
            if (!Decode(item.key, key) || !Decode(item.value, row[key])) return false;
        }
        return true;
    }
    for (size_t i = 1; i < m_items.size(); ++i) {
        const SItem moving = m_items[i];
        size_t j = i;
        for (; j > 0 && moving.key < m_items[j - 1].key; --j) m_items[j] = m_items[j - 1];
        m_items[j] = moving;
    }
    size_t count = 0;
    for (size_t i = 0; i < m_items.size(); ++i)
        if (i + 1 == m_items.size() || m_items[i + 1].key != m_items[i].key) ++count;
    row.reserve(count);
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (i + 1 < m_items.size() && m_items[i + 1].key == m_items[i].key) continue;
        if (!Decode(m_items[i].value, row.Append(m_items[i].key))) return false;
    }
    return true;
}

// After the open tag of name: the text of the leaf at the end of inner (depth names), each
// element holding at most the next one.
bool CListReplyScanner::Content(std::string_view name, const std::string_view* inner, size_t depth, SText& text) {
    if (depth == 0) return Leaf(name, text);
    SkipSpace();
    if (!AtCloseTag()) {
        STag tag;
        if (!OpenTag(inner[0], tag) || tag.name != inner[0]) return false;
        if (!tag.closed && !Content(tag.name, inner + 1, depth - 1, text)) return false;
        SkipSpace();
    }
    return CloseTag(name);
}

// After the open tag of name: blanks alone make no text node; otherwise the text runs from
// right after the tag (leading blanks included) to the next "<", which must close the element.
bool CListReplyScanner::Leaf(std::string_view name, SText& text) {
    const char* start = m_at;
    SkipSpace();
    if (m_at == m_end) return false;
    if (*m_at != '<') {
        const void* lt = std::memchr(m_at, '<', static_cast<size_t>(m_end - m_at));
        if (!lt) return false;
        text.begin = start;
        text.end = static_cast<const char*>(lt);
        m_at = text.end;
    }
    return CloseTag(name);
}

const char* CListReplyScanner::Name(const char* p) const {
    if (p == m_end || !Is(*p, kNameStart)) return nullptr;
    for (++p; p < m_end && Is(*p, kNameChar);) ++p;
    return p;
}

// "<name", attributes, then ">" or "/>". Attributes need no blank between them; a repeated
// name is an error of the document.
bool CListReplyScanner::OpenTag(std::string_view expected, STag& tag) {
    if (m_at == m_end || *m_at != '<') return false;
    const size_t plain = expected.size() + 2;  // "<expected>"
    if (static_cast<size_t>(m_end - m_at) >= plain && m_at[plain - 1] == '>' &&
        std::memcmp(m_at + 1, expected.data(), expected.size()) == 0) {
        tag.name = expected;
        tag.closed = false;
        m_at += plain;
        return true;
    }
    const char* p = Name(m_at + 1);
    if (!p) return false;  // "</", "<!", "<?", "< " and the like
    tag.name = std::string_view(m_at + 1, static_cast<size_t>(p - m_at - 1));
    const char* names[kMaxAttributes];
    size_t lengths[kMaxAttributes];
    size_t count = 0;
    for (;;) {
        while (p < m_end && Is(*p, kSpace)) ++p;
        if (p == m_end) return false;
        if (*p == '>') {
            tag.closed = false;
            m_at = p + 1;
            return true;
        }
        if (*p == '/') {
            if (p + 1 == m_end || p[1] != '>') return false;
            tag.closed = true;
            m_at = p + 2;
            return true;
        }
        const char* nameEnd = Name(p);
        if (!nameEnd || nameEnd == m_end) return false;
        const char* attribute = p;
        const size_t length = static_cast<size_t>(nameEnd - p);
        for (p = nameEnd; p < m_end && Is(*p, kSpace);) ++p;
        if (p == m_end || *p != '=') return false;
        for (++p; p < m_end && Is(*p, kSpace);) ++p;
        if (p == m_end || (*p != '"' && *p != '\'')) return false;
        const void* quote = std::memchr(p + 1, *p, static_cast<size_t>(m_end - p - 1));
        if (!quote) return false;
        p = static_cast<const char*>(quote) + 1;
        for (size_t i = 0; i < count; ++i)
            if (lengths[i] == length && std::memcmp(names[i], attribute, length) == 0) return false;
        if (count == kMaxAttributes) return false;
        names[count] = attribute;
        lengths[count++] = length;
    }
}

// "</name", blanks, ">".
bool CListReplyScanner::CloseTag(std::string_view name) {
    if (!AtCloseTag()) return false;
    const char* p = m_at + 2;
    if (static_cast<size_t>(m_end - p) > name.size() && p[name.size()] == '>' &&
        std::memcmp(p, name.data(), name.size()) == 0) {
        m_at = p + name.size() + 1;
        return true;
    }
    p = Name(p);
    if (!p || std::string_view(m_at + 2, static_cast<size_t>(p - m_at - 2)) != name) return false;
    while (p < m_end && Is(*p, kSpace)) ++p;
    if (p == m_end || *p != '>') return false;
    m_at = p + 1;
    return true;
}

void CListReplyScanner::SkipSpace() {
    while (m_at < m_end && Is(*m_at, kSpace)) ++m_at;
}

// In place, as the document reader does it: the write position never passes the read one, and
// an "&" that starts no known entity moves both on without writing, so the byte already at the
// write position stays.
bool CListReplyScanner::Decode(std::string_view raw, std::string& out) {
    out.assign(raw.data(), raw.size());
    if (!NeedsDecoding(raw)) return true;
    char* s = out.data();
    const size_t n = out.size();
    size_t r = 0, w = 0;
    while (r < n) {
        const char c = s[r];
        if (c == '\r') {
            r += r + 1 < n && s[r + 1] == '\n' ? 2 : 1;
            s[w++] = '\n';
        } else if (c == '\n') {
            r += r + 1 < n && s[r + 1] == '\r' ? 2 : 1;
            s[w++] = '\n';
        } else if (c == '&') {
            if (r + 1 < n && s[r + 1] == '#') return false;
            const SEntity* found = nullptr;
            for (const SEntity& entity : kEntities) {
                const size_t length = entity.pattern.size();
                if (r + 1 + length < n && std::memcmp(s + r + 1, entity.pattern.data(), length) == 0 &&
                    s[r + 1 + length] == ';') {
                    found = &entity;
                    break;
                }
            }
            if (found) {
                s[w++] = found->value;
                r += found->pattern.size() + 2;
            } else {
                ++r;
                ++w;
            }
        } else {
            s[w++] = s[r++];
        }
    }
    out.resize(w);
    return true;
}

}  // namespace qv
