// The site of one device and its reading from the server. Thread: service thread only.
#include "device/CSiteReader.h"

#include <algorithm>
#include <vector>

#include <tinyxml2.h>

#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "components/EventCodes.h"
#include "device/CConnection.h"
#include "device/CLaneWork.h"
#include "device/CReadAhead.h"
#include "device/IDeviceContext.h"
#include "host/CHeapTrim.h"
#include "host/HostLink.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/TextCase.h"
#include "service/UrlEncode.h"
#include "service/ReplyLimits.h"
#include "service/TransferFailure.h"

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

void TraceLine(const std::string& line) {
    if (TraceOn()) LogText(25, line);
}

}  // namespace

// The three lists, in the order a discovery reads them.
struct CSiteReader::SListTable {
    unsigned kind;          // ListKind
    const char* path;       // the request, before the session key
    const char* entryName;  // the list's entry elements
    const char* word;       // in the trace and failure lines
    unsigned types[3];      // the kinds marked and swept, in this order
    size_t typeCount;
    unsigned reread;        // the RereadKind bit of the list
};

// One list entry: the component's DeviceId and its description.
struct CSiteReader::SListEntry {
    std::string id;
    std::string description;
};

// A list reply as read from its text: how it ended and, for a list, its entries.
struct CSiteReader::SSiteList {
    enum Outcome { kTransferFailed, kMalformed, kServiceAnswer, kNoEntries, kEntries };
    Outcome outcome = kTransferFailed;
    std::string failure;  // the transfer's failure text
    int answerCode = 0;   // the result code of a command answer or fault
    std::vector<SListEntry> entries;
};

const CSiteReader::SListTable* CSiteReader::Lists() {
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

const size_t kListCount = 3;

const CSiteReader::SListTable& CSiteReader::ListOf(unsigned kind) {
    for (size_t i = 0; i < kListCount; ++i)
        if (Lists()[i].kind == kind) return Lists()[i];
    return Lists()[0];
}

CSiteReader::CSiteReader(IDeviceContext& device)
    : m_device(device), m_rereads([this](unsigned kinds) { return Reread(kinds); }) {}

std::shared_ptr<CModule> CSiteReader::Find(int hostId) const {
    ComponentFinder key;
    key.id = hostId;
    return FindComponent(m_components, key);
}

void CSiteReader::ResetStates() {
    for (const std::shared_ptr<CModule>& component : m_components) component->SetState(0);
}

Task<bool> CSiteReader::ReadAll(CConnection& link) {
    link.Lists().failure.clear();
    const bool found = co_await ReadLists(link, kRereadInputs | kRereadRelays | kRereadDoors);
    co_return found;
}

Task<bool> CSiteReader::ReadLists(CConnection& link, unsigned kinds) {
    // The lists go out together, then the settings records of every component they name,
    // a window at a time; both are applied one after the other in the order of the lists.
    CReadAhead reads(link.Transport(), m_readWindow);
    std::vector<const SListTable*> lists;
    for (size_t i = 0; i < kListCount; ++i)
        if (kinds & Lists()[i].reread) lists.push_back(&Lists()[i]);
    const std::string key = UrlEncodeValue(link.SessionKey());
    for (const SListTable* list : lists) reads.Ask(list->path + key, kListReplyBytes);
    // Each reply is read into its entries as it is taken: neither its text nor its tree is
    // kept while the site is read.
    std::vector<SSiteList> replies;
    for (const SListTable* list : lists) {
        SHttpReply reply = co_await reads.Take(list->path + key, kListReplyBytes);
        replies.push_back(ReadSiteList(*list, reply));
    }
    const std::string sessionKey = link.SessionKey();
    for (size_t i = 0; i < lists.size(); ++i) PlanRecords(*lists[i], sessionKey, replies[i], reads);
    bool found = false;
    for (size_t i = 0; i < lists.size(); ++i) {
        const bool listed = co_await ReadList(link, *lists[i], std::move(replies[i]), &reads);
        found = found || listed;
    }
    co_return found;
}

CSiteReader::SSiteList CSiteReader::ReadSiteList(const SListTable& list, const SHttpReply& reply) {
    SSiteList out;
    if (reply.result != 0) {
        // The transfer's own text for the log; its libcurl code is no status code.
        out.outcome = SSiteList::kTransferFailed;
        out.failure = TransferFailureText(reply);
        return out;
    }
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(reply.body.c_str(), reply.body.size()) != tinyxml2::XML_SUCCESS) {
        out.outcome = SSiteList::kMalformed;
        return out;
    }
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (IsServiceAnswer(root)) {
        out.outcome = SSiteList::kServiceAnswer;
        out.answerCode = ParseCommandResult(document);
        return out;
    }
    const tinyxml2::XMLElement* first = root ? root->FirstChildElement(list.entryName) : nullptr;
    out.outcome = first ? SSiteList::kEntries : SSiteList::kNoEntries;
    for (const tinyxml2::XMLElement* entry = first; entry; entry = entry->NextSiblingElement(list.entryName)) {
        SListEntry texts;
        if (EntryTexts(entry, texts.id, texts.description)) out.entries.push_back(std::move(texts));
    }
    return out;
}

