// One input: normal or alarmed, supervised or not; supervision actions; REX grants and
// alarms once a door claims it as a REX contact. Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CInput : public CModule {
public:
    CInput(int deviceNumber, int id,
           const std::string& name, const std::string& deviceId, ComponentList* components);
    ~CInput() override;

    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request) const override;
    Effects HandleEvent(const DataRow& row) override;
    std::vector<SServiceRequest> FeatureRequests() const override;
    bool ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
    // Its own rows and its door's rows; a REX input also the contact rows of its door.
    unsigned RowKeys() const override {
        return kKeyOwnId | kKeyOwnerDoor | (m_type == kTypeRex ? kKeyDoorContact : 0u);
    }

private:
    uint64_t OwnRow(const DataRow& row, bool fromDoor, Effects& effects);

    ComponentList* m_components;  // the device's list; not owned
};

}  // namespace qv
