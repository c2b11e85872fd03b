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
#include "components/EventCodes.h"
#include "device/CLaneWork.h"
#include "device/CReadAhead.h"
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
    // A reply without a root element is no answer; FetchList then reads it as an empty list.
    if (!root) return false;
    const std::string name = LowerLocale(root->Name());
    return name == "standardfault" || name == "servicecommandresult";
}

// The ID and Description texts of one list entry; false when either is missing.
bool EntryTexts(const tinyxml2::XMLElement* entry, std::string& id, std::string& description) {
    // Callers skip an entry that gives false; id and description are then left as they were.
    const char* idText = ElementText(entry->FirstChildElement("ID"));
    const char* descriptionText = ElementText(entry->FirstChildElement("Description"));
    if (!idText || !descriptionText) return false;
    id = idText;
    description = descriptionText;
    return true;
}

void TraceLine(const std::string& line) {
    if (TraceOn()) LogText(25, line);
}

}  // namespace

// The three lists, in the order a discovery reads them.
struct CVLDevice::SListTable {
    // Also used as a bit in m_failedLists, and it selects the special handling of doors.
    ListKind kind;
    const char* path;       // the request, before the session key
    const char* entryName;  // the list's entry elements
    const char* word;       // in the trace and failure lines
    // The first is also the type ReconcileEntry gives to a new component of the input and relay
    // lists.
    unsigned types[3];      // the kinds marked and swept, in this order
    size_t typeCount;
    unsigned reread;        // the RereadKind bit of the list
};

// The table is static, so pointers and references into it stay good while a coroutine is
// suspended.
const CVLDevice::SListTable* CVLDevice::Lists() {
    static const SListTable kLists[] = {
        {kInputList, "TessaroService/Inputs?sdKey=", "LightComponentOfInput", "input",
         {kTypeInput, kTypeRex, 0}, 2, kRereadInputs},
        {kRelayList, "TessaroService/Relays?sdKey=", "LightComponentOfRelay", "relay",
         {kTypeRelay, 0, 0}, 1, kRereadRelays},
        {kDoorList, "TessaroService/Doors?sdKey=", "LightComponentOfDoor", "door",
         {kTypeLock, kTypeReader, kTypeDoor}, 3, kRereadDoors},
    };
    return kLists;
}

const CVLDevice::SListTable& CVLDevice::ListOf(unsigned kind) {
    for (size_t i = 0; i < kListCount; ++i)
        if (Lists()[i].kind == kind) return Lists()[i];
    // A kind that is not in the table gets the input list, so the reference is always valid.
    return Lists()[0];
}

std::string CVLDevice::SessionKey() const {
    return m_session ? m_session->GetSessionKey() : std::string();
}

Task<bool> CVLDevice::DiscoverAll() {
    const bool found = co_await ReadLists(kRereadInputs | kRereadRelays | kRereadDoors);
    co_return found;
}

// True when at least one of the lists asked for had entries. A failed or empty list does not stop
// the others from being applied.
Task<bool> CVLDevice::ReadLists(unsigned kinds) {
    // The lists go out together, then the settings records of every component they name,
    // a window at a time; both are applied one after the other in the order of the lists.
    CReadAhead reads(m_transport, m_readWindow);
    std::vector<const SListTable*> lists;
    for (size_t i = 0; i < kListCount; ++i)
        if (kinds & Lists()[i].reread) lists.push_back(&Lists()[i]);
    // Encoded once, before the first wait, so the paths taken below are the same text as the paths
    // asked for, even if the session changes in between.
    const std::string key = UrlEncodeValue(SessionKey());
    for (const SListTable* list : lists) reads.Ask(list->path + key);
    std::vector<SHttpReply> replies;
    // Filled in the order of lists, so replies[i] belongs to lists[i] in both loops below.
    for (const SListTable* list : lists) {
        SHttpReply reply = co_await reads.Take(list->path + key);
        replies.push_back(std::move(reply));
    }
    // Planned for all the lists before one of them is applied, so the records of a later list are
    // already asked for while an earlier one is being read in.
    for (size_t i = 0; i < lists.size(); ++i) PlanRecords(*lists[i], replies[i], reads);
    bool found = false;
    for (size_t i = 0; i < lists.size(); ++i) {
        // Awaited on its own line: written as "found || co_await ...", the lists after the first
        // one found would never be read.
        const bool listed = co_await ReadList(*lists[i], &replies[i], &reads);
        found = found || listed;
    }
    co_return found;
}

