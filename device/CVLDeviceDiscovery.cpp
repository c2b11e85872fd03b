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
#include "host/HostLink.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/TextCase.h"
#include "service/UrlEncode.h"

namespace qv {

namespace {

// A command answer or a fault in place of a list: the request failed.
bool IsServiceAnswer(const tinyxml2::XMLElement* root) {
    if (!root) return false;
    const std::string name = LowerLocale(root->Name());
    return name == "standardfault" || name == "servicecommandresult";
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

Task<CVLDevice::ListOutcome> CVLDevice::FetchList(std::string path, const char* entryName,
                                                  tinyxml2::XMLDocument& document,
                                                  const tinyxml2::XMLElement*& first,
                                                  const SHttpReply* fetched) {
    first = nullptr;
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) {
        SetError(kConnectionError);
        co_return kListFailed;
    }
    SHttpReply reply;
    if (fetched)
        reply = *fetched;
    else
        reply = co_await Request(transport, GetRequest(path + UrlEncodeValue(SessionKey())));
    const std::string& body = reply.body;
    if (reply.result != 0) {
        // The transfer's own text for the log; its libcurl code is no status code.
        SetError(kConnectionError, TransferErrorText(reply.result));
        co_return kListFailed;
    }
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) {
        SetError(kInvalidDataFormat);
        co_return kListFailed;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (IsServiceAnswer(root)) {
        int code = ParseCommandResult(body);
        SetError(code < 0 ? code : kLastCommandFailed);
        co_return kListFailed;
    }
    first = root ? root->FirstChildElement(entryName) : nullptr;
    co_return first ? kListFound : kListEmpty;
}

void CVLDevice::FinishList(bool found) {
    SetError(found ? kNoError : kInvalidDataFormat);
}

void CVLDevice::NoteList(ListKind kind, ListOutcome outcome) {
    const char* name = kind == kInputList ? "input" : kind == kRelayList ? "relay" : "door";
    if (outcome != kListFailed) {
        m_failedLists &= ~static_cast<unsigned>(kind);
        return;
    }
    m_listFailure = m_errorText + " (" + name + " list)";
    if (m_failedLists & kind) return;  // logged when it first failed; retried quietly
    m_failedLists |= kind;
    Log(50, "Error getting the %s list of device %s - %s; asking again at the next polls", name,
        m_settings.ipAddress.c_str(), m_errorText.c_str());
}

void CVLDevice::RequestListRetry() {
    // The list is asked for beside the polls, not as a job: a server slow to answer it holds
    // none of the device's events. Its reply is read as a job, in order with the others.
    static const struct { ListKind kind; const char* path; } kLists[] = {
        {kInputList, "TessaroService/Inputs?sdKey="},
        {kRelayList, "TessaroService/Relays?sdKey="},
        {kDoorList, "TessaroService/Doors?sdKey="},
    };
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) return;
    for (const auto& list : kLists) {
        if (!(m_failedLists & list.kind)) continue;
        std::weak_ptr<CVLDevice> weak = weak_from_this();
        ListKind kind = list.kind;
        transport->GetAsync(std::string(list.path) + UrlEncodeValue(SessionKey()), "",
                            [weak, kind](const std::string& body, const std::string&, int result) {
                                if (std::shared_ptr<CVLDevice> self = weak.lock())
                                    self->Enqueue(self->RetryListJob(kind, body, result));
                            });
        return;  // one list at a time
    }
}

Task<void> CVLDevice::RetryListJob(ListKind kind, std::string body, int result) {
    SHttpReply reply;
    reply.result = result;
    reply.body = body;
    bool found = false;
    if (kind == kInputList) found = co_await ListInputs(&reply);
    if (kind == kRelayList) found = co_await ListRelays(&reply);
    if (kind == kDoorList) found = co_await ListDoors(&reply);
    if (!found) co_return;
    // The components now read are polled for their states from the next poll on.
    DropStatusGroups();
    NotifyLater();
    WakePlugin();
}

Task<void> CVLDevice::Refresh(std::shared_ptr<CModule> component, std::string name, bool load) {
    if (load && !component->RenamePending()) component->SetName(name);
    if (load) co_await LoadFeatures(component);
    component->SetStale(false);
}

Task<void> CVLDevice::LoadFeatures(std::shared_ptr<CModule> component) {
    if (m_featuresRead) m_featuresRead->insert(component.get());
    std::vector<SServiceRequest> records = component->FeatureRequests();
    for (size_t i = 0; i < records.size(); ++i) {
        std::shared_ptr<IHttp> transport = m_transport;
        if (!transport || !m_session) co_return;
        SHttpReply reply = co_await Request(transport, GetRequest(records[i].Path(SessionKey())));
        if (reply.result != 0) co_return;
        tinyxml2::XMLDocument record(true, tinyxml2::PRESERVE_WHITESPACE);
        if (record.Parse(reply.body.c_str()) != tinyxml2::XML_SUCCESS || !record.RootElement()) co_return;
        if (TraceOn() && records[i].traceName)
            LogText(25, std::string("name=") + records[i].traceName + ",dir=in,xml=" + TraceXml(PrintCompact(record)));
        if (!component->ApplyFeatureRecord(i, record, m_components)) co_return;
    }
}

Task<void> CVLDevice::FeaturesJob(std::shared_ptr<CModule> component) { co_await LoadFeatures(component); }

void CVLDevice::Append(const std::shared_ptr<CModule>& component) {
    m_components.push_back(component);
}

Task<bool> CVLDevice::ListInputs(const SHttpReply* fetched) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* entry = nullptr;
    ListOutcome outcome = co_await FetchList("TessaroService/Inputs?sdKey=", "LightComponentOfInput", document, entry, fetched);
    NoteList(kInputList, outcome);
    if (outcome == kListFailed) co_return false;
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
            co_await Refresh(found, description, true);
        } else {
            std::shared_ptr<CModule> input =
                std::make_shared<CInput>(m_settings.Number, ++m_highestComponentNumber, description, id);
            Append(input);
            co_await LoadFeatures(input);  // a new input reads its features as a found one does
        }
    }
    SweepStale(kTypeInput);
    SweepStale(kTypeRex);
    FinishList(outcome == kListFound);
    co_return outcome == kListFound;
}

