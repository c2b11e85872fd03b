// Event metadata of a component: fixed key and option texts, list operations and both XML
// forms. Thread: service thread (the texts are built once when the library loads).
#include "components/MetaProperty.h"

#include <tinyxml2.h>

namespace qv {

const std::string kMetaUser = "user";
const std::string kMetaUserId = "userid";
const std::string kMetaEventType = "eventtype";
const std::string kEventAccessGranted = "access granted";
const std::string kEventAccessDenied = "access denied";
const std::string kEventAccessTimeout = "access timeout";
const std::string kEventLockDoor = "lock door";
const std::string kEventUnlockDoor = "unlock door";
const std::string kEventUnknown = "unknown";

namespace {
MetaProperty* FindProperty(MetaList& list, const std::string& key) {
    for (MetaProperty& property : list)
        if (property.key == key) return &property;
    return nullptr;
}
}  // namespace

void AddMetaProperty(MetaList& list, const std::string& key, unsigned type) {
    if (FindProperty(list, key)) return;
    MetaProperty property;
    property.key = key;
    property.type = type;
    list.push_back(property);
}

void AddMetaOption(MetaList& list, const std::string& key, const std::string& option) {
    if (MetaProperty* property = FindProperty(list, key)) property->options.push_back(option);
}

void SetMetaText(MetaList& list, const std::string& key, const std::string& text) {
    if (MetaProperty* property = FindProperty(list, key)) property->textValue = text;
}

void WriteMetaTemplate(const MetaList& list, tinyxml2::XMLElement* parent) {
    if (!parent) return;
    tinyxml2::XMLDocument* doc = parent->GetDocument();
    for (const MetaProperty& property : list) {
        tinyxml2::XMLElement* element = doc->NewElement("EventMetadata");
        element->SetAttribute("Key", property.key.c_str());
        element->SetAttribute("Type", static_cast<int>(property.type));
        for (const std::string& option : property.options) {
            tinyxml2::XMLElement* child = doc->NewElement("Option");
            child->SetAttribute("Value", option.c_str());
            element->InsertEndChild(child);
        }
        parent->InsertEndChild(element);
    }
}

void WriteMetaValues(const MetaList& list, tinyxml2::XMLElement* parent) {
    if (!parent) return;
    tinyxml2::XMLDocument* doc = parent->GetDocument();
    for (const MetaProperty& property : list) {
        tinyxml2::XMLElement* element = doc->NewElement("EventMetadata");
        element->SetAttribute("Key", property.key.c_str());
        element->SetAttribute("Value", property.textValue.c_str());
        parent->InsertEndChild(element);
    }
}

}  // namespace qv
