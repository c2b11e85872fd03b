// Base behaviour of every component: configuration and state elements, the rename request,
// the status document, the action frame and the component search.
// Thread: service thread.
#include "components/CModule.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <exception>

#include <tinyxml2.h>

#include "components/EventCodes.h"
#include "components/ModelNames.h"
#include "host/HostDocuments.h"
#include "host/HostLink.h"
#include "service/StatusCodes.h"
#include "service/UrlEncode.h"

namespace qv {

namespace {

std::string Decimal(uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRIu64, value);
    return buffer;
}

bool IsSingleBit(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

}  // namespace

void ChangeBits(uint64_t& value, uint64_t set, uint64_t clear) {
    if (IsWholeState(value)) return;
    value = (value | set) & ~clear;
}

int ReadEventCode(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > 0x7FFFFFFFLL) return 0;  // no event code is that large
    }
    return static_cast<int>(negative ? -value : value);
}

bool ComponentFinder::Matches(const CModule& module) const {
    bool typeOk = type == -1 || static_cast<unsigned>(type) == module.Type();
    if (!deviceId.empty()) return module.DeviceId() == deviceId && typeOk;
    return id != -1 && module.ID() == id && typeOk;
}

std::shared_ptr<CModule> FindComponent(const ComponentList& list, const ComponentFinder& key) {
    for (const std::shared_ptr<CModule>& module : list)
        if (module && key.Matches(*module)) return module;
    return nullptr;
}

bool IsDoorContact(const ComponentList* list, const std::string& id, const std::string& doorId) {
    if (!list || id.empty() || doorId.empty()) return false;
    ComponentFinder key;
    key.deviceId = id;
    key.type = kTypeInput;
    std::shared_ptr<CModule> contact = FindComponent(*list, key);
    return contact && contact->OwnerDoorId() == doorId;
}

std::string SServiceRequest::Path(const std::string& sessionKey) const {
    return "TessaroService/" + command + "?" + keyParam + "=" + UrlEncodeValue(sessionKey) + query;
}

void SendReport(const SEffect& report) {
    for (const std::string& line : report.trace) LogText(25, line);
    SendDocumentText(report.document, kCategoryStatus);
}

CModule::CModule(int deviceNumber, int id, const std::string& name, const std::string& deviceId)
    : m_deviceNumber(deviceNumber), m_id(id), m_name(name), m_deviceId(deviceId) {}

CModule::~CModule() {}

void CModule::AddUserEventMeta(std::initializer_list<const std::string*> eventTypes) {
    AddMetaProperty(m_eventMeta, kMetaUser, 2);
    AddMetaProperty(m_eventMeta, kMetaUserId, 2);
    AddMetaProperty(m_eventMeta, kMetaEventType, 2);
    for (const std::string* option : eventTypes) AddMetaOption(m_eventMeta, kMetaEventType, *option);
}

bool CModule::Matches(const CModule& other) const {
    return m_id == other.m_id || m_deviceId == other.m_deviceId;
}

tinyxml2::XMLElement* CModule::NewConfigElement(tinyxml2::XMLElement* parent) const {
    tinyxml2::XMLElement* element = parent->GetDocument()->NewElement("Input");
    element->SetAttribute("ID", m_id);
    element->SetAttribute("Type", m_type);
    element->SetAttribute("Name", m_name.c_str());
    element->SetAttribute("Direction", m_direction);
    element->SetAttribute("DeviceId", m_deviceId.c_str());
    return element;
}

void CModule::WriteConfig(tinyxml2::XMLElement* parent) {
    if (!parent) return;
    tinyxml2::XMLElement* element = NewConfigElement(parent);
    if (m_actionBitmask != 1) {
        element->SetAttribute("TemporaryActionTimeout", m_temporaryActionTimeout);
        element->SetAttribute("ActionBitmask", m_actionBitmask);
        element->SetAttribute("MaxTemporaryActionTimeout", m_maxTemporaryActionTimeout.c_str());
    }
    if (!m_eventMeta.empty()) {
        element->SetAttribute("EnableEventMeta", m_enableEventMeta ? "1" : "0");
        WriteMetaTemplate(m_eventMeta, element);
    }
    parent->InsertEndChild(element);
}

