// One door, reader, lock, relay or input of a server: 64-bit state, host fragments,
// event handling and actions. A component only decides: it takes a row, a settings record
// or a configuration element and says what follows (documents to report, log lines, a
// rename, features to read again, a request to send); its device carries that out and does
// all the talking to the host and the server. What a decision needs besides its input (the
// time now, the trace switch, the row's event time, a door's members) the device hands in.
// Thread: service thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/CRowInput.h"
#include "components/MetaProperty.h"
#include "service/ServiceReplies.h"

namespace tinyxml2 { class XMLElement; class XMLDocument; }

namespace qv {

class CModule;
class CXmlWriter;
typedef std::vector<std::shared_ptr<CModule>> ComponentList;

// Whole state values: never sets of bits.
const uint64_t kNotMonitoring = 0xFFFFFFFEull;
const uint64_t kStateError = 0xFFFFFFFFull;

enum StateBit : uint64_t {
    kInputNormal = 0x1, kInputAlarmed = 0x2, kLocked = 0x4, kUnlocked = 0x8,
    kArmed = 0x10, kDisarmed = 0x20, kActivated = 0x40, kDeactivated = 0x80,
    kReaderEnabled = 0x100, kReaderDisabled = 0x200, kDoorOpen = 0x400,
    kDoorOpenTooLong = 0x800, kDoorClosed = 0x1000, kDoorForcedOpen = 0x2000,
    kAccessGranted = 0x4000, kAccessDenied = 0x8000, kRexGranted = 0x10000,
    kRexAlarm = 0x20000, kLockFailure = 0x40000, kInputSupervised = 0x80000,
    kInputNotSupervised = 0x100000, kPartitionPreArm = 0x200000,
    kPartitionPreDisarm = 0x400000, kPartitionAlarm = 0x800000,
};

enum ComponentType : unsigned {
    kTypeRelay = 0, kTypeInput = 1, kTypeLock = 2, kTypeRex = 3, kTypeReader = 4, kTypeDoor = 5,
};

enum ActionCode : int {
    kActionLock = 0x2, kActionUnlock = 0x4, kActionArm = 0x8, kActionDisarm = 0x10,
    kActionActivate = 0x20, kActionDeactivate = 0x40, kActionEnableReader = 0x80,
    kActionDisableReader = 0x100, kActionOneTimeAccess = 0x200,
    kActionContinuousSupervision = 0x400, kActionNoSupervision = 0x800, kActionInputNormal = 0x1000,
};

// The ways an event or state row can concern a component. Each kind declares its keys once
// (CModule::RowKeys): its own handling of a row and the row dispatcher's index both come
// from that declaration. The row's id is its UNIQUEID, else its P1ID; empty keys name nothing.
enum RowKey : unsigned {
    kKeyOwnId = 0x1,         // the row's id is the component's DeviceId
    kKeyThirdId = 0x2,       // the row's "P3ID" is the component's DeviceId
    kKeyOwnerDoor = 0x4,     // the row's id is the component's OwnerDoorId (its door's rows)
    kKeyPartition = 0x8,     // the row's id is the component's PartitionKey
    kKeyDoorContact = 0x10,  // a door-contact row whose id is the contact input of its door
};

// True for NOT MONITORING and STATE ERROR, which are never read or changed as bits.
inline bool IsWholeState(uint64_t value) { return value == kNotMonitoring || value == kStateError; }
// Sets and clears bits of a set of bits; a whole value is left as it is.
void ChangeBits(uint64_t& value, uint64_t set, uint64_t clear);
// An event code read as a decimal integer: leading digits, 0 when there are none.
int ReadEventCode(const std::string& text);

// What a component asks of its device, in the order the device must carry it out.
struct SEffect {
    enum EKind {
        kReport,          // send document (a status document) to the host
        kRenamed,         // the service renamed the component: the configuration changed
        kReloadFeatures,  // read the component's settings records again
        kLog,             // log text at level (a report's trace lines come before it)
    };
    SEffect() = default;
    explicit SEffect(EKind what) : kind(what) {}

    EKind kind = kReport;
    std::string document;  // kReport: printed compactly
    int level = 0;         // kLog
    std::string text;      // kLog: the whole line

