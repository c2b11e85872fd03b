// The envelopes of the documents to the host: the root with its declaration, the plug-in's
// "AccessDevices" element and a status document's device. Thread: any (each call builds into
// the caller's own document).
#pragma once

#include <cstdint>

namespace tinyxml2 { class XMLDocument; class XMLElement; }

namespace qv {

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

}  // namespace qv
