// A document written straight out as text, without a tree, in up to three forms at once,
// each byte for byte what tinyxml2 prints for the same tree:
// - compact: what the host receives;
// - indented: the configuration file's form (each element on a line of its own, four spaces a
//   level, a line end after the root);
// - trace: the compact form with every "password" and "Password" value replaced by the
//   credential mask and every "<" and ">" turned into "{" and "}", as trace lines carry
//   documents (TraceXml of the masked compact print).
// Elements carry attributes and child elements, no text. Attribute values are escaped as
// tinyxml2 escapes them (the five named entities; control characters and non-ASCII bytes
// pass as they are) and end at their first zero byte, as a C string set on a tree would.
// Each call appends to the texts; nothing of the document is held but the names of the open
// elements.
// Thread: any (one writer per document).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv {

// The texts a writer appends to; a null pointer leaves that form out.
struct SXmlTexts {
    std::string* compact = nullptr;
    std::string* indented = nullptr;
    std::string* trace = nullptr;
};

class CXmlWriter {
public:
    explicit CXmlWriter(const SXmlTexts& texts);
    CXmlWriter(const CXmlWriter&) = delete;
    CXmlWriter& operator=(const CXmlWriter&) = delete;

    // A declaration node: "<?" text "?>".
    void Declaration(const char* text);
    // Opens a child of the open element (or the root). name must stay valid until the
    // element is closed.
    void OpenElement(const char* name);
    // An attribute of the element opened last; ignored once that element has a child.
    void Attribute(const char* name, const char* value);
    void Attribute(const char* name, const std::string& value) { Attribute(name, value.c_str()); }
    void Attribute(const char* name, int value);
    void Attribute(const char* name, unsigned value);
    // Closes the element opened last: "/>" when it has no child.
    void CloseElement();

    // The length of each form of everything written so far, counted whether or not that form
    // is written (a writer without texts only measures; the texts' earlier contents are not
    // counted).
    size_t CompactSize() const { return m_compactSize; }
    size_t IndentedSize() const { return m_compactSize + m_indentation; }
    size_t TraceSize() const { return m_traceSize; }
    // Elements open now.
    size_t Depth() const { return m_open.size(); }

private:
    void PrepareForNode();
    void SealOpenElement();
    void AppendMarkup(const char* text, size_t length);
    void AppendName(const char* name);
    void AppendValue(const char* value, bool masked);
    void AppendNewLineAndSpaces(size_t depth);

    SXmlTexts m_texts;
    std::vector<const char*> m_open;
    std::string m_escaped;  // scratch: a value with its entities, reused
    size_t m_compactSize = 0;
    size_t m_traceSize = 0;
    size_t m_indentation = 0;  // what the indented form has beyond the compact one
    bool m_justOpened = false;  // the element opened last has no child yet, its tag is open
    bool m_firstNode = true;
};

}  // namespace qv
