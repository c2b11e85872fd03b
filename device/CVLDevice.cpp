// CVLDevice: creation, settings, configuration, status document, the phase's one
// transition, stop, transport pump. Thread: service thread only.
#include "device/CVLDevice.h"

#include <algorithm>
#include <cassert>

#include <tinyxml2.h>

#include "components/ComponentLinks.h"
#include "host/HostDocuments.h"
#include "host/HostLink.h"
#include "operators/COperatorManager.h"
#include "operators/DefaultSessionFactory.h"
#include "service/IHttp.h"
#include "service/ISession.h"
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

std::shared_ptr<CVLDevice> CVLDevice::Create(int number, const std::shared_ptr<IEventObserver>& observer,
                                             TransportFactory factory, SActionTiming timing) {
    std::shared_ptr<CVLDevice> device = std::make_shared<CVLDevice>(number, factory, std::move(timing));
    if (observer) device->AddObserver(observer);
    return device;
}

CVLDevice::CVLDevice(int number, TransportFactory factory, SActionTiming timing)
    : CDevice(number),
      m_transportFactory(factory),
      m_logouts(*this),
      m_site(*this),
      m_renames(*this, m_site),
      m_handout(*this, m_site),
      m_operators(new COperatorManager(number, DefaultSessionFactory(m_logouts.Sender()))),
      m_actions(*this, *m_operators, std::move(timing)),
      m_work([this](const char* what) { Log(75, "device %s: work failed - %s", Label().c_str(), what); }) {
    m_work.HoldJobs(true);  // until connected
}

CVLDevice::~CVLDevice() {}

int CVLDevice::GetState() const { return HostState(Phase(), m_link ? m_link->Refusal() : 0); }

void CVLDevice::Enter(EPhase to, int refusal) {
    const EPhase from = Phase();
    assert(IsAllowed(from, to));
    if (!IsAllowed(from, to)) return;
    if (m_link) m_link->SetPhase(to, refusal);
    // Jobs run while connected; the events wait while the site is read.
    m_work.HoldJobs(to != EPhase::kConnected);
    if (to == EPhase::kReadingSite || to == EPhase::kResuming) m_work.HoldLane(true);
    if (to == EPhase::kConnected) m_work.HoldLane(false);
    if (to == EPhase::kLost && IsLoggedIn(from)) {
        // The plug-in's reconnect starts at once; its stop tells the host.
        WakePlugin();
        return;
    }
    ReportStatus(HostState(to, refusal));
}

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
    m_site.Touch();  // a configuration may change what a row does
    bool result = false;
    if (ApplySettings(device)) {
        StopAs(EStop::kForGood);  // the next connect uses the new settings
        m_logouts.ServerChanged();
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
    std::shared_ptr<CModule> component = m_site.Find(id);
    if (!component) {
        if (create) m_site.CreateFromConfig(element, id, m_link.get());  // the element is already the configuration
        return false;
    }
    std::string renameTo;
    const bool changed = component->ApplyConfig(element, renameTo);
    if (renameTo.empty()) return changed;
    if (m_link && IsLoggedIn(m_link->Phase()) && m_link->Session()) {
        m_renames.Ask(component, renameTo);
        return changed;
    }
    m_renames.KeepLocally(component, renameTo);
    return true;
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
    LinkComponents(m_site.Components());  // a door lists its members
    for (const std::shared_ptr<CModule>& component : m_site.Components()) component->WriteConfig(out);
    out.CloseElement();
}

void CVLDevice::ReportStatus(int state) {
    int32_t seconds = 0, milliseconds = 0;
    CurrentTime(seconds, milliseconds);
    // Written straight out as text, every component's state element in it.
    std::string document, trace;
    SXmlTexts texts;
    texts.compact = &document;
    if (TraceOn()) texts.trace = &trace;
    CXmlWriter out(texts);
    OpenDeviceDocument(out, m_settings.Number);
    out.Attribute("Connected", state);
    out.Attribute("Time", seconds);
    out.Attribute("Milliseconds", milliseconds);
    LinkComponents(m_site.Components());  // a door's alarms include its members'
    for (const std::shared_ptr<CModule>& component : m_site.Components())
        component->WriteState(out, seconds, milliseconds);
    CloseDeviceDocument(out);
    if (TraceOn()) LogText(25, "name=status,dir=out,xml=" + trace);
    SendDocumentText(document, kCategoryStatus);
}

std::string CVLDevice::Label() const {
    return std::to_string(m_settings.Number) + " (" + m_settings.ipAddress + ":" + m_settings.Port + ")";
}

void CVLDevice::SessionLost() {
    // Once per session: the first answer that it is unknown decides.
    if (!m_link || !IsLoggedIn(m_link->Phase())) return;
    Log(50, "Session of device %s is no longer known to the service; logging in again", Label().c_str());
    m_link->ForgetSession();  // the service has it no more: nothing to log out
    Enter(EPhase::kLost);
}