void CSiteReader::PlanRecords(const SListTable& list, const std::string& key, const SSiteList& reply,
                              CReadAhead& reads) {
    for (const SListEntry& entry : reply.entries) {
        // The component the entry will be read into: the one listed now, or a new one.
        const unsigned type = list.kind == kDoorList ? static_cast<unsigned>(kTypeDoor) : list.types[0];
        std::shared_ptr<CModule> component = FindListed(list, entry.id);
        if (!component) component = MakeComponent(type, 0, entry.description, entry.id);
        if (!component) continue;
        for (const SServiceRequest& record : component->FeatureRequests()) reads.Ask(record.Path(key), kRecordReplyBytes);
    }
}

std::shared_ptr<CModule> CSiteReader::FindListed(const SListTable& list, const std::string& id) const {
    // Doors: the door itself (its lock and reader read no records).
    for (const std::shared_ptr<CModule>& c : m_components) {
        if (c->DeviceId() != id) continue;
        if (list.kind == kDoorList) {
            if (c->Type() == kTypeDoor) return c;
            continue;
        }
        for (size_t i = 0; i < list.typeCount; ++i)
            if (c->Type() == list.types[i]) return c;
    }
    return nullptr;
}

CSiteReader::ListOutcome CSiteReader::Judge(const SSiteList& reply) {
    switch (reply.outcome) {
    case SSiteList::kTransferFailed:
        m_device.SetDeviceError(kConnectionError, reply.failure);
        return kListFailed;
    case SSiteList::kMalformed:
        m_device.SetDeviceError(kInvalidDataFormat);
        return kListFailed;
    case SSiteList::kServiceAnswer: {
        const int status = reply.answerCode < 0 ? reply.answerCode : kLastCommandFailed;
        m_device.SetDeviceError(status);
        if (reply.answerCode == kInvalidOperatorSession) m_device.SessionLost();
        return kListFailed;
    }
    case SSiteList::kNoEntries:
        return kListEmpty;
    case SSiteList::kEntries:
        break;
    }
    return kListFound;
}

void CSiteReader::NoteList(SListsRead& lists, unsigned kind, ListOutcome outcome) {
    const char* name = ListOf(kind).word;
    if (outcome != kListFailed) {
        lists.failed &= ~kind;
        return;
    }
    lists.failure = m_device.DeviceErrorText() + " (" + name + " list)";
    if (lists.failed & kind) return;  // logged when it first failed; retried quietly
    lists.failed |= kind;
    Log(50, "Error getting the %s list of device %s - %s; asking again at the next polls", name,
        m_device.Label().c_str(), m_device.DeviceErrorText().c_str());
}

void CSiteReader::RetryFailedList(CConnection& link) {
    // The list is asked for beside the polls, not in the lane: a server slow to answer it
    // holds none of the device's events. Its reply is read in the lane, in order.
    std::shared_ptr<IHttp> transport = link.Transport();
    if (!transport) return;
    for (size_t i = 0; i < kListCount; ++i) {
        const SListTable& list = Lists()[i];
        if (!(link.Lists().failed & list.kind)) continue;
        const unsigned kind = list.kind;
        CSiteReader* self = this;
        const IHttp* http = transport.get();  // runs the handler: it tells the transfer's detail
        transport->GetAsync(std::string(list.path) + UrlEncodeValue(link.SessionKey()), "",
                            m_device.Bind(link, [self, kind, http](CConnection& current, std::string& body,
                                                                   const std::string&, int result) {
                                if (current.Retired()) return;
                                SHttpReply reply;
                                FillReply(reply, *http, body, result);
                                self->m_device.PushLane(std::make_unique<CLaneWork>(
                                    self->RetryList(current, kind, ReadSiteList(ListOf(kind), reply))));
                            }),
                            kListReplyBytes);
        return;  // one list at a time
    }
}

