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

    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request) const override;
    Effects HandleEvent(const DataRow& row) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
};

}  // namespace qv
