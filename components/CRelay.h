// One output relay: activated or deactivated; activate (for good or for a time) and
// deactivate actions; name and activation time from the service. Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CRelay : public CModule {
public:
    CRelay(std::shared_ptr<IHttp> http, std::shared_ptr<ISession> session, int deviceNumber,
           int id, const std::string& name, const std::string& deviceId);
    ~CRelay() override;

    int PerformAction(int code, int delay, const char* sessionKey) override;
    bool HandleEvent(const DataRow& row) override;
    void LoadFeatures() override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
};

}  // namespace qv
