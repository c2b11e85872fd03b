// One input: normal or alarmed, supervised or not; supervision actions; REX grants and
// alarms once a door claims it as a REX contact. Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CInput : public CModule {
public:
    CInput(int deviceNumber, int id, const std::string& name, const std::string& deviceId);
    ~CInput() override;

    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                   Effects& effects) const override;
    Effects HandleEvent(const CRowInput& input) override;
    std::vector<SServiceRequest> FeatureRequests() const override;
    bool ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record, const ComponentList& list) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
    // Its own rows and its door's rows; a REX input also the contact rows of its door.
    unsigned RowKeys() const override {
        return kKeyOwnId | kKeyOwnerDoor | (m_type == kTypeRex ? kKeyDoorContact : 0u);
    }
    // The door that claimed it (empty: none); set by the door's records.
    const std::string& OwnerDoorId() const override { return m_ownerDoorId; }
    void SetOwnerDoorId(const std::string& id) { m_ownerDoorId = id; }
    const std::string& DoorGroupKey() const override { return m_ownerDoorId; }
    void SetDoorGroup(std::shared_ptr<const SDoorGroup> group) override { m_doorGroup = std::move(group); }

private:
    uint64_t OwnRow(const CRowInput& input, bool fromDoor, Effects& effects);

    std::string m_ownerDoorId;
    std::shared_ptr<const SDoorGroup> m_doorGroup;  // of its door: the contacts of a REX input
};

}  // namespace qv
