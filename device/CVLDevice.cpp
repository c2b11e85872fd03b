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
      m_operators(new COperatorManager(number)) {}

CVLDevice::~CVLDevice() {
    m_jobs.clear();
    m_job.Reset();
    m_components.clear();
    if (m_session && !m_session->GetSessionKey().empty()) m_session->Logout();
    m_session.reset();
    m_transport.reset();
    m_groups.clear();
    m_operators.reset();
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
    bool result = false;
    if (ApplySettings(device)) {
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
        m_renamesOut[component] = renameTo;
        Enqueue(RenameJob(component, renameTo));
        return changed;
    }
    Log(50, "Rename of %s to '%s' kept locally until the device is connected", component->DeviceId().c_str(),
        renameTo.c_str());
    component->SetName(renameTo);
    component->SetRenamePending(true);
    return true;
}

Task<void> CVLDevice::RenameJob(std::shared_ptr<CModule> component, std::string name) { co_await Rename(component, name); }

Task<void> CVLDevice::Rename(std::shared_ptr<CModule> component, std::string name) {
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
        int result = ParseCommandResult(reply.body);
        if (result == 0) co_return;  // the service's rename row brings the new name
        Log(50, "Rename of %s to '%s' failed: %s; name kept locally", component->DeviceId().c_str(), name.c_str(),
            StatusText(result));
    }
    component->SetName(name);
    NotifyLater();
    WakePlugin();
}

void CVLDevice::WriteConfig(tinyxml2::XMLElement* parent) {
    if (!parent) return;
    tinyxml2::XMLElement* device = parent->InsertNewChildElement("Device");
    device->SetAttribute("Number", m_settings.Number);
    device->SetAttribute("Enabled", m_settings.Enabled ? 1 : 0);
    device->SetAttribute("Serial", "");
    device->SetAttribute("Name", m_settings.Name.c_str());
    device->SetAttribute("Firmware", m_settings.Firmware.c_str());
    device->SetAttribute("ipAddress", m_settings.ipAddress.c_str());
    device->SetAttribute("Port", m_settings.Port.c_str());
    device->SetAttribute("username", m_settings.username.c_str());
    device->SetAttribute("password", m_settings.password.c_str());
    LinkComponents(m_components);  // a door lists its members
    for (const std::shared_ptr<CModule>& component : m_components) component->WriteConfig(device);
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
    // Requests in flight under the old session are abandoned, then the work that waits for
    // them: none of its steps runs after this.
    if (m_transport) m_transport->CancelAll();
    if (m_runningJobs || m_pumping) {
        // Called from inside a job's step: its frame goes once the step is over.
        if (m_job) m_abandoned.push_back(std::move(m_job));
        for (Task<void>& job : m_jobs) m_abandoned.push_back(std::move(job));
    }
    m_jobs.clear();
    m_job.Reset();
    for (const auto& rename : m_renamesOut) {
        Log(50, "Rename of %s to '%s' kept locally until the device is connected", rename.first->DeviceId().c_str(),
            rename.second.c_str());
        rename.first->SetName(rename.second);
        rename.first->SetRenamePending(true);
    }
    m_renamesOut.clear();
    m_stateFaultCode = 0;
    m_failedLists = 0;  // a new connection logs its own list failures
    m_operators->ResetOperators();
    DropStatusGroups();
    if (m_session) {
        m_session->Logout();
        m_session.reset();
    }
    // The logouts are the last requests of this connection; they finish on their own.
    if (m_transport && m_transport->InFlight() > 0) m_retiring.push_back(m_transport);
    m_transport.reset();
    for (const std::shared_ptr<CModule>& component : m_components) component->SetState(0);
    m_state = kNotConnected;
    ReportStatus(kNotConnected);
}

void CVLDevice::PumpTransport() {
    // A handler may stop the device and drop the transport: keep it alive for the turn.
    std::shared_ptr<IHttp> transport = m_transport;
    ++m_pumping;
    try {
        if (transport)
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
    RunJobs();
}

bool CVLDevice::HasWorkInFlight() const {
    if (m_transport && m_transport->InFlight() > 0) return true;
    for (const std::shared_ptr<IHttp>& old : m_retiring)
        if (old->InFlight() > 0) return true;
    return false;
}

void CVLDevice::Enqueue(Task<void> job) {
    m_jobs.push_back(std::move(job));
    RunJobs();
}

void CVLDevice::RunJobs() {
    // Jobs start only here, never inside one another: a job that is running is left alone.
    if (m_runningJobs) return;
    m_runningJobs = true;
    struct SRunning {
        bool& running;
        ~SRunning() { running = false; }
    } running{m_runningJobs};
    while (!(m_job && !m_job.Done())) {
        if (m_job) {
            try {
                m_job.Result();
            } catch (const std::exception& error) {
                Log(75, "device %d: work failed - %s", m_settings.Number, error.what());
            } catch (...) {
                Log(75, "device %d: work failed", m_settings.Number);
            }
            m_job.Reset();
        }
        if (m_jobs.empty()) break;
        m_job = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_job.Start();
    }
    m_runningJobs = false;
    if (m_pumping) return;
    m_abandoned.clear();
    if (m_notifyPending) {
        m_notifyPending = false;
        NotifyObservers();
    }
}

}  // namespace qv