void CModule::WriteState(tinyxml2::XMLElement* parent, int seconds, int milliseconds) {
    if (!parent) return;
    tinyxml2::XMLElement* element = parent->GetDocument()->NewElement("Input");
    element->SetAttribute("ID", m_id);
    element->SetAttribute("State", Decimal(m_state).c_str());
    if (m_userPending) {
        m_userPending = false;
        element->SetAttribute("User", m_user.c_str());
        if (m_enableEventMeta) WriteMetaValues(m_eventMeta, element);
    }
    element->SetAttribute("Time", seconds);
    element->SetAttribute("Milliseconds", milliseconds);
    element->SetAttribute("Alert", IsAlert() ? "1" : "0");
    element->SetAttribute("Alarm", IsAlarm() ? "1" : "0");
    parent->InsertEndChild(element);
}

bool CModule::ApplyConfig(const tinyxml2::XMLElement* element, std::string& renameTo) {
    renameTo.clear();
    int id = 0;
    if (!element || element->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS || id != m_id)
        return false;
    bool changed = false;
    int timeout = 0;
    if (element->QueryIntAttribute("TemporaryActionTimeout", &timeout) == tinyxml2::XML_SUCCESS &&
        timeout != m_temporaryActionTimeout) {
        m_temporaryActionTimeout = timeout;
        changed = true;
    }
    bool meta = false;
    if (element->QueryBoolAttribute("EnableEventMeta", &meta) == tinyxml2::XML_SUCCESS &&
        meta != m_enableEventMeta) {
        m_enableEventMeta = meta;
        changed = true;
    }
    const char* name = element->Attribute("Name");
    if (!name || m_name == name) return changed;
    const char* rootName = nullptr;
    if (!RenameNames(rootName)) {
        m_name = name;  // locks and readers: the service keeps no name of its own for them
        return true;
    }
    renameTo = name;
    return changed;
}

const char* CModule::RenameNames(const char*& rootName) const {
    if (m_type == kTypeDoor) {
        rootName = "Door";
        return "Doors";
    }
    if (m_type == kTypeRelay) {
        rootName = "Relay";
        return "Relays";
    }
    if (m_type == kTypeInput || m_type == kTypeRex) {
        rootName = "Input";
        return "Inputs";
    }
    return nullptr;
}

SServiceRequest CModule::RenameRequest(const std::string& name) const {
    SServiceRequest request;
    const char* rootName = nullptr;
    const char* collection = RenameNames(rootName);
    if (!collection) return request;
    tinyxml2::XMLDocument rename;
    rename.InsertEndChild(rename.NewDeclaration());
    tinyxml2::XMLElement* root = rename.NewElement(rootName);
    rename.InsertEndChild(root);
    root->InsertNewChildElement("ID")->SetText(m_deviceId.c_str());
    root->InsertNewChildElement("State")->SetText("Modified");
    root->InsertNewChildElement("PrimaryName")->SetText(name.c_str());
    request.put = true;
    request.command = ComponentCommand(collection);
    request.keyParam = "sdkey";
    request.body = PrintCompact(rename);
    return request;
}

int CModule::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request) const {
    return kLastCommandFailed;
}

void CModule::Report(Effects& effects, int seconds, int milliseconds) {
    int32_t nowSeconds = 0, nowMilliseconds = 0;
    CurrentTime(nowSeconds, nowMilliseconds);
    if (seconds == 0) seconds = nowSeconds;
    if (milliseconds == 0) milliseconds = nowMilliseconds;

    tinyxml2::XMLDocument doc;
    WriteState(NewDeviceDocument(doc, m_deviceNumber), seconds, milliseconds);

    SEffect effect;
    effect.kind = SEffect::kReport;
    effect.document = PrintCompact(doc);
    if (TraceOn()) {
        effect.trace.push_back("status " + TypeName(m_type) + " id=" + m_deviceId + " state=0x" +
                               StateHex(m_state) + " (" + StateNames(m_state) + ")");
        effect.trace.push_back("name=status,dir=out,xml=" + MaskedTraceText(doc));
    }
    effects.push_back(std::move(effect));
}

