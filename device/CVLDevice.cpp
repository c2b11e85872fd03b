// CVLDevice: creation, settings, configuration, status document, stop, transport pump.
// Thread: service thread only.
#include "device/CVLDevice.h"

#include <algorithm>

#include <tinyxml2.h>

#include "components/ComponentLinks.h"
#include "host/HostDocuments.h"
#include "host/HostLink.h"
#include "operators/COperatorManager.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/TextCase.h"

namespace qv {

namespace {

// Stores a present attribute that differs from the stored text; true when it changed.
bool TakeText(const tinyxml2::XMLElement* element, const char* name, std::string& stored) {
    const char* value = element->Attribute(name);
    if (!value || stored == value) return false;
    stored = value;
    return true;
}

}  // namespace

std::shared_ptr<CVLDevice> CVLDevice::Create(int number,
                                             const std::shared_ptr<IEventObserver>& observer,
                                             TransportFactory factory) {
    std::shared_ptr<CVLDevice> device = std::make_shared<CVLDevice>(number, factory);
    if (observer) device->AddObserver(observer);
    return device;
}

CVLDevice::CVLDevice(int number, TransportFactory factory)
    : CDevice(number),
      m_transportFactory(factory),
      m_operators(new COperatorManager(number)),
      m_work([this](unsigned kinds) { return Reread(kinds); },
             [this](const char* what) { Log(75, "device %d: work failed - %s", m_settings.Number, what); }) {}

CVLDevice::~CVLDevice() {
    // The work's frames go first (m_work is declared last), then the rest.
    if (m_session && !m_session->GetSessionKey().empty()) m_session->Logout();
}

void CVLDevice::OnNotify() { m_componentChanged = true; }

bool CVLDevice::ApplySettings(const tinyxml2::XMLElement* device) {
    bool changed = false;
    changed |= TakeText(device, "ipAddress", m_settings.ipAddress);
    changed |= TakeText(device, "Port", m_settings.Port);
    if (const char* user = device->Attribute("username")) {
        std::string lowered = LowerLocale(user);
        if (lowered != m_settings.username) {
            m_settings.username = lowered;
            changed = true;
        }
    }
    changed |= TakeText(device, "password", m_settings.password);
    int enabled = 0;
    if (device->QueryIntAttribute("Enabled", &enabled) == tinyxml2::XML_SUCCESS &&
        (enabled != 0) != m_settings.Enabled) {
        m_settings.Enabled = enabled != 0;
        changed = true;
    }
    if (const char* name = device->Attribute("Name")) m_settings.Name = name;
    return changed;
}

bool CVLDevice::ApplyConfig(const tinyxml2::XMLElement* device, bool fromFile) {
    if (!device) return false;
    NoteChange();
    bool result = false;
    if (ApplySettings(device)) {
        m_sessionLost = false;  // a stop for a change: held work goes with the old settings
        Stop();
        result = true;
    }
    // A disabled device takes no new components from the host, but the values the host owns
    // are kept for the components it has, in every state.
    const bool create = fromFile || m_settings.Enabled;
    for (const tinyxml2::XMLElement* child = device->FirstChildElement("Input"); child;
         child = child->NextSiblingElement("Input"))
        result |= ApplyComponentConfig(child, create);
    return result;
}

bool CVLDevice::ApplyComponentConfig(const tinyxml2::XMLElement* element, bool create) {
    int id = 0;
    if (!element->Attribute("Name") || element->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS)
        return false;
    if (id < 0) {
        // Such an element would never find its component again: one more on every document.
        Log(50, "component element with ID %d refused: the ID must not be negative", id);
        return false;
    }
    ComponentFinder key;
    key.id = id;
    std::shared_ptr<CModule> component = FindComponent(m_components, key);
    if (!component) {
        if (create) CreateFromConfig(element, id);  // the element is already the configuration
        return false;
    }
    std::string renameTo;
    bool changed = component->ApplyConfig(element, renameTo);
    if (renameTo.empty()) return changed;
    if (m_state == kConnected && m_transport && m_session) {
        // Names given while one waits to be sent replace it: only the last is asked for, so
        // the service never answers with a name older than one asked already.
        const bool queued = m_renamesQueued.count(component) != 0;
        m_renamesQueued[component] = renameTo;
        if (!queued) Schedule(RenameJob(component));
        return changed;
    }
    Log(50, "Rename of %s to '%s' kept locally until the device is connected", component->DeviceId().c_str(),
        renameTo.c_str());
    component->SetName(renameTo);
    component->SetRenamePending(true);
    return true;
}

Task<void> CVLDevice::RenameJob(std::shared_ptr<CModule> component) {
    auto queued = m_renamesQueued.find(component);
    if (queued == m_renamesQueued.end()) co_return;
    std::string name = queued->second;
    m_renamesQueued.erase(queued);
    co_await Rename(component, name);
}

Task<void> CVLDevice::Rename(std::shared_ptr<CModule> component, std::string name) {
    NoteChange();
    component->SetRenamePending(false);
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport || !m_session) {
        Log(50, "Rename of %s to '%s' not sent: no connection; name kept locally", component->DeviceId().c_str(),
            name.c_str());
    } else {
        SServiceRequest rename = component->RenameRequest(name);
        m_renamesOut[component] = name;
        SHttpReply reply = co_await Request(transport, PutRequest(rename.Path(SessionKey()), rename.body));
        m_renamesOut.erase(component);
        if (m_renamesQueued.count(component)) co_return;  // a later name follows
        int result = reply.result != 0 ? kConnectionError : ParseCommandResult(reply.body);
        if (result == 0) co_return;  // the service's rename row brings the new name
        if (result == kInvalidOperatorSession) {
            // Asked again under the new session.
            component->SetName(name);
            component->SetRenamePending(true);
            SessionLost();
            co_return;
        }
        Log(50, "Rename of %s to '%s' failed: %s; name kept locally", component->DeviceId().c_str(), name.c_str(),
            reply.result != 0 ? TransferErrorText(reply.result) : StatusText(result));
    }
    component->SetName(name);
    NoteChange();
    NotifyLater();
    WakePlugin();
}