// Parses the reply just to learn which records will be wanted. It sets no error and changes no
// listed component: a reply it cannot use is left for FetchList, which parses it again and reports
// the failure.
void CVLDevice::PlanRecords(const SListTable& list, const SHttpReply& reply, CReadAhead& reads) {
    if (reply.result != 0) return;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(reply.body.c_str(), reply.body.size()) != tinyxml2::XML_SUCCESS) return;
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (!root || IsServiceAnswer(root)) return;
    // Passed to Path as it is, the way LoadFeatures does, so both build the same path for a record
    // while the session stays the same.
    const std::string key = SessionKey();
    for (const tinyxml2::XMLElement* entry = root->FirstChildElement(list.entryName); entry;
         entry = entry->NextSiblingElement(list.entryName)) {
        std::string id, description;
        if (!EntryTexts(entry, id, description)) continue;
        // The component the entry will be read into: the one listed now, or a new one.
        const unsigned type = list.kind == kDoorList ? static_cast<unsigned>(kTypeDoor) : list.types[0];
        std::shared_ptr<CModule> component = FindListed(list, id);
        // This one is a throwaway with number 0: it is asked for its record paths and dropped. It
        // is not appended and uses up no component number; ReconcileEntry makes the real one
        // later.
        if (!component) component = MakeComponent(type, 0, description, id);
        if (!component) continue;
        for (const SServiceRequest& record : component->FeatureRequests()) reads.Ask(record.Path(key));
    }
}

// Matches on DeviceId and on the types of the list, so an entry of the input list finds a
// component of type kTypeInput or kTypeRex. Null when nothing matches.
std::shared_ptr<CModule> CVLDevice::FindListed(const SListTable& list, const std::string& id) const {
    // Doors: the door itself (its lock and reader read no records).
    for (const std::shared_ptr<CModule>& c : m_components) {
        if (c->DeviceId() != id) continue;
        if (list.kind == kDoorList) {
            if (c->Type() == kTypeDoor) return c;
            // A lock and a reader carry the DeviceId of their door, so a match of another type is
            // passed over and the search goes on.
            continue;
        }
        for (size_t i = 0; i < list.typeCount; ++i)
            if (c->Type() == list.types[i]) return c;
    }
    return nullptr;
}

// Fills document and points first at its first entry. The entry belongs to document, so the caller
// has to keep document alive while it walks the list. With fetched set, no request is sent.
Task<CVLDevice::ListOutcome> CVLDevice::FetchList(const SListTable& list, tinyxml2::XMLDocument& document,
                                                  const tinyxml2::XMLElement*& first, const SHttpReply* fetched) {
    first = nullptr;
    // A reference of its own keeps the transport alive across the wait, even if the device lets go
    // of m_transport meanwhile.
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) {
        SetError(kConnectionError);
        co_return kListFailed;
    }
    SHttpReply reply;
    if (fetched)
        reply = *fetched;
    else
        reply = co_await Request(transport, GetRequest(list.path + UrlEncodeValue(SessionKey())));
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
    // Tested before looking for entries: a fault has none, so it would pass for an empty list and
    // ReadList would sweep out the components of that list.
    if (IsServiceAnswer(root)) {
        int code = ParseCommandResult(body);
        // A negative code is kept. Zero or a positive code is still a failure here, since no list
        // came, and is set as kLastCommandFailed.
        SetError(code < 0 ? code : kLastCommandFailed);
        if (code == kInvalidOperatorSession) SessionLost();
        co_return kListFailed;
    }
    // A well-formed list without entries is kListEmpty, not a failure, so ReadList goes on to
    // remove the components it no longer names.
    first = root ? root->FirstChildElement(list.entryName) : nullptr;
    co_return first ? kListFound : kListEmpty;
}

// An empty list leaves kInvalidDataFormat as the error although it was applied; LoginJob falls
// back on the same text when no list failed.
void CVLDevice::FinishList(bool found) {
    SetError(found ? kNoError : kInvalidDataFormat);
}