Task<void> CSiteReader::RetryList(CConnection& link, unsigned kind, SSiteList reply) {
    const bool found = co_await ReadList(link, ListOf(kind), std::move(reply), nullptr);
    if (!found) co_return;
    // The components now read are polled for their states from the next poll on.
    link.Poller().DropGroups();
    m_device.NotifyLater();
    WakePlugin();
}

Task<bool> CSiteReader::ReadList(CConnection& link, const SListTable& list, SSiteList reply, CReadAhead* reads) {
    const ListOutcome outcome = Judge(reply);
    NoteList(link.Lists(), list.kind, outcome);
    if (outcome == kListFailed) co_return false;
    for (size_t i = 0; i < list.typeCount; ++i) MarkStale(static_cast<int>(list.types[i]));
    for (SListEntry& entry : reply.entries) {
        TraceLine(std::string(list.word) + " id=" + entry.id + " name=" + entry.description);
        co_await ReconcileEntry(link, list, std::move(entry.id), std::move(entry.description), reads);
    }
    for (size_t i = 0; i < list.typeCount; ++i) SweepStale(static_cast<int>(list.types[i]));
    const int code = outcome == kListFound ? kNoError : kInvalidDataFormat;
    m_device.SetDeviceError(code);
    co_return outcome == kListFound;
}

Task<void> CSiteReader::ReconcileEntry(CConnection& link, const SListTable& list, std::string id,
                                       std::string description, CReadAhead* reads) {
    if (list.kind == kDoorList) {
        co_await DiscoverDoor(link, id, description, reads);
        co_return;
    }
    // The first component of the list's kinds with that DeviceId.
    if (std::shared_ptr<CModule> found = FindListed(list, id)) {
        co_await Refresh(link, found, description, reads);
        co_return;
    }
    std::shared_ptr<CModule> made = MakeComponent(list.types[0], ++m_highestNumber, description, id);
    Append(made);
    co_await LoadFeatures(link, made, reads);  // a new one reads its features as a found one does
}

Task<void> CSiteReader::Refresh(CConnection& link, std::shared_ptr<CModule> component, std::string name,
                                CReadAhead* reads) {
    if (!component->RenamePending()) component->SetName(name);
    ++m_generation;
    co_await LoadFeatures(link, component, reads);
    component->SetStale(false);
}

Task<void> CSiteReader::LoadFeatures(CConnection& link, std::shared_ptr<CModule> component, CReadAhead* reads) {
    if (m_rereads.Running()) m_rereadFeatures.insert(component.get());  // read by this re-read
    std::vector<SServiceRequest> records = component->FeatureRequests();
    for (size_t i = 0; i < records.size(); ++i) {
        std::shared_ptr<IHttp> transport = link.Transport();
        if (!transport || !link.Session()) co_return;
        const std::string path = records[i].Path(link.SessionKey());
        SHttpReply reply;
        if (reads) {
            reply = co_await reads->Take(path, kRecordReplyBytes);
        } else {
            reply = co_await Request(transport, GetRequest(path, kRecordReplyBytes));
        }
        if (reply.result != 0) co_return;
        if (IsSessionFault(reply.body)) {
            m_device.SessionLost();
            co_return;
        }
        tinyxml2::XMLDocument record(true, tinyxml2::PRESERVE_WHITESPACE);
        if (record.Parse(reply.body.c_str()) != tinyxml2::XML_SUCCESS || !record.RootElement()) co_return;
        if (TraceOn() && records[i].traceName)
            LogText(25, std::string("name=") + records[i].traceName + ",dir=in,xml=" + TraceXml(PrintCompact(record)));
        const bool more = component->ApplyFeatureRecord(i, record, m_components);
        ++m_generation;  // a door's record claims its contacts
        if (!more) co_return;
    }
}

bool CSiteReader::IsSessionFault(const std::string& body) {
    // Cheap first: the fault names come from the service's fault table.
    if (body.find("VOREDERAVED_NOT_LOGIN") == std::string::npos &&
        body.find("VOREDERAVED_UNKNOWN_WEB_SDK_ID") == std::string::npos)
        return false;
    return ParseCommandResult(body) == kInvalidOperatorSession;
}

void CSiteReader::Append(const std::shared_ptr<CModule>& component) {
    m_components.push_back(component);
    ++m_generation;
}

