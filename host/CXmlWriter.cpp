// The streaming document writer. Thread: any (one writer per document).
#include "host/CXmlWriter.h"

#include <charconv>
#include <cstring>

#include "host/DocumentText.h"

namespace qv {

namespace {

// Turns a sequence of calls into XML text in up to three strings, and counts the length of each
// form even when its string is absent. OpenElement leaves the start tag unfinished so that
// Attribute can add to it; the next child or CloseElement then finishes it. Markup goes through
// AppendMarkup and values through AppendValue, while white space that only the indented form has
// is counted apart in m_indentation.
const char* EntityOf(char c) {
    switch (c) {
        case '"': return "&quot;";
        case '&': return "&amp;";
        case '\'': return "&apos;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        default: return nullptr;
    }
}

}  // namespace

CXmlWriter::CXmlWriter(const SXmlTexts& texts) : m_texts(texts) {}

void CXmlWriter::AppendMarkup(const char* text, size_t length) {
    m_compactSize += length;
    m_traceSize += length;
    if (m_texts.compact) m_texts.compact->append(text, length);
    if (m_texts.indented) m_texts.indented->append(text, length);
    if (m_texts.trace) {
        // Only the new part is converted: the string may have held other text before, and
        // rescanning it on each call would grow costly.
        const size_t start = m_texts.trace->size();
        m_texts.trace->append(text, length);
        TraceInPlace(*m_texts.trace, start);
    }
}

void CXmlWriter::AppendName(const char* name) { AppendMarkup(name, std::strlen(name)); }

void CXmlWriter::AppendNewLineAndSpaces(size_t depth) {
    // One line break plus four spaces a level, so depth 2 adds 9. Counted before the null check to
    // keep IndentedSize right without a text.
    m_indentation += 1 + 4 * depth;
    if (!m_texts.indented) return;
    m_texts.indented->push_back('\n');
    m_texts.indented->append(4 * depth, ' ');
}

void CXmlWriter::SealOpenElement() {
    if (!m_justOpened) return;
    m_justOpened = false;
    AppendMarkup(">", 1);
}

void CXmlWriter::PrepareForNode() {
    SealOpenElement();
    // The first node starts without a line break; later ones, such as a root after a declaration,
    // begin on a new line.
    if (m_firstNode) {
        m_firstNode = false;
        m_indentation += 4 * m_open.size();
        if (m_texts.indented) m_texts.indented->append(4 * m_open.size(), ' ');
        return;
    }
    AppendNewLineAndSpaces(m_open.size());
}

void CXmlWriter::Declaration(const char* text) {
    PrepareForNode();
    AppendMarkup("<?", 2);
    AppendName(text);
    AppendMarkup("?>", 2);
}

void CXmlWriter::OpenElement(const char* name) {
    PrepareForNode();
    AppendMarkup("<", 1);
    AppendName(name);
    m_open.push_back(name);
    m_justOpened = true;
}

void CXmlWriter::AppendValue(const char* value, bool masked) {
    size_t length = 0;
    bool plain = true;
    for (const char* p = value; *p; ++p, ++length)
        if (const char* entity = EntityOf(*p)) {
            plain = false;
            // The character itself is already counted by the loop, hence the minus one: "a&b" has
            // 3 characters and its entity 5, giving 3 + 4 = 7.
            length += std::strlen(entity) - 1;
        }
    m_compactSize += length;
    // The trace form counts the mask, whatever the length of the credential.
    m_traceSize += masked ? std::strlen(kCredentialMask) : length;
    // When no form needs the real value, escaping is skipped and at most the mask is appended.
    const bool written = m_texts.compact || m_texts.indented || (m_texts.trace && !masked);
    if (!written) {
        if (m_texts.trace) m_texts.trace->append(kCredentialMask);
        return;
    }
    const char* escaped = value;
    if (!plain) {
        m_escaped.clear();
        m_escaped.reserve(length);
        // Start of the stretch not yet copied; plain stretches are appended whole between
        // entities.
        const char* run = value;
        const char* p = value;
        for (; *p; ++p) {
            if (const char* entity = EntityOf(*p)) {
                m_escaped.append(run, static_cast<size_t>(p - run));
                m_escaped.append(entity);
                run = p + 1;
            }
        }
        m_escaped.append(run, static_cast<size_t>(p - run));
        escaped = m_escaped.data();
    }
    // Escaped values hold no "<" or ">", so the trace form takes them as they are.
    if (m_texts.compact) m_texts.compact->append(escaped, length);
    if (m_texts.indented) m_texts.indented->append(escaped, length);
    if (m_texts.trace) {
        // Only the trace form hides a credential; the compact and indented forms carry the real
        // value.
        if (masked) m_texts.trace->append(kCredentialMask);
        else m_texts.trace->append(escaped, length);
    }
    // A very long value does not keep its scratch copy.
    if (m_escaped.capacity() > 4096) std::string().swap(m_escaped);
}

void CXmlWriter::Attribute(const char* name, const char* value) {
    // Once the start tag is finished an attribute has no place to go, so the call writes and
    // counts nothing.
    if (!m_justOpened) return;
    AppendMarkup(" ", 1);
    AppendName(name);
    AppendMarkup("=\"", 2);
    AppendValue(value ? value : "", IsCredentialAttribute(name));
    AppendMarkup("\"", 1);
}

void CXmlWriter::Attribute(const char* name, int value) {
    // The longest int, -2147483648, takes 11 characters, which leaves room for the ending zero
    // that to_chars does not write.
    char buffer[16];
    *std::to_chars(buffer, buffer + sizeof buffer - 1, value).ptr = '\0';
    Attribute(name, static_cast<const char*>(buffer));
}

void CXmlWriter::Attribute(const char* name, unsigned value) {
    char buffer[16];
    *std::to_chars(buffer, buffer + sizeof buffer - 1, value).ptr = '\0';
    Attribute(name, static_cast<const char*>(buffer));
}

void CXmlWriter::CloseElement() {
    if (m_open.empty()) return;
    const char* name = m_open.back();
    m_open.pop_back();
    if (m_justOpened) {
        m_justOpened = false;
        AppendMarkup("/>", 2);
    } else {
        // The name is already popped, so the depth equals the one at opening and the end tag lines
        // up with its start tag.
        AppendNewLineAndSpaces(m_open.size());
        AppendMarkup("</", 2);
        AppendName(name);
        AppendMarkup(">", 1);
    }
    if (m_open.empty()) {
        // The line end after the root exists in the indented form alone.
        ++m_indentation;
        if (m_texts.indented) m_texts.indented->push_back('\n');
    }
}

}  // namespace qv
