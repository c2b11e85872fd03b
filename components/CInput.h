// One input: normal or alarmed, supervised or not; supervision actions; REX grants and
// alarms once a door claims it as a REX contact. Thread: service thread.
#pragma once

#include "components/CModule.h"

namespace qv {

class CInput : public CModule {
public:
    CInput(std::shared_ptr<IHttp> http, std::shared_ptr<ISession> session, int deviceNumber, int id,
           const std::string& name, const std::string& deviceId, ComponentList* components);
    ~CInput() override;

    int PerformAction(int code, int delay, const char* sessionKey) override;
    bool HandleEvent(const DataRow& row) override;
    void LoadFeatures() override;
    bool IsAlarm() const override;
    bool IsAlert() const override;

private:
    uint64_t OwnRow(const DataRow& row);

    ComponentList* m_components;  // the device's list; not owned
};

}  // namespace qv
