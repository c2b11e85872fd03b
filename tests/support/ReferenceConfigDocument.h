// The configuration document as the plug-in first built it, kept to check the streaming
// writer against: a tinyxml2 tree of the root, the plug-in's AccessDevices, every device's
// element and every component's element with its event-metadata template and a door's
// members, printed by tinyxml2 compactly (what the host received), with indentation (the
// file, which ends with one zero byte) and as the trace line's masked text (a deep copy of
// the tree with the credentials' values replaced, printed compactly, "<" and ">" as "{" and
// "}"). The tests and the differential fuzz targets compare CXmlWriter's output with it.
// Thread: any (plain functions of their arguments).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "components/CDoor.h"
#include "components/CModule.h"
#include "components/ComponentLinks.h"
#include "device/CVLDevice.h"
#include "host/CXmlWriter.h"
#include "host/HostLink.h"
#include "support/ReferencePrint.h"

namespace qv {
namespace test {

// The attributes of the plug-in's AccessDevices element besides its ID.
struct SReferenceHeader {
    uint32_t pluginId = kPluginId;
    std::string description = "Velmar";
    bool requireSecondLogin = true;
    bool requireAccessCode = false;
    bool readonlyLabels = false;
    bool supportsEventMeta = true;
    bool supportsHealthEvent = false;
};

inline void ReferenceMetaTemplate(const MetaList& list, tinyxml2::XMLElement* parent) {
    tinyxml2::XMLDocument* doc = parent->GetDocument();
    for (const MetaProperty& property : list) {
        tinyxml2::XMLElement* element = doc->NewElement("EventMetadata");
        element->SetAttribute("Key", property.key.c_str());
        element->SetAttribute("Type", static_cast<int>(property.type));
        for (const std::string& option : property.options) {
            tinyxml2::XMLElement* child = doc->NewElement("Option");
            child->SetAttribute("Value", option.c_str());
            element->InsertEndChild(child);
        }
        parent->InsertEndChild(element);
    }
}

inline tinyxml2::XMLElement* ReferenceNewConfigElement(const CModule& module, tinyxml2::XMLElement* parent) {
    tinyxml2::XMLElement* element = parent->GetDocument()->NewElement("Input");
    element->SetAttribute("ID", module.ID());
    element->SetAttribute("Type", module.Type());
    element->SetAttribute("Name", module.Name().c_str());
    element->SetAttribute("Direction", module.Direction());
    element->SetAttribute("DeviceId", module.DeviceId().c_str());
    return element;
}

// A component's configuration element appended to parent: the door's form or every other
// kind's.
inline void ReferenceComponentConfig(const CModule& module, tinyxml2::XMLElement* parent) {
    tinyxml2::XMLElement* element = ReferenceNewConfigElement(module, parent);
    if (const CDoor* door = dynamic_cast<const CDoor*>(&module)) {
        element->SetAttribute("TemporaryActionTimeout", door->TemporaryActionTimeout());
        element->SetAttribute("MaxTemporaryActionTimeout", door->MaxTemporaryActionTimeout().c_str());
        element->SetAttribute("ActionBitmask", door->ActionBitmask());
        element->SetAttribute("EnableEventMeta", door->EnableEventMeta() ? "1" : "0");
        ReferenceMetaTemplate(door->EventMeta(), element);
        for (const std::shared_ptr<CModule>& member : door->Members())
            element->InsertNewChildElement("Input")->SetAttribute("ID", member->ID());
    } else {
        if (module.ActionBitmask() != 1) {
            element->SetAttribute("TemporaryActionTimeout", module.TemporaryActionTimeout());
            element->SetAttribute("ActionBitmask", module.ActionBitmask());
            element->SetAttribute("MaxTemporaryActionTimeout", module.MaxTemporaryActionTimeout().c_str());
        }
        const MetaList& meta = module.EventMeta();
        if (!meta.empty()) {
            element->SetAttribute("EnableEventMeta", module.EnableEventMeta() ? "1" : "0");
            ReferenceMetaTemplate(meta, element);
        }
    }
    parent->InsertEndChild(element);
}

// A server device's element with its components (linked first, as the device does).
inline void ReferenceDeviceConfig(const CVLDevice& device, tinyxml2::XMLElement* parent) {
    const DeviceSettings& settings = device.GetSettings();
    tinyxml2::XMLElement* element = parent->InsertNewChildElement("Device");
    element->SetAttribute("Number", settings.Number);
    element->SetAttribute("Enabled", settings.Enabled ? 1 : 0);
    element->SetAttribute("Serial", "");
    element->SetAttribute("Name", settings.Name.c_str());
    element->SetAttribute("Firmware", settings.Firmware.c_str());
    element->SetAttribute("ipAddress", settings.ipAddress.c_str());
    element->SetAttribute("Port", settings.Port.c_str());
    element->SetAttribute("username", settings.username.c_str());
    element->SetAttribute("password", settings.password.c_str());
    LinkComponents(device.Components());
    for (const std::shared_ptr<CModule>& component : device.Components()) ReferenceComponentConfig(*component, element);
}

// The whole document of the plug-in's devices (each must be a CVLDevice); false if one is not.
inline bool ReferenceConfigDocument(const std::vector<std::shared_ptr<CDevice>>& devices,
                                    const SReferenceHeader& header, tinyxml2::XMLDocument& document) {
    document.InsertEndChild(document.NewDeclaration());
    tinyxml2::XMLElement* root = document.NewElement("Orlin");
    root->SetAttribute("Delta", "0");
    document.InsertEndChild(root);
    tinyxml2::XMLElement* access = root->InsertNewChildElement("AccessDevices");
    access->SetAttribute("ID", header.pluginId);
    access->SetAttribute("Description", header.description.c_str());
    access->SetAttribute("RequireSecondLogin", header.requireSecondLogin ? "1" : "0");
    access->SetAttribute("RequireAccessCode", header.requireAccessCode ? "1" : "0");
    access->SetAttribute("ReadonlyLabels", header.readonlyLabels ? "1" : "0");
    access->SetAttribute("SupportsEventMeta", header.supportsEventMeta ? "1" : "0");
    access->SetAttribute("SupportsHealthEvent", header.supportsHealthEvent ? "1" : "0");
    for (const std::shared_ptr<CDevice>& device : devices) {
        const CVLDevice* server = dynamic_cast<const CVLDevice*>(device.get());
        if (!server) return false;
        ReferenceDeviceConfig(*server, access);
    }
    return true;
}

// The components' elements inside a "Device" root, as the reference and as the writer makes
// them.
inline SConfigTexts ReferenceComponentTexts(const ComponentList& list) {
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("Device");
    document.InsertEndChild(root);
    for (const std::shared_ptr<CModule>& component : list) ReferenceComponentConfig(*component, root);
    return ReferenceTexts(document);
}

inline SConfigTexts WrittenComponentTexts(const ComponentList& list) {
    return WrittenTexts([&list](CXmlWriter& out) {
        out.OpenElement("Device");
        for (const std::shared_ptr<CModule>& component : list) component->WriteConfig(out);
        out.CloseElement();
    });
}

}  // namespace test
}  // namespace qv
