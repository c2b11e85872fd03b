// CVLDevice: component discovery from the input, relay and door lists, and components
// made from configuration elements. Thread: service thread only.
#include "device/CVLDevice.h"

#include <algorithm>
#include <cstring>

#include <tinyxml2.h>

#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "plugin/HostLink.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/UrlEncode.h"

namespace qv {

namespace {

bool SameNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

// A command answer or a fault in place of a list: the request failed.
bool IsServiceAnswer(const tinyxml2::XMLElement* root) {
    return root && (SameNoCase(root->Name(), "standardfault") ||
                    SameNoCase(root->Name(), "servicecommandresult"));
}

// The ID and Description texts of one list entry; false when either is missing.
bool EntryTexts(const tinyxml2::XMLElement* entry, std::string& id, std::string& description) {
    const char* idText = ElementText(entry->FirstChildElement("ID"));
    const char* descriptionText = ElementText(entry->FirstChildElement("Description"));
    if (!idText || !descriptionText) return false;
    id = idText;
    description = descriptionText;
    return true;
}

void Trace(const std::string& line) {
    if (TraceOn()) LogText(25, line);
}

}  // namespace

std::string CVLDevice::SessionKey() const {
    return m_session ? m_session->GetSessionKey() : std::string();
}

CVLDevice::ListOutcome CVLDevice::FetchList(const std::string& path, const char* entryName,
                                            tinyxml2::XMLDocument& document,
                                            const tinyxml2::XMLElement*& first) {
    first = nullptr;
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) {
        m_errorCode = -3;
        m_errorText = StatusText(-3);
        return kListFailed;
    }
    std::string body;
    if (transport->Get(path + UrlEncodeValue(SessionKey()), body) != 0) {
        m_errorCode = transport->GetLastError();
        m_errorText = transport->GetLastErrorText();
        return kListFailed;
    }
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) {
        m_errorCode = -13;
        m_errorText = StatusText(-13);
        return kListFailed;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (IsServiceAnswer(root)) {
        int code = ParseCommandResult(body);
        m_errorCode = code < 0 ? code : -5;
        m_errorText = StatusText(m_errorCode);
        return kListFailed;
    }
    first = root ? root->FirstChildElement(entryName) : nullptr;
    return first ? kListFound : kListEmpty;
}

void CVLDevice::FinishList(bool found) {
    m_errorCode = found ? 0 : -13;
    m_errorText = StatusText(m_errorCode);
}

void CVLDevice::Refresh(const std::shared_ptr<CModule>& component, const std::string& name, bool load) {
    if (load) component->SetName(name);
    component->SetConnection(m_transport, m_session);
    if (load) component->LoadFeatures();
    component->SetStale(false);
}

void CVLDevice::Append(const std::shared_ptr<CModule>& component) {
    m_components.push_back(component);
}

bool CVLDevice::ListInputs() {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* entry = nullptr;
    ListOutcome outcome = FetchList("TessaroService/Inputs?sdKey=", "LightComponentOfInput", document, entry);
    if (outcome == kListFailed) return false;
    MarkStale(kTypeInput);
    MarkStale(kTypeRex);
    for (; entry; entry = entry->NextSiblingElement("LightComponentOfInput")) {
        std::string id, description;
        if (!EntryTexts(entry, id, description)) continue;
        Trace("input id=" + id + " name=" + description);
        std::shared_ptr<CModule> found;
        for (const std::shared_ptr<CModule>& c : m_components)
            if (c->DeviceId() == id && (c->Type() == kTypeInput || c->Type() == kTypeRex)) {
                found = c;
                break;
            }
        if (found) {
            Refresh(found, description, true);
        } else {
            Append(std::make_shared<CInput>(m_transport, m_session, m_settings.Number,
                                            ++m_highestComponentNumber, description, id, &m_components));
        }
    }
    SweepStale(kTypeInput);
    SweepStale(kTypeRex);
    FinishList(outcome == kListFound);
    return outcome == kListFound;
}

bool CVLDevice::ListRelays() {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* entry = nullptr;
    ListOutcome outcome = FetchList("TessaroService/Relays?sdKey=", "LightComponentOfRelay", document, entry);
    if (outcome == kListFailed) return false;
    MarkStale(kTypeRelay);
    for (; entry; entry = entry->NextSiblingElement("LightComponentOfRelay")) {
        std::string id, description;
        if (!EntryTexts(entry, id, description)) continue;
        Trace("relay id=" + id + " name=" + description);
        ComponentFinder key;
        key.deviceId = id;
        key.type = kTypeRelay;
        if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
            Refresh(found, description, true);
        } else {
            Append(std::make_shared<CRelay>(m_transport, m_session, m_settings.Number,
                                            ++m_highestComponentNumber, description, id));
        }
    }
    SweepStale(kTypeRelay);
    FinishList(outcome == kListFound);
    return outcome == kListFound;
}

