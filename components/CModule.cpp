// Base behaviour of every component: configuration and state elements, the rename request,
// the status document, the action frame and the component search.
// Thread: service thread.
#include "components/CModule.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include <tinyxml2.h>

#include "components/EventCodes.h"
#include "components/ModelNames.h"
#include "host/CXmlWriter.h"
#include "host/DocumentText.h"
#include "host/HostDocuments.h"
#include "service/StatusCodes.h"
#include "service/UrlEncode.h"

namespace qv {

namespace {

std::string Decimal(uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRIu64, value);
    return buffer;
}

// Subtracting 1 flips the lowest set bit and those below it: 0x4 & 0x3 is 0, a single bit, while
// 0x6 & 0x5 leaves 0x4, so 0x6 is refused.
bool IsSingleBit(unsigned value) { return value != 0 && (value & (value - 1)) == 0; }

// The accessors below return references, so their empty answers need objects that outlive the
// call.
const std::string kNoText;
const SMetaValues kNoValues;

}  // namespace

void ChangeBits(uint64_t& value, uint64_t set, uint64_t clear) {
    // The whole values have nearly all low bits set, so clearing one would leave a number that
    // looks like a set of contradictory states.
    if (IsWholeState(value)) return;
    // Clearing comes last and wins for a bit named in both masks. Example: 0x5 with set 0x8 and
    // clear 0x4 becomes 0xD, then 0x9: unlocked, with the input bit kept.
    value = (value | set) & ~clear;
}

// Text after the digits is ignored: " 12ab" gives 12, "-5" gives -5 and "abc" gives 0, so a caller
// cannot tell a real 0 from text without a number.
int ReadEventCode(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Tested after each digit, so value stays far below the range of long long however long
        // the text is. 2147483647 is accepted; 2147483648 gives 0.
        if (value > 0x7FFFFFFFLL) return 0;  // no event code is that large
    }
    return static_cast<int>(negative ? -value : value);
}

SEffect SEffect::Log(int level, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return LogText(level, buffer);
}

SEffect SEffect::LogText(int level, const std::string& text) {
    SEffect effect(kLog);
    effect.level = level;
    effect.text = text;
    return effect;
}

bool ComponentFinder::Matches(const CModule& module) const {
    bool typeOk = type == -1 || static_cast<unsigned>(type) == module.Type();
    // A DeviceId in the key takes precedence and the id is then not looked at. With neither of
    // them set nothing matches, even if a type is given.
    if (!deviceId.empty()) return module.DeviceId() == deviceId && typeOk;
    return id != -1 && module.ID() == id && typeOk;
}

// A door and its lock share a DeviceId, so a search by DeviceId alone returns whichever comes
// first in the list; give the type to tell them apart.
std::shared_ptr<CModule> FindComponent(const ComponentList& list, const ComponentFinder& key) {
    for (const std::shared_ptr<CModule>& module : list)
        if (module && key.Matches(*module)) return module;
    return nullptr;
}

// The group holds its contacts weakly: one whose component is gone fails to lock and is passed
// over, so a group that is out of date does not keep components alive.
bool SDoorGroup::IsContact(const std::string& id) const {
    for (const std::weak_ptr<CModule>& contact : contacts)
        if (std::shared_ptr<CModule> input = contact.lock())
            if (input->DeviceId() == id) return true;
    return false;
}

// Only the session key is encoded here; command and query go in as they are, so whoever fills them
// must encode their values first.
std::string SServiceRequest::Path(const std::string& sessionKey) const {
    return "TessaroService/" + command + "?" + keyParam + "=" + UrlEncodeValue(sessionKey) + query;
}

CModule::CModule(int deviceNumber, int id, const std::string& name, const std::string& deviceId)
    : m_deviceNumber(deviceNumber), m_id(id), m_name(name), m_deviceId(deviceId) {}

CModule::~CModule() {}

// The values do not exist until TakeCardHolder makes them, so the accessors must allow for null.
const std::string& CModule::User() const { return m_metaValues ? m_metaValues->user : kNoText; }

const std::string& CModule::UserId() const { return m_metaValues ? m_metaValues->userid : kNoText; }

const MetaList& CModule::EventMeta() const {
    static const MetaList kNone;
    return kNone;
}

const std::string& CModule::MetaValue(const std::string& key) const {
    return m_metaValues ? m_metaValues->Of(key) : kNoText;
}

