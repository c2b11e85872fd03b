// One door and the merge of its members. Thread: service thread.
#include "components/CDoor.h"

#include <tinyxml2.h>

#include "components/EventCodes.h"
#include "host/HostLink.h"

namespace qv {

namespace {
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

CDoor::CDoor(int deviceNumber, int id, const std::string& name, const std::string& deviceId,
             ComponentList* components)
    : CModule(deviceNumber, id, name, deviceId), m_components(components) {
    m_type = kTypeDoor;
    m_direction = 2;
    m_actionBitmask = kActionLock | kActionUnlock | kActionEnableReader | kActionDisableReader |
                      kActionOneTimeAccess;
    AddUserEventMeta({&kEventAccessGranted, &kEventAccessDenied, &kEventAccessTimeout,
                      &kEventLockDoor, &kEventUnlockDoor});
}

CDoor::~CDoor() {}

std::vector<std::shared_ptr<CModule>> CDoor::Members() const {
    std::vector<std::shared_ptr<CModule>> members;
    if (!m_components || m_deviceId.empty()) return members;
    for (const std::shared_ptr<CModule>& module : *m_components)
        if (module && module.get() != this && module->OwnerDoorId() == m_deviceId)
            members.push_back(module);
    return members;
}

void CDoor::WriteConfig(tinyxml2::XMLElement* parent) {
    if (!parent) return;
    tinyxml2::XMLElement* element = NewConfigElement(parent);
    element->SetAttribute("TemporaryActionTimeout", m_temporaryActionTimeout);
    element->SetAttribute("MaxTemporaryActionTimeout", m_maxTemporaryActionTimeout.c_str());
    element->SetAttribute("ActionBitmask", m_actionBitmask);
    element->SetAttribute("EnableEventMeta", m_enableEventMeta ? "1" : "0");
    WriteMetaTemplate(m_eventMeta, element);
    for (const std::shared_ptr<CModule>& member : Members())
        element->InsertNewChildElement("Input")->SetAttribute("ID", member->ID());
    parent->InsertEndChild(element);
}

int CDoor::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request) const {
    return PlanRoutedAction(code, delay, sessionKey, kDoorRoutes, sizeof kDoorRoutes / sizeof kDoorRoutes[0],
                            request);
}

std::vector<SServiceRequest> CDoor::FeatureRequests() const {
    return {RecordRequest("Doors", "sdKey", "doors"), RecordRequest("DoorsFeatures", "sdkey", "doorsfeatures")};
}

bool CDoor::ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record) {
    const tinyxml2::XMLElement* root = record.RootElement();
    if (!root) return false;
    if (index == 0) {
        ApplyDoorsRecord(root);
        return true;
    }
    ApplyDoorFeatures(root);
    return false;
}

void CDoor::ClaimInput(const tinyxml2::XMLElement* root, const char* element, bool rex) {
    const char* id = ElementText(root->FirstChildElement(element));
    if (!id || !m_components) return;
    // Only inputs are claimed: a relay or door may share the contact's id.
    for (const std::shared_ptr<CModule>& module : *m_components) {
        if (!module || module->DeviceId() != id ||
            (module->Type() != kTypeInput && module->Type() != kTypeRex))
            continue;
        module->SetOwnerDoorId(m_deviceId);
        if (rex) module->SetType(kTypeRex);
        return;
    }
}

void CDoor::ApplyDoorsRecord(const tinyxml2::XMLElement* root) {
    for (const std::shared_ptr<CModule>& member : Members())
        if (member->Type() == kTypeInput || member->Type() == kTypeRex) {
            member->SetOwnerDoorId("");
            member->SetType(kTypeInput);
        }
    ClaimInput(root, "FKDataDoorContact", false);
    ClaimInput(root, "FKInterlockContact", false);
    ClaimInput(root, "FKREXContact", true);
    ClaimInput(root, "FKSecondaryREXContact", true);
    m_actionBitmask &= ~kPartitionActions;
    if (const char* partition = ElementText(root->FirstChildElement("FkPanelPartition"))) {
        m_partitionId = partition;
        if (m_partitionId != "0") m_actionBitmask |= kPartitionActions;
    } else {
        m_partitionId = "0";
    }
}

void CDoor::ApplyDoorFeatures(const tinyxml2::XMLElement* root) {
    const char* unlockTime = ElementText(root->FirstChildElement("UTValue"));
    if (!unlockTime) return;
    m_maxTemporaryActionTimeout = unlockTime;
    if (!m_components) return;
    for (const std::shared_ptr<CModule>& module : *m_components)
        if (module && module->DeviceId() == m_deviceId &&
            (module->Type() == kTypeLock || module->Type() == kTypeReader))
            module->SetMaxTemporaryActionTimeout(unlockTime);
}

const std::string& CDoor::PartitionKey() const {
    return HasPartition() ? m_partitionId : CModule::PartitionKey();
}

// The door's own bits from one row: contact, partition arming and codes, lock events.
uint64_t CDoor::DoorBits(const DataRow& row, uint64_t value, const std::string*& eventType,
                         Effects& effects) {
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
        m_name = RowValue(row, "P3TXT");
        effects.push_back({SEffect::kReloadFeatures, {}, {}});
        effects.push_back({SEffect::kRenamed, {}, {}});
    } else if (IsOneOf(code, kCodesPreArm)) {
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

Effects CDoor::HandleEvent(const DataRow& row) {
    Effects effects;
    if (NamedKeys(row, RowId(row)) == 0) return effects;
    const std::string* eventType = &kEventUnknown;
    uint64_t value = DoorBits(row, StartValue(), eventType, effects);

    // A door that is itself not monitored stays a whole value; members that are not
    // monitored (or in error) add no bits, their alarms reach the door through IsAlarm.
    if (!IsWholeState(value)) {
        value &= ~kMemberBits;
        for (const std::shared_ptr<CModule>& member : Members())
            if (!IsWholeState(member->State())) value |= member->State();
        if (value == 0 && IsWholeState(m_state)) value = m_state;  // no facts: stays
    }

    // The row's time is read only for a document: reading it costs more than the rest.
    SEventTime time;
    bool timed = false;
    if (value != m_state || m_userPending) {
        time = EventTime(row);
        timed = true;
        if (m_userPending) {
            TakeCardHolder(row, *eventType);
            Log(0, "'%s' on door %s card %s", eventType->c_str(), m_name.c_str(), m_user.c_str());
        }
        Log(0, "%s - Old State = 0x%llX  New State = 0x%llX", m_name.c_str(),
            static_cast<unsigned long long>(m_state), static_cast<unsigned long long>(value));
        m_state = value;
        Report(effects, time.seconds, time.milliseconds);
    }
    if (!IsWholeState(m_state) && (m_state & kAccessDenied)) {
        m_state &= ~kAccessDenied;
        if (!timed) time = EventTime(row);
        Report(effects, time.seconds, time.milliseconds);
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
    if (IsAlarm()) return true;
    if (m_state & (kDoorOpen | kDoorOpenTooLong | kPartitionPreArm | kPartitionPreDisarm))
        return true;
    for (const std::shared_ptr<CModule>& member : Members())
        if (member->IsAlert()) return true;
    return false;
}

}  // namespace qv