std::shared_ptr<CModule> CSiteReader::MakeComponent(unsigned type, int number, const std::string& name,
                                                    const std::string& deviceId) const {
    const int device = m_device.Settings().Number;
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

void CSiteReader::DiscoverPart(const std::string& id, const std::string& description, unsigned type) {
    const char* prefix = type == kTypeLock ? "lock id=" : "reader id=";
    ComponentFinder key;
    key.deviceId = id;
    key.type = static_cast<int>(type);
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        // A found lock or reader keeps the name it has.
        TraceLine(prefix + std::to_string(found->ID()) + " name=" + found->Name());
        found->SetStale(false);
        return;
    }
    std::string name = description + (type == kTypeLock ? " Lock" : " Reader");
    TraceLine(prefix + id + " name=" + name);
    Append(MakeComponent(type, ++m_highestNumber, name, id));
}

Task<void> CSiteReader::DiscoverDoor(CConnection& link, std::string id, std::string description,
                                     CReadAhead* reads) {
    DiscoverPart(id, description, kTypeLock);
    DiscoverPart(id, description, kTypeReader);
    ComponentFinder key;
    key.deviceId = id;
    key.type = kTypeDoor;
    if (std::shared_ptr<CModule> found = FindComponent(m_components, key)) {
        co_await Refresh(link, found, description, reads);
        co_return;
    }
    std::shared_ptr<CModule> door = MakeComponent(kTypeDoor, ++m_highestNumber, description, id);
    Append(door);
    co_await LoadFeatures(link, door, reads);  // a new door reads its contacts and unlock time at once
}

Task<void> CSiteReader::Reread(unsigned kinds) {
    CConnection* link = m_device.Link();
    if (!link) co_return;
    // Features read now are not read again for the rows this re-read covers.
    m_rereadFeatures.clear();
    if (kinds & kRereadFull) {
        link->Poller().DropGroups();
        kinds |= kRereadInputs | kRereadRelays | kRereadDoors;
    }
    const bool found = co_await ReadLists(*link, kinds);
    TrimFreedMemory();  // the lists and records read are freed: their pages go back
    if (found) m_device.NotifyLater();
}

unsigned CSiteReader::RereadBitsOf(const SListsRead& lists) {
    unsigned bits = 0;
    for (size_t i = 0; i < kListCount; ++i)
        if (lists.failed & Lists()[i].kind) bits |= Lists()[i].reread;
    return bits;
}

unsigned CSiteReader::RereadKindsOf(const DataRow& row) {
    const std::string& code = RowValue(row, "ENUM");
    if (IsOneOf(code, kCodesSiteChanged)) return kRereadFull | kRereadInputs | kRereadRelays | kRereadDoors;
    if (code == kCodeInputChanged) return kRereadInputs;
    if (code == kCodeRelayChanged) return kRereadRelays;
    if (code == kCodeDoorChanged) return kRereadDoors;
    return 0;
}

void CSiteReader::MarkStale(int type) {
    ++m_generation;
    for (const std::shared_ptr<CModule>& c : m_components)
        if (type == -1 || c->Type() == static_cast<unsigned>(type)) c->SetStale(true);
}

void CSiteReader::SweepStale(int type) {
    ++m_generation;
    m_components.erase(std::remove_if(m_components.begin(), m_components.end(),
                                      [type](const std::shared_ptr<CModule>& c) {
                                          return (type == -1 || c->Type() == static_cast<unsigned>(type)) &&
                                                 c->IsStale();
                                      }),
                       m_components.end());
}

bool CSiteReader::CreateFromConfig(const tinyxml2::XMLElement* element, int id, CConnection* link) {
    const char* deviceId = element->Attribute("DeviceId");
    int type = 0;
    if (!deviceId || element->QueryIntAttribute("Type", &type) != tinyxml2::XML_SUCCESS || type < 0) return false;
    std::shared_ptr<CModule> component =
        MakeComponent(static_cast<unsigned>(type), id, element->Attribute("Name"), deviceId);
    if (!component) return false;
    if (type == kTypeReader || type == kTypeDoor) {
        bool enable = true;
        if (element->QueryBoolAttribute("EnableEventMeta", &enable) == tinyxml2::XML_SUCCESS)
            component->SetEnableEventMeta(enable);
    }
    Append(component);
    m_highestNumber = std::max(m_highestNumber, id);
    // A door made while logged in reads its contacts and unlock time at once, as discovery's do.
    if (type == kTypeDoor && link && IsLoggedIn(link->Phase()))
        m_device.PushLane(std::make_unique<CLaneWork>(LoadFeatures(*link, component, nullptr)));
    return true;
}

}  // namespace qv