Task<bool> CVLDevice::ListRelays(const SHttpReply* fetched) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* entry = nullptr;
    ListOutcome outcome = co_await FetchList("TessaroService/Relays?sdKey=", "LightComponentOfRelay", document, entry, fetched);
    NoteList(kRelayList, outcome);
    if (outcome == kListFailed) co_return false;
    MarkStale(kTypeRelay);
    for (; entry; entry = entry->NextSiblingElement("LightComponentOfRelay")) {
        std::string id, description;
        if (!EntryTexts(entry, id, description)) continue;
        Trace("relay id=" + id + " name=" + description);
        ComponentFinder key;
        key.deviceId = id;
        key.type = kTypeRelay;
        if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
            co_await Refresh(found, description, true);
        } else {
            std::shared_ptr<CModule> relay =
                std::make_shared<CRelay>(m_settings.Number, ++m_highestComponentNumber, description, id);
            Append(relay);
            co_await LoadFeatures(relay);  // a new relay reads its features as a found one does
        }
    }
    SweepStale(kTypeRelay);
    FinishList(outcome == kListFound);
    co_return outcome == kListFound;
}

void CVLDevice::DiscoverPart(const std::string& id, const std::string& description, unsigned type) {
    const char* prefix = type == kTypeLock ? "lock id=" : "reader id=";
    ComponentFinder key;
    key.deviceId = id;
    key.type = static_cast<int>(type);
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        // A found lock or reader keeps the name it has.
        Trace(prefix + std::to_string(found->ID()) + " name=" + found->Name());
        found->SetStale(false);
        return;
    }
    int number = ++m_highestComponentNumber;
    if (type == kTypeLock) {
        std::string name = description + " Lock";
        Trace(prefix + id + " name=" + name);
        Append(std::make_shared<CLock>(m_settings.Number, number, name, id));
    } else {
        std::string name = description + " Reader";
        Trace(prefix + id + " name=" + name);
        Append(std::make_shared<CReader>(m_settings.Number, number, name, id));
    }
}

Task<void> CVLDevice::DiscoverDoor(std::string id, std::string description) {
    DiscoverPart(id, description, kTypeLock);
    DiscoverPart(id, description, kTypeReader);
    ComponentFinder key;
    key.deviceId = id;
    key.type = kTypeDoor;
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        co_await Refresh(found, description, true);
        co_return;
    }
    std::shared_ptr<CModule> door =
        std::make_shared<CDoor>(m_settings.Number, ++m_highestComponentNumber, description, id);
    Append(door);
    co_await LoadFeatures(door);  // a new door reads its contacts and unlock time at once
}

Task<bool> CVLDevice::ListDoors(const SHttpReply* fetched) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* entry = nullptr;
    ListOutcome outcome = co_await FetchList("TessaroService/Doors?sdKey=", "LightComponentOfDoor", document, entry, fetched);
    NoteList(kDoorList, outcome);
    if (outcome == kListFailed) co_return false;
    MarkStale(kTypeLock);
    MarkStale(kTypeReader);
    MarkStale(kTypeDoor);
    for (; entry; entry = entry->NextSiblingElement("LightComponentOfDoor")) {
        std::string id, description;
        if (!EntryTexts(entry, id, description)) continue;
        Trace("door id=" + id + " name=" + description);
        co_await DiscoverDoor(id, description);
    }
    SweepStale(kTypeLock);
    SweepStale(kTypeReader);
    SweepStale(kTypeDoor);
    FinishList(outcome == kListFound);
    co_return outcome == kListFound;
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
    const std::string name = element->Attribute("Name");
    const int number = m_settings.Number;
    std::shared_ptr<CModule> component;
    switch (type) {
        case kTypeRelay: component = std::make_shared<CRelay>(number, id, name, deviceId); break;
        case kTypeInput:
        case kTypeRex:
            component = std::make_shared<CInput>(number, id, name, deviceId);
            break;
        case kTypeLock: component = std::make_shared<CLock>(number, id, name, deviceId); break;
        case kTypeReader:
            component = std::make_shared<CReader>(number, id, name, deviceId);
            break;
        case kTypeDoor:
            component = std::make_shared<CDoor>(number, id, name, deviceId);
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
    // A door made while logged in reads its contacts and unlock time at once, as discovery's do.
    if (type == kTypeDoor && m_state == kConnected) Enqueue(FeaturesJob(component));
    return true;
}

}  // namespace qv
