// One door and the merge of its members. Thread: service thread.
#include "components/CDoor.h"

#include <tinyxml2.h>

#include "components/CInput.h"
#include "components/EventCodes.h"
#include "host/CXmlWriter.h"

namespace qv {

namespace {
// Merges what a row says about a door with the states of its linked members, and turns changes
// into log lines and status documents. HandleEvent drives this: DoorBits gives the door's own
// part, then the bits of the live members are added. Settings come in separately, through
// FeatureRequests and one ApplyFeatureRecord call per answer, which also assigns the door's inputs
// and decides whether arming is offered. In this table the flag tells the two kActionUnlock
// entries apart: true is the temporary unlock.
const SActionRoute kDoorRoutes[] = {
    {kActionLock, false, "LockDoor", "sdKey"},
    {kActionUnlock, false, "UnlockDoor", "sdKey"},
    {kActionUnlock, true, "TemporarilyUnlockDoor", "sdkey"},
    {kActionArm, false, "ArmDoor", "sdkey"},
    {kActionDisarm, false, "DisarmDoor", "sdkey"},
    {kActionEnableReader, false, "EnableReader", "sdkey"},
    {kActionDisableReader, false, "DisableReader", "sdkey"},
    {kActionOneTimeAccess, false, "OneTimeAccess", "sdkey"},
};

const unsigned kPartitionActions = kActionArm | kActionDisarm;
// Bits that belong to the members; refreshed from them on every row about the door.
const uint64_t kMemberBits = 0x1FC30F;
const uint64_t kPartitionCodes = kPartitionPreArm | kPartitionPreDisarm | kPartitionAlarm;
}  // namespace

CDoor::CDoor(int deviceNumber, int id, const std::string& name, const std::string& deviceId)
    : CModule(deviceNumber, id, name, deviceId) {
    m_type = kTypeDoor;
    m_direction = 2;
    m_actionBitmask = kActionLock | kActionUnlock | kActionEnableReader | kActionDisableReader |
                      kActionOneTimeAccess;
}

CDoor::~CDoor() {}

// The links are weak, so a member that is gone is skipped, and the returned pointers keep the
// others alive while the caller uses them. A door without a group has no members.
std::vector<std::shared_ptr<CModule>> CDoor::Members() const {
    std::vector<std::shared_ptr<CModule>> members;
    if (!m_group) return members;
    members.reserve(m_group->members.size());
    for (const std::weak_ptr<CModule>& link : m_group->members)
        if (std::shared_ptr<CModule> member = link.lock()) members.push_back(std::move(member));
    return members;
}

void CDoor::WriteConfig(CXmlWriter& out) const {
    OpenConfigElement(out);
    out.Attribute("TemporaryActionTimeout", m_temporaryActionTimeout);
    out.Attribute("MaxTemporaryActionTimeout", m_maxTemporaryActionTimeout);
    out.Attribute("ActionBitmask", ActionBitmask());
    out.Attribute("EnableEventMeta", m_enableEventMeta ? "1" : "0");
    WriteMetaTemplate(EventMeta(), out);
    for (const std::shared_ptr<CModule>& member : Members()) {
        out.OpenElement("Input");
        out.Attribute("ID", member->ID());
        out.CloseElement();
    }
    out.CloseElement();
}

int CDoor::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                      Effects& effects) const {
    return PlanRoutedAction(code, delay, sessionKey, kDoorRoutes, sizeof kDoorRoutes / sizeof kDoorRoutes[0],
                            request, effects);
}

// The order is a contract with ApplyFeatureRecord, which takes position 0 as the doors record and
// any other as the features.
std::vector<SServiceRequest> CDoor::FeatureRequests() const {
    return {RecordRequest("Doors", "sdKey", "doors"), RecordRequest("DoorsFeatures", "sdkey", "doorsfeatures")};
}

// The result says whether to go on to the next record. Only a doors record gives true; the
// features are the last, and a document without a root element ends the reading.
bool CDoor::ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record, const ComponentList& list) {
    const tinyxml2::XMLElement* root = record.RootElement();
    if (!root) return false;
    if (index == 0) {
        ApplyDoorsRecord(root, list);
        return true;
    }
    ApplyDoorFeatures(root, list);
    return false;
}

// Claims the first input whose device id is the element's text. An earlier owner is not checked,
// so the last door to claim an input holds it. A claim without rex leaves the type as it is.
void CDoor::ClaimInput(const tinyxml2::XMLElement* root, const char* element, bool rex, const ComponentList& list) {
    const char* id = ElementText(root->FirstChildElement(element));
    if (!id) return;
    // Only inputs are claimed: a relay or door may share the contact's id.
    for (const std::shared_ptr<CModule>& module : list) {
        if (!module || module->DeviceId() != id || (module->Type() != kTypeInput && module->Type() != kTypeRex))
            continue;
        if (CInput* input = dynamic_cast<CInput*>(module.get())) {
            input->SetOwnerDoorId(m_deviceId);
            if (rex) input->SetType(kTypeRex);
            return;
        }
    }
}

