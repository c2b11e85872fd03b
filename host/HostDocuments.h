// The envelopes of the documents to the host: the root with its declaration, the plug-in's
// "AccessDevices" element and a status document's device, as elements of a tree or written
// straight out (CXmlWriter). Thread: any (each call builds into the caller's own document).
#pragma once

#include <cstdint>

namespace tinyxml2 { class XMLDocument; class XMLElement; }

namespace qv {

class CXmlWriter;

// The envelope of a document to the host: its declaration and the root "Orlin", which is
// returned. A status document has the bare declaration "<?xml ?>"; the description and
// configuration documents the full one and Delta="0" on the root.
enum class EHostFrame { kStatus, kConfiguration };
tinyxml2::XMLElement* NewHostRoot(tinyxml2::XMLDocument& document, EHostFrame frame);
// The "AccessDevices" element of the plug-in with its ID, appended to root.
tinyxml2::XMLElement* NewAccessDevices(tinyxml2::XMLElement* root, uint32_t pluginId);
// A status document's envelope in doc: the declaration, Orlin, AccessDevices with the
// plug-in's ID and the Device with its Number; returns the Device element.
tinyxml2::XMLElement* NewDeviceDocument(tinyxml2::XMLDocument& doc, int deviceNumber);

// The same envelope written out: the declaration and the open root, then the open
// "AccessDevices" element with the plug-in's ID (its other attributes may follow). The caller
// closes both.
void OpenHostRoot(CXmlWriter& out, EHostFrame frame);
void OpenAccessDevices(CXmlWriter& out, uint32_t pluginId);
// A status document's envelope written out, down to the open "Device" with its Number; the
// caller adds the device's attributes and children, then CloseDeviceDocument.
void OpenDeviceDocument(CXmlWriter& out, int deviceNumber);
void CloseDeviceDocument(CXmlWriter& out);

}  // namespace qv
