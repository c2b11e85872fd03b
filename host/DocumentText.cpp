// Documents as text for the host, the configuration file and trace lines. Any thread.
#include "host/DocumentText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <tinyxml2.h>

namespace qv {

// Turns XML documents into text, either as they are or for the trace. The trace path copies the
// document, masks the copy, prints it compactly and swaps the angle brackets.
const char* const kCredentialMask = "********";

namespace {

// tinyxml2's printer writing into a string of ours instead of its own buffer (which would
// then be copied), optionally masking credentials and in trace form; without a string it
// only counts. Write, Putc and Print are all it prints through.
class CStringPrinter : public tinyxml2::XMLPrinter {
public:
    CStringPrinter(std::string* out, bool compact, bool trace)
        : tinyxml2::XMLPrinter(nullptr, compact), m_out(out), m_trace(trace) {}

    size_t Size() const { return m_size; }

    // The trace form prints the document as a fresh copy of it would print: without a byte
    // order mark, entities escaped whatever the document's setting.
    bool VisitEnter(const tinyxml2::XMLDocument& document) override {
        return m_trace ? true : tinyxml2::XMLPrinter::VisitEnter(document);
    }

    bool VisitEnter(const tinyxml2::XMLElement& element, const tinyxml2::XMLAttribute* attribute) override {
        if (!m_trace) return tinyxml2::XMLPrinter::VisitEnter(element, attribute);
        // As the base does, with the credentials' values masked.
        const tinyxml2::XMLElement* parent = element.Parent() ? element.Parent()->ToElement() : nullptr;
        OpenElement(element.Name(), parent ? CompactMode(*parent) : CompactMode(element));
        for (; attribute; attribute = attribute->Next()) {
            const char* name = attribute->Name();
            PushAttribute(name, IsCredentialAttribute(name) ? kCredentialMask : attribute->Value());
        }
        return true;
    }

protected:
    void Write(const char* data, size_t size) override {
        m_size += size;
        if (!m_out) return;
        const size_t start = m_out->size();
        m_out->append(data, size);
        if (m_trace) TraceInPlace(*m_out, start);
    }
    void Putc(char ch) override {
        ++m_size;
        if (!m_out) return;
        m_out->push_back(ch);
        if (m_trace) TraceInPlace(*m_out, m_out->size() - 1);
    }
    void Print(const char* format, ...) override {
        char buffer[256];
        va_list args;
        va_start(args, format);
        int length = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (length < 0) return;
        if (static_cast<size_t>(length) < sizeof buffer) {
            Write(buffer, static_cast<size_t>(length));
            return;
        }
        std::string longer(static_cast<size_t>(length) + 1, '\0');
        va_start(args, format);
        std::vsnprintf(&longer[0], longer.size(), format, args);
        va_end(args);
        Write(longer.data(), static_cast<size_t>(length));
    }

private:
    std::string* m_out;
    bool m_trace;
    size_t m_size = 0;
};

std::string Print(const tinyxml2::XMLDocument& document, bool compact, bool trace) {
    std::string out;
    CStringPrinter printer(&out, compact, trace);
    document.Print(&printer);
    return out;
}

}  // namespace

bool IsCredentialAttribute(const char* name) {
    return std::strcmp(name, "password") == 0 || std::strcmp(name, "Password") == 0;
}

void TraceInPlace(std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == '<') text[i] = '{';
        else if (text[i] == '>') text[i] = '}';
    }
}

std::string TraceXml(const std::string& text) {
    std::string out(text);
    TraceInPlace(out);
    return out;
}

std::string PrintCompact(const tinyxml2::XMLDocument& document) { return Print(document, true, false); }

std::string PrintIndented(const tinyxml2::XMLDocument& document) {
    // A whole configuration file: measured first, so that its text takes only its size.
    CStringPrinter measure(nullptr, false, false);
    document.Print(&measure);
    std::string out;
    out.reserve(measure.Size());
    CStringPrinter printer(&out, false, false);
    document.Print(&printer);
    return out;
}

std::string MaskedTraceText(const tinyxml2::XMLDocument& document) { return Print(document, true, true); }

std::string MaskedTraceText(const std::string& xmlText) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // Without a parsed tree nothing can be masked, so none of the text is passed on.
    if (document.Parse(xmlText.c_str(), xmlText.size()) != tinyxml2::XML_SUCCESS)
        return "(unreadable document)";
    return MaskedTraceText(document);
}

}  // namespace qv
