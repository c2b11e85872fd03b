// One card reader: access granted, denied and timed out with the card holder as event
// metadata; reader enabled or disabled, and the actions for it. Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CReader : public CModule {
public:
    CReader(int deviceNumber, int id, const std::string& name, const std::string& deviceId,
            ComponentList* components);
    ~CReader() override;

    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request) const override;
    Effects HandleEvent(const DataRow& row) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
    // Its own rows, and the contact rows of its door (they end a grant).
    unsigned RowKeys() const override { return kKeyOwnId | kKeyDoorContact; }

private:
    uint64_t OwnRow(const DataRow& row, const std::string*& eventType);

    ComponentList* m_components;  // the device's list; not owned
};

}  // namespace qv