void CVLDevice::WriteConfig(CXmlWriter& out) {
    out.OpenElement("Device");
    out.Attribute("Number", m_settings.Number);
    out.Attribute("Enabled", m_settings.Enabled ? 1 : 0);
    out.Attribute("Serial", "");
    out.Attribute("Name", m_settings.Name);
    out.Attribute("Firmware", m_settings.Firmware);
    out.Attribute("ipAddress", m_settings.ipAddress);
    out.Attribute("Port", m_settings.Port);
    out.Attribute("username", m_settings.username);
    out.Attribute("password", m_settings.password);
    LinkComponents(m_components);  // a door lists its members
    for (const std::shared_ptr<CModule>& component : m_components) component->WriteConfig(out);
    out.CloseElement();
}

void CVLDevice::ReportStatus(int state) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* device = NewDeviceDocument(document, m_settings.Number);
    int32_t seconds = 0, milliseconds = 0;
    CurrentTime(seconds, milliseconds);
    device->SetAttribute("Connected", state);
    device->SetAttribute("Time", seconds);
    device->SetAttribute("Milliseconds", milliseconds);
    LinkComponents(m_components);  // a door's alarms include its members'
    for (const std::shared_ptr<CModule>& component : m_components)
        component->WriteState(device, seconds, milliseconds);
    if (TraceOn()) LogText(25, "name=status,dir=out,xml=" + MaskedTraceText(document));
    SendDocument(document, kCategoryStatus);
}