void CVLDevice::NoteList(ListKind kind, ListOutcome outcome) {
    const char* name = ListOf(kind).word;
    if (outcome != kListFailed) {
        // An empty list clears the bit too: the service did answer, so there is nothing to retry.
        m_failedLists &= ~static_cast<unsigned>(kind);
        return;
    }
    // Relies on FetchList having just set m_errorText. LoginJob logs this text, for example an
    // error followed by "(door list)".
    m_listFailure = m_errorText + " (" + name + " list)";
    if (m_failedLists & kind) return;  // logged when it first failed; retried quietly
    m_failedLists |= kind;
    Log(50, "Error getting the %s list of device %s - %s; asking again at the next polls", name,
        m_settings.ipAddress.c_str(), m_errorText.c_str());
}

void CVLDevice::RequestListRetry() {
    // The list is asked for beside the polls, not in the lane: a server slow to answer it
    // holds none of the device's events. Its reply is read in the lane, in order.
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) return;
    // Takes the first failed list in table order. Its bit stays set until NoteList sees a good
    // reply, so while it keeps failing, the failed lists after it wait.
    for (size_t i = 0; i < kListCount; ++i) {
        const SListTable& list = Lists()[i];
        if (!(m_failedLists & list.kind)) continue;
        std::weak_ptr<CVLDevice> weak = weak_from_this();
        ListKind kind = list.kind;
        // Remembered with the request, so a reply that arrives after m_connection has moved on is
        // dropped and not read into the new connection's components.
        const unsigned connection = m_connection;
        transport->GetAsync(std::string(list.path) + UrlEncodeValue(SessionKey()), "",
                            [weak, kind, connection](const std::string& body, const std::string&, int result) {
                                std::shared_ptr<CVLDevice> self = weak.lock();
                                if (!self || connection != self->m_connection) return;
                                // Copied because the lane runs the job later, when the callback's
                                // body may be gone; RetryList takes the copy by value and keeps it
                                // in its own frame.
                                SHttpReply reply;
                                reply.result = result;
                                reply.body = body;
                                self->PushLane(std::make_unique<CLaneWork>(self->RetryList(kind, reply)));
                            });
        return;  // one list at a time
    }
}

Task<void> CVLDevice::RetryList(ListKind kind, SHttpReply reply) {
    // No read-ahead here, so LoadFeatures requests each record itself, one after the other.
    const bool found = co_await ReadList(ListOf(kind), &reply, nullptr);
    if (!found) co_return;
    // The components now read are polled for their states from the next poll on.
    DropStatusGroups();
    NotifyLater();
    WakePlugin();
}

// Marks the components of the list's types stale, lets each entry clear the mark of its own, then
// removes those still marked. With inputs 1 and 2 known and a list naming 2 and 3, input 2 is
// refreshed, 3 is added and 1 is removed.
Task<bool> CVLDevice::ReadList(const SListTable& list, const SHttpReply* fetched, CReadAhead* reads) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    const tinyxml2::XMLElement* entry = nullptr;
    ListOutcome outcome = co_await FetchList(list, document, entry, fetched);
    NoteList(list.kind, outcome);
    // Leaves before anything is marked, so a failed request removes no component.
    if (outcome == kListFailed) co_return false;
    for (size_t i = 0; i < list.typeCount; ++i) MarkStale(static_cast<int>(list.types[i]));
    for (; entry; entry = entry->NextSiblingElement(list.entryName)) {
        std::string id, description;
        // A component whose entry lacks a text is not refreshed here, so it keeps its mark and
        // goes with the sweep.
        if (!EntryTexts(entry, id, description)) continue;
        TraceLine(std::string(list.word) + " id=" + id + " name=" + description);
        co_await ReconcileEntry(list, id, description, reads);
    }
    for (size_t i = 0; i < list.typeCount; ++i) SweepStale(static_cast<int>(list.types[i]));
    FinishList(outcome == kListFound);
    co_return outcome == kListFound;
}

// The texts are taken by value: the coroutine then owns them for as long as its reads take.
Task<void> CVLDevice::ReconcileEntry(const SListTable& list, std::string id, std::string description,
                                     CReadAhead* reads) {
    if (list.kind == kDoorList) {
        co_await DiscoverDoor(id, description, reads);
        co_return;
    }
    // The first component of the list's kinds with that DeviceId.
    if (std::shared_ptr<CModule> found = FindListed(list, id)) {
        co_await Refresh(found, description, reads);
        co_return;
    }
    std::shared_ptr<CModule> made = MakeComponent(list.types[0], ++m_highestComponentNumber, description, id);
    // Appended before its features are read, so it stays in the list even when a record cannot be
    // read.
    Append(made);
    co_await LoadFeatures(made, reads);  // a new one reads its features as a found one does
}

