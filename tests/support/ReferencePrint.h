// The printed forms of a document as the plug-in first made them, kept to check the streaming
// writer and the string printer against: tinyxml2's own printer into its buffer, copied out,
// compactly and with indentation, and the trace form (a deep copy of the document with every
// "password" and "Password" value replaced by the credential mask, printed compactly, "<" and
// ">" as "{" and "}"); and the same three texts from a CXmlWriter. Thread: any.
#pragma once

#include <functional>
#include <string>

#include <tinyxml2.h>

#include "host/CXmlWriter.h"

namespace qv {
namespace test {

// The three texts, as the plug-in first printed them.
struct SConfigTexts {
    std::string compact;
    std::string indented;  // without the file's zero byte
    std::string trace;     // without the trace line's prefix
    bool operator==(const SConfigTexts& other) const {
        return compact == other.compact && indented == other.indented && trace == other.trace;
    }
};

inline std::string ReferencePrint(const tinyxml2::XMLDocument& document, bool compact) {
    tinyxml2::XMLPrinter printer(nullptr, compact);
    document.Print(&printer);
    return std::string(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

inline void ReferenceMask(tinyxml2::XMLElement* element) {
    for (; element; element = element->NextSiblingElement()) {
        if (element->Attribute("password")) element->SetAttribute("password", "********");
        if (element->Attribute("Password")) element->SetAttribute("Password", "********");
        ReferenceMask(element->FirstChildElement());
    }
}

inline SConfigTexts ReferenceTexts(const tinyxml2::XMLDocument& document) {
    SConfigTexts texts;
    texts.compact = ReferencePrint(document, true);
    texts.indented = ReferencePrint(document, false);
    tinyxml2::XMLDocument copy;
    document.DeepCopy(&copy);
    ReferenceMask(copy.FirstChildElement());
    texts.trace = ReferencePrint(copy, true);
    for (char& c : texts.trace) {
        if (c == '<') c = '{';
        else if (c == '>') c = '}';
    }
    return texts;
}

// The same texts from the streaming writer, for what write writes.
inline SConfigTexts WrittenTexts(const std::function<void(CXmlWriter&)>& write) {
    SConfigTexts texts;
    SXmlTexts out;
    out.compact = &texts.compact;
    out.indented = &texts.indented;
    out.trace = &texts.trace;
    CXmlWriter writer(out);
    write(writer);
    return texts;
}

}  // namespace test
}  // namespace qv