    // A log line as the host link's Log writes it: printf-style, cut to 511 characters.
    static SEffect Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // A log line as the host link's LogText writes it: whole.
    static SEffect LogText(int level, const std::string& text);
};
typedef std::vector<SEffect> Effects;

// One request a component asks its device to send under a session key.
struct SServiceRequest {
    bool put = false;
    std::string command;              // the path after "TessaroService/", before "?"
    const char* keyParam = "sdkey";   // "sdkey" or "sdKey", as the service spells it
    std::string query;                // after the key, values encoded ("&id=12")
    std::string body;                 // PUT body (XML), or empty
    const char* traceName = nullptr;  // settings records: "name=<traceName>,dir=in,xml="
    bool Empty() const { return command.empty(); }
    // "TessaroService/" + command + "?" + keyParam + "=" + the encoded key + query.
    std::string Path(const std::string& sessionKey) const;
};

// One service command of a kind's action table. delayed: used when a delay is given
// (the path then ends with "&delay="); a code without a delayed row ignores the delay.
struct SActionRoute {
    int code;
    bool delayed;
    const char* command;   // path after "TessaroService/"
    const char* keyParam;  // "sdkey" or "sdKey", as the service spells it per command
};

// Search key into a component list: DeviceId text, host ID, Type; -1 means any.
struct ComponentFinder {
    std::string deviceId;
    int id = -1;
    int type = -1;
    bool Matches(const CModule& module) const;
};
// First match in list order, or null.
std::shared_ptr<CModule> FindComponent(const ComponentList& list, const ComponentFinder& key);

// The components of one door as LinkComponents (components/ComponentLinks.h) found them in
// the device's list: shared by the door, its reader and the inputs it claimed.
struct SDoorGroup {
    // The components whose OwnerDoorId is the door's DeviceId, in list order.
    std::vector<std::weak_ptr<CModule>> members;
    // The members of Type 1 that are the first Type 1 component of the list with their
    // DeviceId: the inputs a door-contact row names.
    std::vector<std::weak_ptr<CModule>> contacts;
    // Whether id is the DeviceId of one of the contacts.
    bool IsContact(const std::string& id) const;
};

class CModule {
public:
    CModule(int deviceNumber, int id, const std::string& name, const std::string& deviceId);
    virtual ~CModule();

    // The component's configuration element, written as the next child of the device's open
    // "Device" element.
    virtual void WriteConfig(CXmlWriter& out) const;
    // The component's state element ("Input") inside the open Device element of a status
    // document; a card holder given since the last one is written once.
    void WriteState(CXmlWriter& out, int seconds, int milliseconds);
    // The host's configuration element for this component; returns whether it changed.
    // A new name that the service must be asked for (the name stays until the service's
    // rename row brings it) goes to renameTo; other kinds store a new name at once.
    virtual bool ApplyConfig(const tinyxml2::XMLElement* element, std::string& renameTo);
    // The rename request for a new name; empty for kinds the service does not rename.
    SServiceRequest RenameRequest(const std::string& name) const;
    // The collection the service renames this kind in, with the rename document's root name;
    // null for kinds the service keeps no name of their own for (locks, readers).
    const char* RenameNames(const char*& rootName) const;
    // The action frame: 0 with the request to send under sessionKey, or the refusal
    // (-12 refused, -7 no key); a refusal's warning goes to effects.
    virtual int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                           Effects& effects) const;
    // Handles one event or state row; the effects say what the device must do.
    virtual Effects HandleEvent(const CRowInput& input) = 0;
    // The settings records this kind reads, in order (none for most kinds), and what one
    // record read says; false: the records after it are not read. list: the device's
    // components, where a door claims its contact inputs and passes on its unlock time.
    virtual std::vector<SServiceRequest> FeatureRequests() const { return {}; }
    virtual bool ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record, const ComponentList& list) {
        return false;
    }
    virtual bool IsAlarm() const { return false; }
    virtual bool IsAlert() const { return false; }

    // The keys by which rows concern this component (RowKey bits); they may change with the
    // component's type and claims.
    virtual unsigned RowKeys() const { return kKeyOwnId; }
    // The partition whose rows concern the component (kKeyPartition); empty for none.
    virtual const std::string& PartitionKey() const;
    // DeviceId of the door the component belongs to: a lock's and a reader's own DeviceId,
    // the claiming door's for an input; empty for none.
    virtual const std::string& OwnerDoorId() const;
    // The keys of RowKeys that name the row whose id is id; kKeyDoorContact is left to
    // IsDoorContactRow, which asks the door's group.
    unsigned NamedKeys(const DataRow& row, const std::string& id) const;

    // The door group the component takes (LinkComponents): the group of this DeviceId for a
    // door, of its OwnerDoorId for a reader or an input; empty for kinds that take none.
    virtual const std::string& DoorGroupKey() const;
    virtual void SetDoorGroup(std::shared_ptr<const SDoorGroup> group) {}

    // Appends this component's status document to the effects, after its trace lines when
    // the context traces; the parts of time that are 0 are those of the context's now.
    void Report(Effects& effects, SEventTime time, const SReportContext& context);

    int DeviceNumber() const { return m_deviceNumber; }
    int ID() const { return m_id; }
    unsigned Type() const { return m_type; }
    void SetType(unsigned type) { m_type = static_cast<uint8_t>(type); }
    unsigned Direction() const { return m_direction; }
    unsigned ActionBitmask() const { return m_actionBitmask; }
    int TemporaryActionTimeout() const { return m_temporaryActionTimeout; }
    uint64_t State() const { return m_state; }
    void SetState(uint64_t state) { m_state = state; }
    bool EnableEventMeta() const { return m_enableEventMeta; }
    void SetEnableEventMeta(bool on) { m_enableEventMeta = on; }
    const std::string& Name() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    const std::string& DeviceId() const { return m_deviceId; }
    const std::string& MaxTemporaryActionTimeout() const { return m_maxTemporaryActionTimeout; }
    void SetMaxTemporaryActionTimeout(const std::string& v) { m_maxTemporaryActionTimeout = v; }
    // The card holder of the last access event (empty before the first).
    const std::string& User() const;
    const std::string& UserId() const;
    bool UserPending() const { return m_userPending; }
    // The kind's event-metadata definitions (shared by the kind; empty for kinds without),
    // and the value of one of its keys after the last access event.
    virtual const MetaList& EventMeta() const;
    const std::string& MetaValue(const std::string& key) const;

    // Discovery mark (set by MarkStale, cleared when a list names the component).
    bool IsStale() const { return m_stale; }
    void SetStale(bool stale) { m_stale = stale; }
    // A name the host gave while the device was not connected: kept locally, and asked of
    // the service once the device is connected (discovery does not take it back meanwhile).
    bool RenamePending() const { return m_renamePending; }
    void SetRenamePending(bool pending) { m_renamePending = pending; }

