// CVLDevice: creation, settings, configuration, status document, stop, transport pump.
// Thread: service thread only.
#include "device/CVLDevice.h"

#include <algorithm>
#include <cctype>

#include <tinyxml2.h>

#include "operators/COperatorManager.h"
#include "plugin/HostLink.h"
#include "service/IHttp.h"
#include "service/ISession.h"

namespace qv {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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
    m_components.clear();
    if (m_session && !m_session->GetSessionKey().empty()) m_session->Logout();
    m_session.reset();
    m_transport.reset();
    m_statusGroups.clear();
    m_groups.clear();
    m_operators.reset();
}

void CVLDevice::OnNotify() { m_componentChanged = true; }

bool CVLDevice::ApplySettings(const tinyxml2::XMLElement* device) {
    bool changed = false;
    changed |= TakeText(device, "ipAddress", m_settings.ipAddress);
    changed |= TakeText(device, "Port", m_settings.Port);
    if (const char* user = device->Attribute("username")) {
        std::string lowered = Lower(user);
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
    if (!fromFile && !m_settings.Enabled) return result;
    for (const tinyxml2::XMLElement* child = device->FirstChildElement("Input"); child;
         child = child->NextSiblingElement("Input"))
        result |= ApplyComponentConfig(child);
    return result;
}

bool CVLDevice::ApplyComponentConfig(const tinyxml2::XMLElement* element) {
    int id = 0;
    if (!element->Attribute("Name") || element->QueryIntAttribute("ID", &id) != tinyxml2::XML_SUCCESS)
        return false;
    ComponentFinder key;
    key.id = id;
    std::shared_ptr<CModule> component = FindComponent(m_components, key);
    if (!component) {
        CreateFromConfig(element, id);  // the element is already the configuration
        return false;
    }
    return m_state == 3 && component->ApplyConfig(element);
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
    for (const std::shared_ptr<CModule>& component : m_components) component->WriteConfig(device);
}

void CVLDevice::ReportStatus(int state) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("Orlin");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* devices = root->InsertNewChildElement("AccessDevices");
    devices->SetAttribute("ID", static_cast<unsigned>(kPluginId));
    tinyxml2::XMLElement* device = devices->InsertNewChildElement("Device");
    int32_t seconds = 0, milliseconds = 0;
    CurrentTime(seconds, milliseconds);
    device->SetAttribute("Number", m_settings.Number);
    device->SetAttribute("Connected", state);
    device->SetAttribute("Time", seconds);
    device->SetAttribute("Milliseconds", milliseconds);
    for (const std::shared_ptr<CModule>& component : m_components)
        component->WriteState(device, seconds, milliseconds);
    if (TraceOn()) LogText(25, "name=status,dir=out,xml=" + MaskedTraceText(document));
    SendDocument(document, kCategoryStatus);
}

void CVLDevice::Stop() {
    m_operators->ResetOperators();
    m_statusGroups.clear();
    m_groups.clear();
    ++m_groupGeneration;
    if (m_session) {
        m_session->Logout();
        m_session.reset();
    }
    m_transport.reset();
    std::shared_ptr<IEventObserver> self = SelfObserver();
    for (const std::shared_ptr<CModule>& component : m_components) {
        component->SetState(0);
        if (self) component->RemoveObserver(self);
        component->DropConnection();
    }
    m_state = 1;
    ReportStatus(1);
}

void CVLDevice::PumpTransport() { PumpTransportFor(0); }

void CVLDevice::PumpTransportFor(int waitMs) {
    // A handler may stop the device and drop the transport: keep it alive for the turn.
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) return;
    if (IPollable* pollable = dynamic_cast<IPollable*>(transport.get())) pollable->Poll(waitMs);
}

std::shared_ptr<IEventObserver> CVLDevice::SelfObserver() {
    std::weak_ptr<CVLDevice> weak = weak_from_this();
    std::shared_ptr<CVLDevice> self = weak.lock();
    return self;
}

}  // namespace qv
