// The names the host gives a device's components, asked of the service: one rename at a
// time per component, the last name given while one waits replacing it (so the service
// never answers with a name older than one asked already). A name the service refuses, or
// that cannot be sent, is kept locally; a name given while the device is not connected, or
// asked for and not answered when it stops, is kept locally and asked for after the next
// connect's reading. Thread: service thread only; the renames resume from the pump.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "components/CModule.h"
#include "service/Task.h"

namespace qv {

class IDeviceContext;
class CConnection;
class CSiteReader;

class CRenames {
public:
    CRenames(IDeviceContext& device, CSiteReader& site);

    // The host named the component while the device is logged in: asked of the service.
    void Ask(const std::shared_ptr<CModule>& component, const std::string& name);
    // The host named it while the device is not connected.
    void KeepLocally(const std::shared_ptr<CModule>& component, const std::string& name);
    // The device stops: the names asked for and not answered are kept locally.
    void KeepUnanswered();
    // After a connect's reading: the names kept locally are asked for, one after another.
    Task<void> SendPending(CConnection& link);

private:
    Task<void> Job(std::shared_ptr<CModule> component);
    Task<void> Rename(CConnection& link, std::shared_ptr<CModule> component, std::string name);
    void SetName(const std::shared_ptr<CModule>& component, const std::string& name, bool pending);

    IDeviceContext& m_device;
    CSiteReader& m_site;
    // Renames asked of the service and not yet answered, and the host's names waiting to be
    // asked for.
    std::map<std::shared_ptr<CModule>, std::string> m_out;
    std::map<std::shared_ptr<CModule>, std::string> m_queued;
};

}  // namespace qv
