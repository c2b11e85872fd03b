// Event metadata of a component: fixed key and option texts, the shared definitions, list
// operations and both XML forms. Thread: service thread (the texts are built once when the
// library loads).
#include "components/MetaProperty.h"

#include <initializer_list>

#include <tinyxml2.h>

#include "host/CXmlWriter.h"

namespace qv {

// Builds the property lists that describe an access event and writes them to XML in two forms. The
// add functions fill a list through FindProperty, which keeps keys unique; the door and reader
// lists are made this way once and then shared as const. The template form writes types and
// options, while the value form walks the same list and asks SMetaValues for each key's text.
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
// The pointer goes into the vector, so it is valid only until the list next grows.
MetaProperty* FindProperty(MetaList& list, const std::string& key) {
    for (MetaProperty& property : list)
        if (property.key == key) return &property;
    return nullptr;
}

// Properties come before options, because AddMetaOption ignores a key the list doesn't have yet.
MetaList UserEventMeta(std::initializer_list<const std::string*> eventTypes) {
    MetaList list;
    AddMetaProperty(list, kMetaUser, 2);
    AddMetaProperty(list, kMetaUserId, 2);
    AddMetaProperty(list, kMetaEventType, 2);
    for (const std::string* option : eventTypes) AddMetaOption(list, kMetaEventType, *option);
    return list;
}
}  // namespace

// Built at the first call and copied from the key and event texts, so those must already be
// constructed: don't call it from another file's static initializer.
const MetaList& DoorEventMeta() {
    static const MetaList kDoor = UserEventMeta({&kEventAccessGranted, &kEventAccessDenied, &kEventAccessTimeout,
                                                 &kEventLockDoor, &kEventUnlockDoor});
    return kDoor;
}

const MetaList& ReaderEventMeta() {
    static const MetaList kReader = UserEventMeta({&kEventAccessGranted, &kEventAccessDenied});
    return kReader;
}

// A key already present keeps its first type and its options.
void AddMetaProperty(MetaList& list, const std::string& key, unsigned type) {
    if (FindProperty(list, key)) return;
    MetaProperty property;
    property.key = key;
    property.type = type;
    list.push_back(property);
}

// Options aren't checked for duplicates: adding the same text twice writes it twice.
void AddMetaOption(MetaList& list, const std::string& key, const std::string& option) {
    if (MetaProperty* property = FindProperty(list, key)) property->options.push_back(option);
}

void WriteMetaTemplate(const MetaList& list, CXmlWriter& out) {
    for (const MetaProperty& property : list) {
        out.OpenElement("EventMetadata");
        out.Attribute("Key", property.key);
        out.Attribute("Type", static_cast<int>(property.type));
        for (const std::string& option : property.options) {
            out.OpenElement("Option");
            out.Attribute("Value", option);
            out.CloseElement();
        }
        out.CloseElement();
    }
}

const std::string& SMetaValues::Of(const std::string& key) const {
    // Static because the function returns a reference, which must outlive the call.
    static const std::string kNone;
    if (key == kMetaUser) return user;
    if (key == kMetaUserId) return userid;
    if (key == kMetaEventType && eventType) return *eventType;
    return kNone;
}

void WriteMetaValues(const MetaList& list, const SMetaValues& values, CXmlWriter& out) {
    for (const MetaProperty& property : list) {
        out.OpenElement("EventMetadata");
        out.Attribute("Key", property.key);
        out.Attribute("Value", values.Of(property.key));
        out.CloseElement();
    }
}

}  // namespace qv