// Old claims are released before new ones are made, so an input the record no longer names is let
// go. The type is reset too: an input moving from FKREXContact to FKDataDoorContact would
// otherwise stay a REX.
void CDoor::ApplyDoorsRecord(const tinyxml2::XMLElement* root, const ComponentList& list) {
    // The old claims, as the list has them now: the links may not have seen them yet.
    if (!m_deviceId.empty())
        for (const std::shared_ptr<CModule>& module : list) {
            if (!module || module->OwnerDoorId() != m_deviceId ||
                (module->Type() != kTypeInput && module->Type() != kTypeRex))
                continue;
            if (CInput* input = dynamic_cast<CInput*>(module.get())) {
                input->SetOwnerDoorId("");
                input->SetType(kTypeInput);
            }
        }
    // The REX claims come last, so an input named as both contact and REX ends as kTypeRex.
    ClaimInput(root, "FKDataDoorContact", false, list);
    ClaimInput(root, "FKInterlockContact", false, list);
    ClaimInput(root, "FKREXContact", true, list);
    ClaimInput(root, "FKSecondaryREXContact", true, list);
    // Cleared first, so that a partition can be withdrawn: "12" grants arming and disarming, and a
    // later "0" or missing element takes both away.
    m_actionBitmask &= ~kPartitionActions;
    if (const char* partition = ElementText(root->FirstChildElement("FkPanelPartition"))) {
        m_partitionId = partition;
        if (m_partitionId != "0") m_actionBitmask |= kPartitionActions;
    } else {
        m_partitionId = "0";
    }
}

// Without an unlock time the old one stays. Otherwise the text, say "7", goes unconverted to the
// door and to the locks and readers with its device id that are in the list at this moment.
void CDoor::ApplyDoorFeatures(const tinyxml2::XMLElement* root, const ComponentList& list) {
    const char* unlockTime = ElementText(root->FirstChildElement("UTValue"));
    if (!unlockTime) return;
    m_maxTemporaryActionTimeout = unlockTime;
    for (const std::shared_ptr<CModule>& module : list)
        if (module && module->DeviceId() == m_deviceId &&
            (module->Type() == kTypeLock || module->Type() == kTypeReader))
            module->SetMaxTemporaryActionTimeout(unlockTime);
}

const std::string& CDoor::PartitionKey() const {
    return HasPartition() ? m_partitionId : CModule::PartitionKey();
}

// The door's own bits from one row: contact, partition arming and codes, lock events.
uint64_t CDoor::DoorBits(const CRowInput& input, uint64_t value, const std::string*& eventType, bool& renamed) {
    const DataRow& row = input.Row();
    // A plain OPEN clears only kDoorClosed, so a forced or too-long mark lasts until CLOSE. The
    // failure columns count only when no open state matched, and then replace the whole value.
    const std::string& open = RowValue(row, "OPENSTATE");
    if (open == "OPEN" || open == "STILLOPEN")
        ChangeBits(value, kDoorOpen, kDoorClosed);
    else if (open == "CLOSE")
        ChangeBits(value, kDoorClosed, kDoorOpen | kDoorOpenTooLong | kDoorForcedOpen);
    else if (open.compare(0, 5, "FORCE") == 0)
        ChangeBits(value, kDoorForcedOpen | kDoorOpen, kDoorClosed);
    else if (open.find("OPENTOOLONG") != std::string::npos)
        ChangeBits(value, kDoorOpen | kDoorOpenTooLong, kDoorClosed);
    else if (RowValue(row, "CONTROLLERFAILURE") == "1" || RowValue(row, "DOOREXIST") == "0")
        value = kNotMonitoring;

    if (HasPartition()) {
        // A row without ARMED leaves both bits alone; a value other than "1" counts as disarmed.
        const std::string* armed = FindRowValue(row, "ARMED");
        if (armed) {
            if (*armed == "1")
                ChangeBits(value, kArmed, kDisarmed);
            else
                ChangeBits(value, kDisarmed, kArmed);
        }
    }

    const std::string& code = RowValue(row, "ENUM");
    if (code == kCodeDoorChanged) {
        // The rename is flagged even when the name is not taken from this row.
        if (!input.NamesRead()) m_name = RowValue(row, "P3TXT");
        renamed = true;
    } else if (IsOneOf(code, kCodesPreArm)) {
        // Pre-arm, pre-disarm and alarm replace one another: a pre-arm code after an alarm sets
        // kPartitionPreArm and clears kPartitionAlarm.
        ChangeBits(value, kPartitionPreArm, kPartitionPreDisarm | kPartitionAlarm);
    } else if (code == kCodePreArmEnded) {
        ChangeBits(value, 0, kPartitionPreArm);
    } else if (IsOneOf(code, kCodesPreDisarm)) {
        ChangeBits(value, kPartitionPreDisarm, kPartitionPreArm | kPartitionAlarm);
    } else if (code == kCodePreDisarmEnded) {
        ChangeBits(value, 0, kPartitionPreDisarm);
    } else if (IsOneOf(code, kCodesPartitionAlarm)) {
        ChangeBits(value, kPartitionAlarm, kPartitionPreArm | kPartitionPreDisarm);
    } else if (IsOneOf(code, kCodesPartitionAlarmEnded)) {
        ChangeBits(value, 0, kPartitionCodes);
    }

    // A lock or unlock command leaves a user pending, which makes HandleEvent log and report it
    // even when the bits stay the same.
    int number = ReadEventCode(code);
    if (number == kCodeLockDoor) {
        eventType = &kEventLockDoor;
        m_userPending = true;
    } else if (number == kCodeUnlockDoor) {
        eventType = &kEventUnlockDoor;
        m_userPending = true;
    }
    return value;
}

