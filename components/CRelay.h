// One output relay: activated or deactivated; activate (for good or for a time) and
// deactivate actions; name and activation time from the service. Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CRelay : public CModule {
public:
    CRelay(int deviceNumber, int id, const std::string& name, const std::string& deviceId);
    ~CRelay() override;

    int PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                   Effects& effects) const override;
    Effects HandleEvent(const CRowInput& input) override;
    std::vector<SServiceRequest> FeatureRequests() const override;
    bool ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record, const ComponentList& list) override;
    bool IsAlarm() const override;
    bool IsAlert() const override;
};

}  // namespace qv
