// Documents as text for the host and for trace lines. Any thread.
#include "host/DocumentText.h"

#include <tinyxml2.h>

namespace qv {

// Turns XML documents into text, either as they are or for the trace. The trace path copies the
// document, masks the copy, prints it compactly and swaps the angle brackets.
const char* const kCredentialMask = "********";

namespace {
void MaskElement(tinyxml2::XMLElement* element) {
    // The loop covers siblings and the recursion their children, so the whole tree is reached.
    for (; element; element = element->NextSiblingElement()) {
        // Attribute names are case-sensitive, so just these two spellings are masked.
        if (element->Attribute("password")) element->SetAttribute("password", kCredentialMask);
        if (element->Attribute("Password")) element->SetAttribute("Password", kCredentialMask);
        MaskElement(element->FirstChildElement());
    }
}
}  // namespace

std::string TraceXml(const std::string& text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '<') c = '{';
        else if (c == '>') c = '}';
    }
    return out;
}

std::string PrintCompact(const tinyxml2::XMLDocument& document) {
    tinyxml2::XMLPrinter printer(nullptr, true);
    document.Print(&printer);
    // CStrSize counts the closing zero: "<a/>" reports 5 and yields 4 characters.
    return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

std::string MaskedTraceText(const tinyxml2::XMLDocument& document) {
    // Masking the copy leaves the caller's document with its real values.
    tinyxml2::XMLDocument copy;
    document.DeepCopy(&copy);
    MaskElement(copy.FirstChildElement());
    return TraceXml(PrintCompact(copy));
}

std::string MaskedTraceText(const std::string& xmlText) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // Without a parsed tree nothing can be masked, so none of the text is passed on.
    if (document.Parse(xmlText.c_str(), xmlText.size()) != tinyxml2::XML_SUCCESS)
        return "(unreadable document)";
    return MaskedTraceText(document);
}

}  // namespace qv
