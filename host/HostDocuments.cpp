// The envelopes of the documents to the host. Thread: any.
#include "host/HostDocuments.h"

#include <tinyxml2.h>

#include "host/CXmlWriter.h"
#include "host/HostLink.h"

namespace qv {

namespace {
// The declarations' texts: a status document's bare one, and tinyxml2's standard one.
const char* const kStatusDeclaration = "xml ";
// tinyxml2 prints "<?" and "?>" around a declaration's text, so "xml " comes out as "<?xml ?>".
const char* const kStandardDeclaration = "xml version=\"1.0\" encoding=\"UTF-8\"";
}  // namespace

// The document must come in empty: both nodes are appended, and the declaration has to stand
// before the root. The document owns the returned element, which is valid only as long as the
// document is.
tinyxml2::XMLElement* NewHostRoot(tinyxml2::XMLDocument& document, EHostFrame frame) {
    document.InsertEndChild(
        document.NewDeclaration(frame == EHostFrame::kStatus ? kStatusDeclaration : kStandardDeclaration));
    tinyxml2::XMLElement* root = document.NewElement("Orlin");
    if (frame == EHostFrame::kConfiguration) root->SetAttribute("Delta", "0");
    document.InsertEndChild(root);
    return root;
}

// The ID prints in decimal: 0x004A0000 goes out as "4849664".
tinyxml2::XMLElement* NewAccessDevices(tinyxml2::XMLElement* root, uint32_t pluginId) {
    tinyxml2::XMLElement* devices = root->InsertNewChildElement("AccessDevices");
    devices->SetAttribute("ID", pluginId);
    return devices;
}

tinyxml2::XMLElement* NewDeviceDocument(tinyxml2::XMLDocument& doc, int deviceNumber) {
    tinyxml2::XMLElement* devices = NewAccessDevices(NewHostRoot(doc, EHostFrame::kStatus), kPluginId);
    tinyxml2::XMLElement* device = devices->InsertNewChildElement("Device");
    device->SetAttribute("Number", deviceNumber);
    return device;
}

// Must stay in step with NewHostRoot, so that both ways of building give the host the same
// envelope.
void OpenHostRoot(CXmlWriter& out, EHostFrame frame) {
    out.Declaration(frame == EHostFrame::kStatus ? kStatusDeclaration : kStandardDeclaration);
    out.OpenElement("Orlin");
    if (frame == EHostFrame::kConfiguration) out.Attribute("Delta", "0");
}

void OpenDeviceDocument(CXmlWriter& out, int deviceNumber) {
    OpenHostRoot(out, EHostFrame::kStatus);
    OpenAccessDevices(out, kPluginId);
    out.OpenElement("Device");
    out.Attribute("Number", deviceNumber);
}

// CloseElement takes no name, so the caller must first close whatever it opened under Device; the
// three calls here match the three elements OpenDeviceDocument leaves open.
void CloseDeviceDocument(CXmlWriter& out) {
    out.CloseElement();  // Device
    out.CloseElement();  // AccessDevices
    out.CloseElement();  // Orlin
}

void OpenAccessDevices(CXmlWriter& out, uint32_t pluginId) {
    out.OpenElement("AccessDevices");
    out.Attribute("ID", static_cast<unsigned>(pluginId));
}

}  // namespace qv
