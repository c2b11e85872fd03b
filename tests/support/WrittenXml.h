// What a CXmlWriter writes, as the compact text and as a parsed document, for tests that look
// at elements and attributes. Thread: any.
#pragma once

#include <functional>
#include <string>

#include <tinyxml2.h>

#include "host/CXmlWriter.h"

namespace qv {
namespace test {

inline std::string WrittenCompact(const std::function<void(CXmlWriter&)>& write) {
    std::string text;
    SXmlTexts texts;
    texts.compact = &text;
    CXmlWriter writer(texts);
    write(writer);
    return text;
}

// The compact text parsed into document; its first element (null when it does not parse).
inline const tinyxml2::XMLElement* WrittenElement(tinyxml2::XMLDocument& document,
                                                  const std::function<void(CXmlWriter&)>& write) {
    if (document.Parse(WrittenCompact(write).c_str()) != tinyxml2::XML_SUCCESS) return nullptr;
    return document.FirstChildElement();
}

}  // namespace test
}  // namespace qv
