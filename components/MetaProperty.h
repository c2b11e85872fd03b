// Event metadata of a component: the template written into the configuration element and
// the values written into a state element after an access event.
#pragma once

#include <string>
#include <vector>

namespace tinyxml2 { class XMLElement; }

namespace qv {

struct MetaProperty {
    std::string key;
    std::string textValue;
    std::vector<std::string> options;
    unsigned type = 2;  // 2 = text, the only type in use
};
typedef std::vector<MetaProperty> MetaList;

extern const std::string kMetaUser;       // "user"
extern const std::string kMetaUserId;     // "userid"
extern const std::string kMetaEventType;  // "eventtype"
extern const std::string kEventAccessGranted, kEventAccessDenied, kEventAccessTimeout,
    kEventLockDoor, kEventUnlockDoor, kEventUnknown;

void AddMetaProperty(MetaList& list, const std::string& key, unsigned type);
void AddMetaOption(MetaList& list, const std::string& key, const std::string& option);
void SetMetaText(MetaList& list, const std::string& key, const std::string& text);
void WriteMetaTemplate(const MetaList& list, tinyxml2::XMLElement* parent);
void WriteMetaValues(const MetaList& list, tinyxml2::XMLElement* parent);

}  // namespace qv