void CVLDevice::DiscoverPart(const std::string& id, const std::string& description, unsigned type) {
    const char* prefix = type == kTypeLock ? "lock id=" : "reader id=";
    ComponentFinder key;
    key.deviceId = id;
    key.type = static_cast<int>(type);
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        // A found lock or reader keeps the name it has.
        Trace(prefix + std::to_string(found->ID()) + " name=" + found->Name());
        Refresh(found, found->Name(), false);
        return;
    }
    int number = ++m_highestComponentNumber;
    if (type == kTypeLock) {
        std::string name = description + " Lock";
        Trace(prefix + id + " name=" + name);
        Append(std::make_shared<CLock>(m_transport, m_session, m_settings.Number, number, name, id));
    } else {
        std::string name = description + " Reader";
        Trace(prefix + id + " name=" + name);
        Append(std::make_shared<CReader>(m_transport, m_session, m_settings.Number, number, name, id,
                                         &m_components));
    }
}

void CVLDevice::DiscoverDoor(const std::string& id, const std::string& description) {
    DiscoverPart(id, description, kTypeLock);
    DiscoverPart(id, description, kTypeReader);
    ComponentFinder key;
    key.deviceId = id;
    key.type = kTypeDoor;
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        Refresh(found, description, true);
        return;
    }
    Append(std::make_shared<CDoor>(m_transport, m_session, m_settings.Number, ++m_highestComponentNumber,
                                   description, id, &m_components));
}

bool CVLDevice::ListDoors() {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* entry = nullptr;
    ListOutcome outcome = FetchList("TessaroService/Doors?sdKey=", "LightComponentOfDoor", document, entry);
    if (outcome == kListFailed) return false;
    MarkStale(kTypeLock);
    MarkStale(kTypeReader);
    MarkStale(kTypeDoor);
    for (; entry; entry = entry->NextSiblingElement("LightComponentOfDoor")) {
        std::string id, description;
        if (!EntryTexts(entry, id, description)) continue;
        Trace("door id=" + id + " name=" + description);
        DiscoverDoor(id, description);
    }
    SweepStale(kTypeLock);
    SweepStale(kTypeReader);
    SweepStale(kTypeDoor);
    FinishList(outcome == kListFound);
    return outcome == kListFound;
}

void CVLDevice::MarkStale(int type) {
    for (const std::shared_ptr<CModule>& c : m_components)
        if (type == -1 || c->Type() == static_cast<unsigned>(type)) c->SetStale(true);
}

void CVLDevice::SweepStale(int type) {
    m_components.erase(std::remove_if(m_components.begin(), m_components.end(),
                                      [type](const std::shared_ptr<CModule>& c) {
                                          return (type == -1 || c->Type() == static_cast<unsigned>(type)) &&
                                                 c->IsStale();
                                      }),
                       m_components.end());
}

bool CVLDevice::CreateFromConfig(const tinyxml2::XMLElement* element, int id) {
    const char* deviceId = element->Attribute("DeviceId");
    int type = 0;
    if (!deviceId || element->QueryIntAttribute("Type", &type) != tinyxml2::XML_SUCCESS) return false;
    // Only a logged-in device hands its connection over; otherwise the next discovery does.
    std::shared_ptr<IHttp> http = m_state == 3 ? m_transport : nullptr;
    std::shared_ptr<ISession> session = m_state == 3 ? m_session : nullptr;
    const std::string name = element->Attribute("Name");
    const int number = m_settings.Number;
    std::shared_ptr<CModule> component;
    switch (type) {
        case kTypeRelay: component = std::make_shared<CRelay>(http, session, number, id, name, deviceId); break;
        case kTypeInput:
        case kTypeRex:
            component = std::make_shared<CInput>(http, session, number, id, name, deviceId, &m_components);
            break;
        case kTypeLock: component = std::make_shared<CLock>(http, session, number, id, name, deviceId); break;
        case kTypeReader:
            component = std::make_shared<CReader>(http, session, number, id, name, deviceId, &m_components);
            break;
        case kTypeDoor:
            component = std::make_shared<CDoor>(http, session, number, id, name, deviceId, &m_components);
            break;
        default: return false;
    }
    if (type == kTypeReader || type == kTypeDoor) {
        bool enable = true;
        if (element->QueryBoolAttribute("EnableEventMeta", &enable) == tinyxml2::XML_SUCCESS)
            component->SetEnableEventMeta(enable);
    }
    Append(component);
    m_highestComponentNumber = std::max(m_highestComponentNumber, id);
    return true;
}

}  // namespace qv
