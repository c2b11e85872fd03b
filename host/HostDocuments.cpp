// The envelopes of the documents to the host. Thread: any.
#include "host/HostDocuments.h"

#include <tinyxml2.h>

#include "host/HostLink.h"

namespace qv {

// Builds the outer layers of a host document from the root inwards, each function returning the
// element to fill next. The caller's document owns these elements, so the pointers last no longer
// than it does.
tinyxml2::XMLElement* NewHostRoot(tinyxml2::XMLDocument& document, EHostFrame frame) {
    // Goes in before the root, as the declaration must come first. Without an argument tinyxml2
    // writes its standard one with version and encoding.
    document.InsertEndChild(frame == EHostFrame::kStatus ? document.NewDeclaration("xml ")
                                                         : document.NewDeclaration());
    tinyxml2::XMLElement* root = document.NewElement("Orlin");
    if (frame == EHostFrame::kConfiguration) root->SetAttribute("Delta", "0");
    document.InsertEndChild(root);
    return root;
}

tinyxml2::XMLElement* NewAccessDevices(tinyxml2::XMLElement* root, uint32_t pluginId) {
    tinyxml2::XMLElement* devices = root->InsertNewChildElement("AccessDevices");
    // Written in decimal: 0x004A0000 becomes "4849664".
    devices->SetAttribute("ID", pluginId);
    return devices;
}

tinyxml2::XMLElement* NewDeviceDocument(tinyxml2::XMLDocument& doc, int deviceNumber) {
    tinyxml2::XMLElement* devices = NewAccessDevices(NewHostRoot(doc, EHostFrame::kStatus), kPluginId);
    tinyxml2::XMLElement* device = devices->InsertNewChildElement("Device");
    device->SetAttribute("Number", deviceNumber);
    return device;
}

}  // namespace qv
