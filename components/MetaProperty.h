// Event metadata of a component: the definitions (keys, types, the options of a key), shared
// by every component of a kind and built once, and the values of the last access event, kept
// per component; the template written into the configuration element and the values written
// into a state element after an access event.
// Thread: service thread (the texts and definitions are built once when the library loads).
#pragma once

#include <string>
#include <vector>

namespace tinyxml2 { class XMLElement; }

namespace qv {

class CXmlWriter;

struct MetaProperty {
    std::string key;
    std::vector<std::string> options;
    unsigned type = 2;  // 2 = text, the only type in use
};
typedef std::vector<MetaProperty> MetaList;

extern const std::string kMetaUser;       // "user"
extern const std::string kMetaUserId;     // "userid"
extern const std::string kMetaEventType;  // "eventtype"
extern const std::string kEventAccessGranted, kEventAccessDenied, kEventAccessTimeout,
    kEventLockDoor, kEventUnlockDoor, kEventUnknown;

// The definitions of the two kinds that carry event metadata: "user", "userid" and
// "eventtype" (text), the door's event types offering access granted, denied and timed
// out, lock and unlock door, the reader's access granted and denied.
const MetaList& DoorEventMeta();
const MetaList& ReaderEventMeta();

void AddMetaProperty(MetaList& list, const std::string& key, unsigned type);
void AddMetaOption(MetaList& list, const std::string& key, const std::string& option);
// The template form, written into the open configuration element: for each property in list
// order an "EventMetadata" element with its Key and Type and an "Option" child per option.
void WriteMetaTemplate(const MetaList& list, CXmlWriter& out);

// The values of one component's metadata: the card holder and the event type of its last
// access event.
struct SMetaValues {
    std::string user;
    std::string userid;
    const std::string* eventType = nullptr;  // one of the fixed texts; null: never set
    // The value of a key: empty for a key without a value.
    const std::string& Of(const std::string& key) const;
};
// The value form: for each property in list order an element with its Key and its value.
void WriteMetaValues(const MetaList& list, const SMetaValues& values, CXmlWriter& out);

}  // namespace qv