void CModule::OpenConfigElement(CXmlWriter& out) const {
    out.OpenElement("Input");
    out.Attribute("ID", m_id);
    out.Attribute("Type", Type());
    out.Attribute("Name", m_name);
    out.Attribute("Direction", Direction());
    out.Attribute("DeviceId", m_deviceId);
}

void CModule::WriteConfig(CXmlWriter& out) const {
    OpenConfigElement(out);
    if (m_actionBitmask != 1) {
        out.Attribute("TemporaryActionTimeout", m_temporaryActionTimeout);
        out.Attribute("ActionBitmask", ActionBitmask());
        out.Attribute("MaxTemporaryActionTimeout", m_maxTemporaryActionTimeout);
    }
    const MetaList& meta = EventMeta();
    if (!meta.empty()) {
        out.Attribute("EnableEventMeta", m_enableEventMeta ? "1" : "0");
        WriteMetaTemplate(meta, out);
    }
    out.CloseElement();
}

void CModule::WriteState(CXmlWriter& out, int seconds, int milliseconds) {
    out.OpenElement("Input");
    out.Attribute("ID", m_id);
    out.Attribute("State", Decimal(m_state));
    const bool user = m_userPending;
    if (user) {
        m_userPending = false;
        out.Attribute("User", User());
    }
    out.Attribute("Time", seconds);
    out.Attribute("Milliseconds", milliseconds);
    out.Attribute("Alert", IsAlert() ? "1" : "0");
    out.Attribute("Alarm", IsAlarm() ? "1" : "0");
    if (user && m_enableEventMeta) WriteMetaValues(EventMeta(), m_metaValues ? *m_metaValues : kNoValues, out);
    out.CloseElement();
}

// An element for another ID, or without a readable one, changes nothing. A missing or unreadable
// attribute keeps the present setting, and an equal value does not count as a change.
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
        m_name = name;  // locks and readers: the service keeps no name of their own for them
        return true;
    }
    // The result does not cover this name: with only the name different it is false while renameTo
    // is filled, so the caller must look at both.
    renameTo = name;
    return changed;
}

// When null is returned, rootName is left as the caller set it.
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
    // tinyxml2 escapes the text when it prints, so a name with an ampersand still gives
    // well-formed XML.
    root->InsertNewChildElement("ID")->SetText(m_deviceId.c_str());
    root->InsertNewChildElement("State")->SetText("Modified");
    root->InsertNewChildElement("PrimaryName")->SetText(name.c_str());
    request.put = true;
    request.command = ComponentCommand(collection);
    request.keyParam = "sdkey";
    request.body = PrintCompact(rename);
    return request;
}

// A kind without its own action table refuses every code and leaves the request and the effects
// untouched.
int CModule::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                        Effects& effects) const {
    return kLastCommandFailed;
}

void CModule::Report(Effects& effects, SEventTime time, const SReportContext& context) {
    if (time.seconds == 0) time.seconds = context.now.seconds;
    if (time.milliseconds == 0) time.milliseconds = context.now.milliseconds;

    // Written straight out as text: a document a state change costs no tree.
    SEffect effect(SEffect::kReport);
    std::string trace;
    SXmlTexts texts;
    texts.compact = &effect.document;
    if (context.trace) texts.trace = &trace;
    CXmlWriter out(texts);
    OpenDeviceDocument(out, m_deviceNumber);
    WriteState(out, time.seconds, time.milliseconds);
    CloseDeviceDocument(out);

    if (context.trace) {
        effects.push_back(SEffect::LogText(25, "status " + TypeName(m_type) + " id=" + m_deviceId + " state=0x" +
                                                   StateHex(m_state) + " (" + StateNames(m_state) + ")"));
        effects.push_back(SEffect::LogText(25, "name=status,dir=out,xml=" + trace));
    }
    effects.push_back(std::move(effect));
}

void CModule::TakeCardHolder(const DataRow& row, const std::string& eventType) {
    SUserFields fields = ParseUserFields(row);
    if (!m_metaValues) m_metaValues = std::make_unique<SMetaValues>();
    m_metaValues->user = fields.user;
    m_metaValues->userid = fields.userid;
    // Only the address is kept, so the caller must pass a string that lives as long as these
    // values are read, not a temporary.
    m_metaValues->eventType = &eventType;
}

const std::string& CModule::PartitionKey() const { return kNoText; }

const std::string& CModule::OwnerDoorId() const { return kNoText; }

const std::string& CModule::DoorGroupKey() const { return kNoText; }