Task<void> CVLDevice::Refresh(std::shared_ptr<CModule> component, std::string name, CReadAhead* reads) {
    // A rename still to be sent wins over the service's older name; SendPendingRenames sends the
    // component's own name after a login.
    if (!component->RenamePending()) component->SetName(name);
    NoteChange();
    co_await LoadFeatures(component, reads);
    // Cleared even when LoadFeatures gave up early: being named in the list is what keeps a
    // component, not its records.
    component->SetStale(false);
}

// Reads the component's records in order and stops at the first that fails or when the component
// wants no more. What earlier records set is kept.
Task<void> CVLDevice::LoadFeatures(std::shared_ptr<CModule> component, CReadAhead* reads) {
    // Filled during Reread, so the rows it covers do not cause a second read of the same features.
    if (m_collectFeatures) m_rereadFeatures.insert(component.get());
    std::vector<SServiceRequest> records = component->FeatureRequests();
    for (size_t i = 0; i < records.size(); ++i) {
        std::shared_ptr<IHttp> transport = m_transport;
        // Checked again for each record, because the session or the transport can go away during
        // the wait for the one before.
        if (!transport || !m_session) co_return;
        const std::string path = records[i].Path(SessionKey());
        SHttpReply reply;
        if (reads) {
            reply = co_await reads->Take(path);
        } else {
            reply = co_await Request(transport, GetRequest(path));
        }
        if (reply.result != 0) co_return;
        if (IsSessionFault(reply.body)) {
            SessionLost();
            co_return;
        }
        tinyxml2::XMLDocument record(true, tinyxml2::PRESERVE_WHITESPACE);
        if (record.Parse(reply.body.c_str()) != tinyxml2::XML_SUCCESS || !record.RootElement()) co_return;
        if (TraceOn() && records[i].traceName)
            LogText(25, std::string("name=") + records[i].traceName + ",dir=in,xml=" + TraceXml(PrintCompact(record)));
        // The index tells the component which of its requests the record answers, so records must
        // be applied under the position they have in FeatureRequests.
        const bool more = component->ApplyFeatureRecord(i, record, m_components);
        ListOrClaimsChanged();  // a door's record claims its contacts
        if (!more) co_return;
    }
}

void CVLDevice::Append(const std::shared_ptr<CModule>& component) {
    m_components.push_back(component);
    ListOrClaimsChanged();
}

// Makes the object without adding it to m_components. An unknown type gives null, which matters
// for CreateFromConfig, where the type comes from the element.
std::shared_ptr<CModule> CVLDevice::MakeComponent(unsigned type, int number, const std::string& name,
                                                  const std::string& deviceId) {
    const int device = m_settings.Number;
    switch (type) {
        case kTypeRelay: return std::make_shared<CRelay>(device, number, name, deviceId);
        case kTypeInput:
        case kTypeRex: return std::make_shared<CInput>(device, number, name, deviceId);
        case kTypeLock: return std::make_shared<CLock>(device, number, name, deviceId);
        case kTypeReader: return std::make_shared<CReader>(device, number, name, deviceId);
        case kTypeDoor: return std::make_shared<CDoor>(device, number, name, deviceId);
        default: return nullptr;
    }
}

// Finds or makes the lock or reader of a door. Both use the door's DeviceId, so the type has to be
// part of the search key.
void CVLDevice::DiscoverPart(const std::string& id, const std::string& description, unsigned type) {
    const char* prefix = type == kTypeLock ? "lock id=" : "reader id=";
    ComponentFinder key;
    key.deviceId = id;
    key.type = static_cast<int>(type);
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        // A found lock or reader keeps the name it has.
        TraceLine(prefix + std::to_string(found->ID()) + " name=" + found->Name());
        // Without this, the sweep at the end of the door list would remove a part that is still
        // there.
        found->SetStale(false);
        return;
    }
    // A door "Front" gets the parts "Front Lock" and "Front Reader".
    std::string name = description + (type == kTypeLock ? " Lock" : " Reader");
    TraceLine(prefix + id + " name=" + name);
    Append(MakeComponent(type, ++m_highestComponentNumber, name, id));
}