protected:
    // Opens the configuration element "Input" with ID, Type, Name, Direction and DeviceId, in
    // that order; the caller adds the rest and closes it.
    void OpenConfigElement(CXmlWriter& out) const;

    // Start value of the event-row frame: 0 when the state is a whole value.
    uint64_t StartValue() const { return IsWholeState(m_state) ? 0 : m_state; }
    // Whether the state is a set of bits that holds the bit.
    bool HoldsBit(uint64_t bit) const { return !IsWholeState(m_state) && (m_state & bit) != 0; }
    // The row's component id: UNIQUEID, else P1ID.
    static const std::string& RowId(const DataRow& row);
    bool IsOwnId(const std::string& id) const { return !id.empty() && id == m_deviceId; }
    // kKeyDoorContact: whether the row is a door-contact row naming a contact input of the
    // component's door (group: the door's group as linked).
    bool IsDoorContactRow(const DataRow& row, const std::string& id, const SDoorGroup* group) const;
    // Stores the value and reports it with the row's event time.
    void ApplyState(uint64_t value, const CRowInput& input, Effects& effects);
    // The action frame over a kind's table: refusals, the key, the request.
    int PlanRoutedAction(int code, int delay, const char* sessionKey, const SActionRoute* routes,
                         size_t count, SServiceRequest& request, Effects& effects) const;
    // MaxTemporaryActionTimeout from the text of the record root's child element, if any.
    void TakeTimeoutLimit(const tinyxml2::XMLDocument& record, const char* element);
    // The service's path of this component in a collection: collection + "/" + DeviceId.
    std::string ComponentCommand(const char* collection) const;
    // A settings record of this component: GET command + "/" + DeviceId.
    SServiceRequest RecordRequest(const char* command, const char* keyParam, const char* traceName) const;
    // The row's card holder into User and UserId, and with the event type into the event
    // metadata values.
    void TakeCardHolder(const DataRow& row, const std::string& eventType);

    // Field order and sizes keep a component small: a site may have tens of thousands.
    int m_deviceNumber;
    int m_id;
    int m_temporaryActionTimeout = 10;
    uint64_t m_state = 0;
    std::string m_name;
    std::string m_deviceId;
    std::string m_maxTemporaryActionTimeout = "255";
    std::unique_ptr<SMetaValues> m_metaValues;  // made by the first access event
    uint16_t m_actionBitmask = 0;
    uint8_t m_type = 0;
    uint8_t m_direction = 2;
    bool m_enableEventMeta : 1 = true;
    bool m_userPending : 1 = false;
    bool m_stale : 1 = false;
    bool m_renamePending : 1 = false;
};

}  // namespace qv