void CVLDevice::Stop() {
    ++m_connection;
    NoteChange();
    // Requests in flight under the old session are abandoned but the events reply (its rows
    // are off the service's queue) and a login (a session granted all the same is ended).
    if (m_transport) m_transport->CancelForStop();
    // The rows already in are handed out; the work of the old connection ends, but work
    // queued under a session the service forgot waits for the new one.
    m_work.Stop(m_sessionLost, m_pumping > 0);
    if (!m_sessionLost) m_work.HoldJobs(false);
    m_row = SRowInProgress();
    if (m_componentChanged) {
        m_componentChanged = false;
        NotifyLater();
    }
    // The names asked of the service and not answered are kept locally (the last one given).
    for (const auto& queued : m_renamesQueued) m_renamesOut[queued.first] = queued.second;
    for (const auto& rename : m_renamesOut) {
        Log(50, "Rename of %s to '%s' kept locally until the device is connected", rename.first->DeviceId().c_str(),
            rename.second.c_str());
        rename.first->SetName(rename.second);
        rename.first->SetRenamePending(true);
    }
    m_renamesOut.clear();
    m_renamesQueued.clear();
    m_checksQueued.clear();
    m_stateFaultCode = 0;
    m_failedLists = 0;  // a new connection logs its own list failures
    m_connectReading = false;
    m_collectFeatures = false;
    m_operators->ResetOperators();
    EndConnection();
    for (const std::shared_ptr<CModule>& component : m_components) component->SetState(0);
    m_state = kNotConnected;
    ReportStatus(kNotConnected);
    AfterWork();
}

void CVLDevice::Remove() {
    m_removed = true;
    m_sessionLost = false;
    Stop();
}

void CVLDevice::EndConnection() {
    DropStatusGroups();
    if (m_session) {
        // With its events reply under way the session is ended once that reply is in.
        if (m_eventsInFlight)
            m_lingering.emplace_back(m_connection - 1, m_session);
        else
            m_session->Logout();
        m_session.reset();
    }
    m_eventsInFlight = false;
    m_drainDue = false;
    // The logouts (and a last events reply) are the last requests of this connection.
    if (m_transport && m_transport->InFlight() > 0) m_retiring.push_back(m_transport);
    m_transport.reset();
}

void CVLDevice::PumpTransport() {
    // A handler may stop the device and drop the transport: keep it alive for the turn.
    std::shared_ptr<IHttp> transport = m_transport;
    ++m_pumping;
    try {
        // A transport with nothing in flight has nothing to deliver: its turn costs nothing.
        if (transport && transport->InFlight() > 0)
            if (IPollable* pollable = dynamic_cast<IPollable*>(transport.get())) pollable->Poll(0);
        std::vector<std::shared_ptr<IHttp>> retiring(m_retiring);
        for (const std::shared_ptr<IHttp>& old : retiring)
            if (IPollable* pollable = dynamic_cast<IPollable*>(old.get())) pollable->Poll(0);
    } catch (...) {
        --m_pumping;
        throw;
    }
    --m_pumping;
    m_retiring.erase(std::remove_if(m_retiring.begin(), m_retiring.end(),
                                    [](const std::shared_ptr<IHttp>& old) { return old->InFlight() == 0; }),
                     m_retiring.end());
    if (m_drainDue) {
        m_drainDue = false;
        if (m_state == kConnected) SendEventsPoll();
    }
    m_work.Run();
    AfterWork();
}

bool CVLDevice::HasWorkInFlight() const {
    if (m_transport && m_transport->InFlight() > 0) return true;
    for (const std::shared_ptr<IHttp>& old : m_retiring)
        if (old->InFlight() > 0) return true;
    return false;
}

void CVLDevice::Schedule(Task<void> job) {
    m_work.Enqueue(std::move(job));
    AfterWork();
}

void CVLDevice::PushLane(std::unique_ptr<ILaneItem> item) {
    m_work.PushLane(std::move(item));
    AfterWork();
}

void CVLDevice::AfterWork() {
    if (m_pumping) return;
    m_work.Sweep();
    if (m_notifyPending) {
        m_notifyPending = false;
        NotifyObservers();
    }
}

}  // namespace qv