// One entry of the door list stands for three components. With 10 as the highest number so far, a
// new door makes lock 11, reader 12 and door 13.
Task<void> CVLDevice::DiscoverDoor(std::string id, std::string description, CReadAhead* reads) {
    DiscoverPart(id, description, kTypeLock);
    DiscoverPart(id, description, kTypeReader);
    ComponentFinder key;
    key.deviceId = id;
    key.type = kTypeDoor;
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        co_await Refresh(found, description, reads);
        co_return;
    }
    std::shared_ptr<CModule> door = MakeComponent(kTypeDoor, ++m_highestComponentNumber, description, id);
    Append(door);
    co_await LoadFeatures(door, reads);  // a new door reads its contacts and unlock time at once
}

Task<void> CVLDevice::Reread(unsigned kinds) {
    // Features read now are not read again for the rows this re-read covers.
    m_rereadFeatures.clear();
    // On just while the lists are read, so m_rereadFeatures holds the components of this re-read
    // and no others.
    m_collectFeatures = true;
    bool found = false;
    if (kinds & kRereadFull) {
        DropStatusGroups();
        // A full re-read takes in the three lists, whichever bits came with it.
        kinds |= kRereadInputs | kRereadRelays | kRereadDoors;
    }
    found = co_await ReadLists(kinds);
    m_collectFeatures = false;
    if (found) NotifyLater();
}

// Turns the bits of m_failedLists into re-read bits: with the relay and door lists failed, the
// result is kRereadRelays | kRereadDoors.
unsigned CVLDevice::ListBitsFailed() const {
    unsigned bits = 0;
    for (size_t i = 0; i < kListCount; ++i)
        if (m_failedLists & Lists()[i].kind) bits |= Lists()[i].reread;
    return bits;
}

// A row with another code gives 0, which means no list has to be read again.
unsigned CVLDevice::RereadKindsOf(const DataRow& row) {
    const std::string& code = RowValue(row, "ENUM");
    if (IsOneOf(code, kCodesSiteChanged)) return kRereadFull | kRereadInputs | kRereadRelays | kRereadDoors;
    if (code == kCodeInputChanged) return kRereadInputs;
    if (code == kCodeRelayChanged) return kRereadRelays;
    if (code == kCodeDoorChanged) return kRereadDoors;
    return 0;
}

// Type -1 marks components of every type. SweepStale takes the same values, and ReadList calls
// both with the same types.
void CVLDevice::MarkStale(int type) {
    NoteChange();
    for (const std::shared_ptr<CModule>& c : m_components)
        if (type == -1 || c->Type() == static_cast<unsigned>(type)) c->SetStale(true);
}

void CVLDevice::SweepStale(int type) {
    ListOrClaimsChanged();
    // Drops the device's reference; a coroutine that still holds the component keeps the object
    // alive until it ends.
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
    // A negative type is refused before the cast to unsigned below.
    if (!deviceId || element->QueryIntAttribute("Type", &type) != tinyxml2::XML_SUCCESS || type < 0) return false;
    std::shared_ptr<CModule> component = MakeComponent(static_cast<unsigned>(type), id, element->Attribute("Name"),
                                                       deviceId);
    if (!component) return false;
    if (type == kTypeReader || type == kTypeDoor) {
        bool enable = true;
        // Without a readable attribute the component keeps the setting it was made with.
        if (element->QueryBoolAttribute("EnableEventMeta", &enable) == tinyxml2::XML_SUCCESS)
            component->SetEnableEventMeta(enable);
    }
    Append(component);
    // Keeps later discoveries clear of configured numbers: with 5 as the highest, id 9 makes the
    // next new component 10, while id 3 leaves the next at 6.
    m_highestComponentNumber = std::max(m_highestComponentNumber, id);
    // A door made while logged in reads its contacts and unlock time at once, as discovery's do.
    if (type == kTypeDoor && m_state == kConnected)
        PushLane(std::make_unique<CLaneWork>(LoadFeatures(component, nullptr)));
    return true;
}

}  // namespace qv
