// Host renames of a device's components. Thread: service thread only.
#include "device/CRenames.h"

#include "device/CConnection.h"
#include "device/CSiteReader.h"
#include "device/IDeviceContext.h"
#include "host/HostLink.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/ReplyLimits.h"
#include "service/TransferFailure.h"

namespace qv {

CRenames::CRenames(IDeviceContext& device, CSiteReader& site) : m_device(device), m_site(site) {}

void CRenames::SetName(const std::shared_ptr<CModule>& component, const std::string& name, bool pending) {
    component->SetName(name);
    component->SetRenamePending(pending);
    m_site.Touch();
}

void CRenames::Ask(const std::shared_ptr<CModule>& component, const std::string& name) {
    const bool queued = m_queued.count(component) != 0;
    m_queued[component] = name;
    if (!queued) m_device.Schedule(Job(component));
}

void CRenames::KeepLocally(const std::shared_ptr<CModule>& component, const std::string& name) {
    Log(50, "Rename of %s to '%s' kept locally until the device is connected", component->DeviceId().c_str(),
        name.c_str());
    SetName(component, name, true);
}

void CRenames::KeepUnanswered() {
    // The last name given wins.
    for (const auto& queued : m_queued) m_out[queued.first] = queued.second;
    m_queued.clear();
    std::map<std::shared_ptr<CModule>, std::string> out;
    out.swap(m_out);
    for (const auto& rename : out) KeepLocally(rename.first, rename.second);
}

Task<void> CRenames::Job(std::shared_ptr<CModule> component) {
    auto queued = m_queued.find(component);
    if (queued == m_queued.end()) co_return;
    std::string name = queued->second;
    m_queued.erase(queued);
    CConnection* link = m_device.Link();
    if (!link || !link->Session()) {
        Log(50, "Rename of %s to '%s' not sent: no connection; name kept locally", component->DeviceId().c_str(),
            name.c_str());
        SetName(component, name, false);
        m_device.NotifyLater();
        WakePlugin();
        co_return;
    }
    co_await Rename(*link, component, name);
}

Task<void> CRenames::SendPending(CConnection& link) {
    ComponentList pending;
    for (const std::shared_ptr<CModule>& component : m_site.Components())
        if (component->RenamePending()) pending.push_back(component);
    for (const std::shared_ptr<CModule>& component : pending) {
        if (!component->RenamePending()) continue;
        co_await Rename(link, component, component->Name());
    }
}

Task<void> CRenames::Rename(CConnection& link, std::shared_ptr<CModule> component, std::string name) {
    component->SetRenamePending(false);
    SServiceRequest rename = component->RenameRequest(name);
    m_out[component] = name;
    SHttpReply reply = co_await Request(link.Transport(), PutRequest(rename.Path(link.SessionKey()), rename.body, kActionReplyBytes));
    m_out.erase(component);
    if (m_queued.count(component)) co_return;  // a later name follows
    const int result = reply.result != 0 ? kConnectionError : ParseCommandResult(reply.body);
    if (result == 0) co_return;  // the service's rename row brings the new name
    if (result == kInvalidOperatorSession) {
        // Asked again under the new session.
        SetName(component, name, true);
        m_device.SessionLost();
        co_return;
    }
    Log(50, "Rename of %s to '%s' failed: %s; name kept locally", component->DeviceId().c_str(), name.c_str(),
        reply.result != 0 ? TransferFailureText(reply).c_str() : StatusText(result));
    SetName(component, name, false);
    m_device.NotifyLater();
    WakePlugin();
}

}  // namespace qv
