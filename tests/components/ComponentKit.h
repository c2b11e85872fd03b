// Helpers of the component tests: event rows as the list parser makes them, and the status
// documents captured from the host link read back into plain values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml2.h>

#include "components/CModule.h"
#include "support/CapturingHost.h"
#include "support/FakeSession.h"
#include "support/RecordingHttp.h"

namespace qv {
namespace test {

const char* const kEventDt = "2019-09-01T13:05:09";

// A row as ParseDataRows delivers it: the given keys, a DT and its position "3".
inline DataRow Row(std::map<std::string, std::string> values) {
    if (!values.count("DT")) values["DT"] = kEventDt;
    if (!values.count("fakeMilliSec")) values["fakeMilliSec"] = "3";
    return values;
}

struct SStateDoc {
    int deviceNumber = -1;
    int id = -1;
    uint64_t state = 0;
    bool hasUser = false;
    std::string user;
    int time = 0;
    int milliseconds = 0;
    bool alert = false;
    bool alarm = false;
    std::vector<std::pair<std::string, std::string>> meta;  // Key, Value in order
    std::string text;
};

inline SStateDoc ReadStateDoc(const std::string& text) {
    SStateDoc out;
    out.text = text;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) return out;
    const tinyxml2::XMLElement* device =
        doc.FirstChildElement("Orlin") ? doc.FirstChildElement("Orlin")
                                             ->FirstChildElement("AccessDevices")
                                             ->FirstChildElement("Device")
                                       : nullptr;
    if (!device) return out;
    out.deviceNumber = device->IntAttribute("Number", -1);
    const tinyxml2::XMLElement* input = device->FirstChildElement("Input");
    if (!input) return out;
    out.id = input->IntAttribute("ID", -1);
    out.state = input->Unsigned64Attribute("State", 0);
    out.hasUser = input->Attribute("User") != nullptr;
    if (out.hasUser) out.user = input->Attribute("User");
    out.time = input->IntAttribute("Time");
    out.milliseconds = input->IntAttribute("Milliseconds");
    out.alert = input->BoolAttribute("Alert");
    out.alarm = input->BoolAttribute("Alarm");
    for (const tinyxml2::XMLElement* m = input->FirstChildElement("EventMetadata"); m;
         m = m->NextSiblingElement("EventMetadata"))
        out.meta.push_back({m->Attribute("Key") ? m->Attribute("Key") : "",
                            m->Attribute("Value") ? m->Attribute("Value") : ""});
    return out;
}

inline std::vector<SStateDoc> StateDocs(const CapturingHost& host) {
    std::vector<SStateDoc> out;
    for (const std::string& text : host.Documents(kCategoryStatus)) out.push_back(ReadStateDoc(text));
    return out;
}

inline std::vector<uint64_t> DocStates(const CapturingHost& host) {
    std::vector<uint64_t> out;
    for (const SStateDoc& doc : StateDocs(host)) out.push_back(doc.state);
    return out;
}

// Attribute names of an element in document order.
inline std::vector<std::string> AttributeNames(const tinyxml2::XMLElement* element) {
    std::vector<std::string> out;
    for (const tinyxml2::XMLAttribute* a = element ? element->FirstAttribute() : nullptr; a;
         a = a->Next())
        out.push_back(a->Name());
    return out;
}

}  // namespace test
}  // namespace qv