Effects CDoor::HandleEvent(const CRowInput& input) {
    Effects effects;
    const DataRow& row = input.Row();
    if (NamedKeys(row, RowId(row)) == 0) return effects;
    const std::string* eventType = &kEventUnknown;
    bool renamed = false;
    uint64_t value = DoorBits(input, StartValue(), eventType, renamed);

    // A door that is itself not monitored stays a whole value; members that are not
    // monitored (or in error) add no bits, their alarms reach the door through IsAlarm.
    if (!IsWholeState(value)) {
        // Member bits are collected afresh, so one that a member has lost also leaves the door.
        // The mask turns 0x1F into 0x10, and a member adding 0x1 then makes it 0x11.
        value &= ~kMemberBits;
        for (const std::shared_ptr<CModule>& member : Members())
            if (!IsWholeState(member->State())) value |= member->State();
        // For example, a door at kNotMonitoring keeps that state when neither the row nor a member
        // gives a bit, instead of dropping to 0.
        if (value == 0 && IsWholeState(m_state)) value = m_state;  // no facts: stays
    }

    // The log lines come first, then the records read again after a rename, then the
    // documents (made now, with the members as they are now).
    const bool changed = value != m_state || m_userPending;
    if (changed) {
        if (m_userPending) {
            TakeCardHolder(row, *eventType);
            effects.push_back(
                SEffect::Log(0, "'%s' on door %s card %s", eventType->c_str(), m_name.c_str(), User().c_str()));
        }
        effects.push_back(SEffect::Log(0, "%s - Old State = 0x%llX  New State = 0x%llX", m_name.c_str(),
                                       static_cast<unsigned long long>(m_state),
                                       static_cast<unsigned long long>(value)));
    }
    // This does not depend on changed: a rename takes effect even when the state is the same.
    if (renamed) {
        effects.emplace_back(SEffect::kReloadFeatures);
        effects.emplace_back(SEffect::kRenamed);
    }
    // The row's time is read only for a document: reading it costs more than the rest.
    if (changed) {
        m_state = value;
        Report(effects, input.Time(), input.Context());
    }
    // Denied access is momentary. A row that brings kAccessDenied yields two reports, one with the
    // bit and one without, so the bit does not linger in m_state.
    if (!IsWholeState(m_state) && (m_state & kAccessDenied)) {
        m_state &= ~kAccessDenied;
        Report(effects, input.Time(), input.Context());
    }
    return effects;
}

bool CDoor::IsAlarm() const {
    if (m_state == kNotMonitoring || (m_state & (kDoorForcedOpen | kPartitionAlarm))) return true;
    for (const std::shared_ptr<CModule>& member : Members())
        if (member->IsAlarm()) return true;
    return false;
}

bool CDoor::IsAlert() const {
    // An alarm is also an alert, but not the reverse: a door that is merely open is an alert only.
    // Members are asked for their own alerts when the door itself gives no reason.
    if (IsAlarm()) return true;
    if (m_state & (kDoorOpen | kDoorOpenTooLong | kPartitionPreArm | kPartitionPreDisarm))
        return true;
    for (const std::shared_ptr<CModule>& member : Members())
        if (member->IsAlert()) return true;
    return false;
}

}  // namespace qv
