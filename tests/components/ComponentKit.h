// Helpers of the component tests: event rows as the list parser makes them, the clock and
// trace switch a device hands in, the status documents and log lines among the effects read
// back into plain values, and a server's settings records read for a component the way its
// device reads them. No host is installed: a component talks to nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "components/CInput.h"
#include "components/CModule.h"
#include "components/ComponentLinks.h"
#include "service/ServiceReplies.h"

namespace qv {
namespace test {

const char* const kEventDt = "2019-09-01T13:05:09";
// The time now, as the tests' device reads it: apart from every row's time.
const SEventTime kNow = {1600000000, 250};

// A row as ParseDataRows delivers it: the given keys, a DT and its position "3".
inline DataRow Row(std::map<std::string, std::string> values) {
    if (!values.count("DT")) values["DT"] = kEventDt;
    if (!values.count("fakeMilliSec")) values["fakeMilliSec"] = "3";
    return DataRow(values.begin(), values.end());
}

inline SReportContext Context(bool trace = false) {
    SReportContext context;
    context.now = kNow;
    context.trace = trace;
    return context;
}

// Hands one row to a component as its device does: the row's time read with GetEventTime.
inline Effects Handle(CModule& module, const DataRow& row, const SReportContext& context = Context()) {
    return module.HandleEvent(CRowInput(row, context, &GetEventTime));
}

// An input a door has claimed as a REX contact (Type 3), of no door yet.
inline std::shared_ptr<CInput> RexInput(int id, const std::string& name, const std::string& deviceId) {
    auto input = std::make_shared<CInput>(7, id, name, deviceId);
    input->SetType(kTypeRex);
    return input;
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

// The status documents among the effects, in order.
inline std::vector<SStateDoc> StateDocs(const Effects& effects) {
    std::vector<SStateDoc> out;
    for (const SEffect& effect : effects)
        if (effect.kind == SEffect::kReport) out.push_back(ReadStateDoc(effect.document));
    return out;
}

inline std::vector<uint64_t> DocStates(const Effects& effects) {
    std::vector<uint64_t> out;
    for (const SStateDoc& doc : StateDocs(effects)) out.push_back(doc.state);
    return out;
}

inline std::vector<SEffect::EKind> Kinds(const Effects& effects) {
    std::vector<SEffect::EKind> out;
    for (const SEffect& effect : effects) out.push_back(effect.kind);
    return out;
}

// The log lines among the effects, in order: level and text.
typedef std::vector<std::pair<int, std::string>> LogLines;
inline LogLines Logs(const Effects& effects) {
    LogLines out;
    for (const SEffect& effect : effects)
        if (effect.kind == SEffect::kLog) out.push_back({effect.level, effect.text});
    return out;
}

// The effects without their log lines.
inline Effects WithoutLogs(const Effects& effects) {
    Effects out;
    for (const SEffect& effect : effects)
        if (effect.kind != SEffect::kLog) out.push_back(effect);
    return out;
}

inline void Append(Effects& to, const Effects& from) { to.insert(to.end(), from.begin(), from.end()); }

const char* const kKey = "KEY123";

// The settings records of a server: a path is answered by the first entry whose prefix
// starts it (an entry given once is used up); a path no entry answers fails to transfer.
class RecordServer {
public:
    void Reply(const std::string& prefix, const std::string& body, bool once = false) {
        m_entries.push_back({prefix, body, once});
    }

    // Reads the component's records in its order under kKey, as its device does: a failed
    // transfer, a reply that is no XML document, or the component saying no more ends the
    // reading; then links the list again, as the device does after records were read.
    // Returns the paths asked for.
    std::vector<std::string> Load(CModule& module, const ComponentList& list) {
        std::vector<std::string> asked;
        std::vector<SServiceRequest> records = module.FeatureRequests();
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_FALSE(records[i].put);
            asked.push_back(records[i].Path(kKey));
            paths.push_back(asked.back());
            std::string body;
            if (!Answer(asked.back(), body)) break;
            tinyxml2::XMLDocument record(true, tinyxml2::PRESERVE_WHITESPACE);
            if (record.Parse(body.c_str()) != tinyxml2::XML_SUCCESS || !record.RootElement()) break;
            if (!module.ApplyFeatureRecord(i, record, list)) break;
        }
        LinkComponents(list);
        return asked;
    }
    std::vector<std::string> Load(CModule& module) { return Load(module, ComponentList()); }

    std::vector<std::string> paths;  // every path asked for, in order

private:
    struct SEntry {
        std::string prefix;
        std::string body;
        bool once;
    };
    bool Answer(const std::string& path, std::string& body) {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            if (path.compare(0, m_entries[i].prefix.size(), m_entries[i].prefix) != 0) continue;
            body = m_entries[i].body;
            if (m_entries[i].once) m_entries.erase(m_entries.begin() + static_cast<long>(i));
            return true;
        }
        return false;
    }
    std::vector<SEntry> m_entries;
};

// Hands a row to one component of list as its device does: the effects, and the records read
// at once when the component asks for them (server null: none can be read).
inline Effects Hand(CModule& module, const DataRow& row, RecordServer* server, const ComponentList& list) {
    Effects effects = Handle(module, row);
    for (const SEffect& effect : effects)
        if (effect.kind == SEffect::kReloadFeatures && server) {
            server->Load(module, list);
            break;
        }
    return effects;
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