void CModule::TakeCardHolder(const DataRow& row, const std::string& eventType) {
    SUserFields fields = ParseUserFields(row);
    m_user = fields.user;
    m_userId = fields.userid;
    SetMetaText(m_eventMeta, kMetaUser, m_user);
    SetMetaText(m_eventMeta, kMetaUserId, m_userId);
    SetMetaText(m_eventMeta, kMetaEventType, eventType);
}

const std::string& CModule::PartitionKey() const {
    static const std::string kNone;
    return kNone;
}

unsigned CModule::NamedKeys(const DataRow& row, const std::string& id) const {
    const unsigned keys = RowKeys();
    unsigned named = 0;
    if ((keys & kKeyOwnId) && IsOwnId(id)) named |= kKeyOwnId;
    if ((keys & kKeyThirdId) && IsOwnId(RowValue(row, "P3ID"))) named |= kKeyThirdId;
    if ((keys & kKeyOwnerDoor) && !id.empty() && id == m_ownerDoorId) named |= kKeyOwnerDoor;
    if ((keys & kKeyPartition) && !id.empty() && id == PartitionKey()) named |= kKeyPartition;
    return named;
}

bool CModule::IsDoorContactRow(const DataRow& row, const std::string& id, const ComponentList* list) const {
    return (RowKeys() & kKeyDoorContact) && RowValue(row, "ENUM") == kCodeDoorContact &&
           IsDoorContact(list, id, m_ownerDoorId);
}

std::string CModule::RowId(const DataRow& row) {
    const std::string& unique = RowValue(row, "UNIQUEID");
    return unique.empty() ? RowValue(row, "P1ID") : unique;
}

SEventTime CModule::EventTime(const DataRow& row) {
    try {
        return GetEventTime(row);
    } catch (const std::exception&) {
    } catch (...) {
    }
    SEventTime now;
    now.seconds = static_cast<int32_t>(std::time(nullptr));
    return now;
}

void CModule::ApplyState(uint64_t value, const DataRow& row, Effects& effects) {
    SEventTime time = EventTime(row);
    m_state = value;
    Report(effects, time.seconds, time.milliseconds);
}

int CModule::PlanRoutedAction(int code, int delay, const char* sessionKey, const SActionRoute* routes,
                              size_t count, SServiceRequest& request) const {
    unsigned bits = static_cast<unsigned>(code);
    if ((bits & m_actionBitmask) == 0 || m_state == kStateError) return kInvalidCommand;
    const SActionRoute* route = nullptr;
    if (IsSingleBit(bits)) {
        for (size_t i = 0; i < count; ++i)
            if (routes[i].code == code && routes[i].delayed == (delay != -1)) route = &routes[i];
        if (!route)
            for (size_t i = 0; i < count; ++i)
                if (routes[i].code == code && !routes[i].delayed) route = &routes[i];
    }
    if (!route) {
        Log(50, "%s %s: action 0x%X refused: no service command for it", TypeName(m_type).c_str(),
            m_deviceId.c_str(), bits);
        return kInvalidCommand;
    }
    if (!sessionKey) return kInvalidOperatorSession;

    request = SServiceRequest();
    request.put = true;
    request.command = route->command;
    request.keyParam = route->keyParam;
    request.query = "&id=" + UrlEncodeValue(m_deviceId);
    if (route->delayed) request.query += "&delay=" + UrlEncodeValue(std::to_string(delay));
    return kNoError;
}

void CModule::TakeTimeoutLimit(const tinyxml2::XMLDocument& record, const char* element) {
    const tinyxml2::XMLElement* root = record.RootElement();
    if (const char* text = root ? ElementText(root->FirstChildElement(element)) : nullptr)
        m_maxTemporaryActionTimeout = text;
}

std::string CModule::ComponentCommand(const char* collection) const {
    return std::string(collection) + "/" + UrlEncodeValue(m_deviceId);
}

SServiceRequest CModule::RecordRequest(const char* command, const char* keyParam,
                                       const char* traceName) const {
    SServiceRequest request;
    request.command = ComponentCommand(command);
    request.keyParam = keyParam;
    request.traceName = traceName;
    return request;
}

}  // namespace qv
