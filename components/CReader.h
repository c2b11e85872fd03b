// One card reader: access granted, denied and timed out with the card holder as event
// metadata; reader enabled or disabled, and the actions for it. Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CReader : public CModule {
public:
    CReader(int deviceNumber, int id, const std::string& name, const std::string& deviceId);
    ~CReader() override;

    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                   Effects& effects) const override;
    Effects HandleEvent(const CRowInput& input) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
    // Its own rows, and the contact rows of its door (they end a grant).
    unsigned RowKeys() const override { return kKeyOwnId | kKeyDoorContact; }
    // A reader belongs to the door whose DeviceId it shares.
    const std::string& OwnerDoorId() const override { return m_deviceId; }
    const MetaList& EventMeta() const override { return ReaderEventMeta(); }
    const std::string& DoorGroupKey() const override { return m_deviceId; }
    void SetDoorGroup(std::shared_ptr<const SDoorGroup> group) override { m_doorGroup = std::move(group); }

private:
    uint64_t OwnRow(const DataRow& row, const std::string*& eventType);

    std::shared_ptr<const SDoorGroup> m_doorGroup;  // of its door: the door's contacts
};

}  // namespace qv