void CVLDevice::NoteEventsPath(const std::string& problem) {
    if (problem == m_eventsProblem) return;
    if (problem.empty())
        Log(50, "Events of device %s are read again", Label().c_str());
    else if (m_eventsProblem.empty())
        Log(50, "Events of device %s cannot be read: %s", Label().c_str(), problem.c_str());
    else
        return;  // still failing, for another reason: the first line stands
    m_eventsProblem = problem;
}

void CVLDevice::ConnectionLost() {
    if (!IsLoggedIn(Phase())) return;
    Enter(EPhase::kLost);
}

void CVLDevice::Stop() {
    // A connection lost in transfer keeps its session for a resume; one whose session the
    // service forgot connects anew; any other stop is for good.
    if (Phase() == EPhase::kLost)
        StopAs(m_link->Session() ? EStop::kSuspend : EStop::kReconnect);
    else
        StopAs(EStop::kForGood);
}

void CVLDevice::Close() { StopAs(EStop::kForGood); }

void CVLDevice::Remove() {
    m_removed = true;
    StopAs(EStop::kForGood);
}

void CVLDevice::StopAs(EStop how) {
    const bool forGood = how == EStop::kForGood;
    m_site.Touch();  // a new connection reads every states reply again
    // Requests in flight under the old session are abandoned but the events reply and a login.
    if (m_link && m_link->Transport()) m_link->Transport()->CancelForStop();
    // The rows already in are handed out; the work of the old connection ends, but the jobs
    // queued for a connection that was lost wait for the next one.
    m_work.Stop(!forGood, m_pumping > 0);
    if (!forGood && m_sendingBatch) m_work.EnqueueFront(ActionsJob(m_sendingBatch));
    m_sendingBatch.reset();
    m_handout.FoldRenames();
    // The names asked of the service and not answered are kept locally (the last one given).
    m_renames.KeepUnanswered();
    if (forGood)
        m_actions.GiveUpAll();
    else
        m_actions.GiveUpSending();
    if (how == EStop::kSuspend) {
        // The connection waits for the server: its session, groups, operators and the
        // components' states are what a resume goes on with.
        Enter(EPhase::kSuspended);
        AfterWork();
        return;
    }
    m_operators->ResetOperators();
    m_site.Rereads().Forget();
    RetireLink();
    m_site.ResetStates();
    Enter(EPhase::kIdle);
    AfterWork();
}

void CVLDevice::RetireLink() {
    if (!m_link) return;
    m_link->Retire();
    // The logouts (and a last events reply) are the last requests of this connection.
    if (m_link->InFlight() > 0) m_retiring.push_back(std::move(m_link));
    m_link.reset();
}

CConnection* CVLDevice::FindLink(unsigned id) {
    if (m_link && m_link->Id() == id) return m_link.get();
    for (const std::unique_ptr<CConnection>& old : m_retiring)
        if (old->Id() == id) return old.get();
    return nullptr;
}

AsyncHandler CVLDevice::Bind(const CConnection& link, LinkHandler handler) {
    std::weak_ptr<CVLDevice> weak = weak_from_this();
    const unsigned id = link.Id();
    return [weak, id, handler = std::move(handler)](std::string& body, const std::string& context, int result) {
        std::shared_ptr<CVLDevice> self = weak.lock();
        if (!self) return;
        if (CConnection* found = self->FindLink(id)) handler(*found, body, context, result);
    };
}

void CVLDevice::PollEvents() {
    m_actions.Expire();
    if (m_link && IsLoggedIn(m_link->Phase())) m_link->Poller().Poll();
}

void CVLDevice::PumpTransport() {
    ++m_pumping;
    try {
        // A handler may stop the device: the connection then moves to the retiring ones.
        if (m_link) m_link->Pump();
        std::vector<CConnection*> retiring;
        for (const std::unique_ptr<CConnection>& old : m_retiring) retiring.push_back(old.get());
        for (CConnection* old : retiring) old->Pump();
    } catch (...) {
        --m_pumping;
        throw;
    }
    --m_pumping;
    m_retiring.erase(std::remove_if(m_retiring.begin(), m_retiring.end(),
                                    [](const std::unique_ptr<CConnection>& old) { return old->InFlight() == 0; }),
                     m_retiring.end());
    if (m_link) m_link->Poller().AfterPump();
    m_actions.Expire();
    m_work.Run();
    AfterWork();
}

bool CVLDevice::HasWorkInFlight() const {
    if (m_link && m_link->InFlight() > 0) return true;
    for (const std::unique_ptr<CConnection>& old : m_retiring)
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

void CVLDevice::QueueOperatorCheck(const std::string& serviceOperatorId) {
    // One check per operator waiting at a time: a burst of rows about it costs one.
    if (m_operators->QueueCheck(serviceOperatorId)) m_work.Enqueue(OperatorCheckJob(serviceOperatorId));
}

Task<void> CVLDevice::OperatorCheckJob(std::string serviceOperatorId) {
    m_operators->CheckStarts(serviceOperatorId);
    co_await m_operators->CheckOperatorSession(serviceOperatorId);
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