// Several keys can hold for one row, for example when both its id and its P3ID are this
// component's DeviceId. The tests for an empty id matter: without them a row without an id would
// match a component that has no owner door or partition.
unsigned CModule::NamedKeys(const DataRow& row, const std::string& id) const {
    const unsigned keys = RowKeys();
    unsigned named = 0;
    if ((keys & kKeyOwnId) && IsOwnId(id)) named |= kKeyOwnId;
    if ((keys & kKeyThirdId) && IsOwnId(RowValue(row, "P3ID"))) named |= kKeyThirdId;
    if ((keys & kKeyOwnerDoor) && !id.empty() && id == OwnerDoorId()) named |= kKeyOwnerDoor;
    if ((keys & kKeyPartition) && !id.empty() && id == PartitionKey()) named |= kKeyPartition;
    return named;
}

bool CModule::IsDoorContactRow(const DataRow& row, const std::string& id, const SDoorGroup* group) const {
    return (RowKeys() & kKeyDoorContact) && group && !id.empty() && !OwnerDoorId().empty() &&
           RowValue(row, "ENUM") == kCodeDoorContact && group->IsContact(id);
}

const std::string& CModule::RowId(const DataRow& row) {
    const std::string& unique = RowValue(row, "UNIQUEID");
    return unique.empty() ? RowValue(row, "P1ID") : unique;
}

void CModule::ApplyState(uint64_t value, const CRowInput& input, Effects& effects) {
    SEventTime time = input.Time();
    // The state must be stored before Report, which reads m_state for the document, the alarm
    // flags and the trace.
    m_state = value;
    Report(effects, time, input.Context());
}

int CModule::PlanRoutedAction(int code, int delay, const char* sessionKey, const SActionRoute* routes,
                              size_t count, SServiceRequest& request, Effects& effects) const {
    unsigned bits = static_cast<unsigned>(code);
    // One shared bit is enough to pass here, so a combined code is caught further down. STATE
    // ERROR blocks all actions, while NOT MONITORING does not. This refusal writes no log line.
    if ((bits & m_actionBitmask) == 0 || m_state == kStateError) return kInvalidCommand;
    const SActionRoute* route = nullptr;
    // The first pass wants a row that agrees on whether a delay is given, -1 meaning none; the
    // second falls back to the plain row. A lock's code 0x6 passes the mask but is two bits, so it
    // gets no route and is refused with a warning.
    if (IsSingleBit(bits)) {
        for (size_t i = 0; i < count; ++i)
            if (routes[i].code == code && routes[i].delayed == (delay != -1)) route = &routes[i];
        if (!route)
            for (size_t i = 0; i < count; ++i)
                if (routes[i].code == code && !routes[i].delayed) route = &routes[i];
    }
    if (!route) {
        effects.push_back(SEffect::Log(50, "%s %s: action 0x%X refused: no service command for it",
                                       TypeName(m_type).c_str(), m_deviceId.c_str(), bits));
        return kInvalidCommand;
    }
    // Tested after the route, so an unsupported action is reported as such even without a session.
    // The key itself is not stored in the request; Path adds it when given one.
    if (!sessionKey) return kInvalidOperatorSession;

    // Starting from a fresh request drops any body, query or trace name the caller's object still
    // held.
    request = SServiceRequest();
    request.put = true;
    request.command = route->command;
    request.keyParam = route->keyParam;
    request.query = "&id=" + UrlEncodeValue(m_deviceId);
    // A delayed row is chosen only when delay is not -1, so the -1 marker cannot end up in the
    // query.
    if (route->delayed) request.query += "&delay=" + UrlEncodeValue(std::to_string(delay));
    return kNoError;
}

// The limit is kept as text and not parsed. Without a root element or a text the former limit
// stays, "255" at first.
void CModule::TakeTimeoutLimit(const tinyxml2::XMLDocument& record, const char* element) {
    const tinyxml2::XMLElement* root = record.RootElement();
    if (const char* text = root ? ElementText(root->FirstChildElement(element)) : nullptr)
        m_maxTemporaryActionTimeout = text;
}

std::string CModule::ComponentCommand(const char* collection) const {
    return std::string(collection) + "/" + UrlEncodeValue(m_deviceId);
}

// put stays false, which makes this a GET. The request stores the keyParam and traceName pointers,
// not copies, so pass literals or other strings that outlive it.
SServiceRequest CModule::RecordRequest(const char* command, const char* keyParam,
                                       const char* traceName) const {
    SServiceRequest request;
    request.command = ComponentCommand(command);
    request.keyParam = keyParam;
    request.traceName = traceName;
    return request;
}

}  // namespace qv
