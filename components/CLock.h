// The lock of one door: locked, unlocked, lock failure; lock and unlock actions.
// Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CLock : public CModule {
public:
    CLock(int deviceNumber, int id,
          const std::string& name, const std::string& deviceId);
    ~CLock() override;

    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                   Effects& effects) const override;
    Effects HandleEvent(const CRowInput& input) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
    // A lock belongs to the door whose DeviceId it shares.
    const std::string& OwnerDoorId() const override { return m_deviceId; }
};

}  // namespace qv
