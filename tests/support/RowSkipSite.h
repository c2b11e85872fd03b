// A small site (two inputs, a door that claims them, its lock and reader, a relay) whose rows
// are handed out as a device hands them out (through the row dispatcher, effects carried out
// in order, settings records read again when a component asks, the site's generation moved
// then), with the change counters and the records of the row rule (CRowChanges,
// CStatesRepeat): a reply is handed out whole, or with the rows of a kept reply skipped where
// the rule allows it. Two copies fed the same rows, one with skips, must tell the host the same.
// Thread: the test's.
#pragma once

#include <tinyxml2.h>

#include "host/CXmlWriter.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "components/CRowChanges.h"
#include "components/CRowDispatcher.h"
#include "device/CStatesRepeat.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace test {

// The server's settings record for a request path.
inline std::string RecordReply(const std::string& path) {
    if (path.compare(0, 21, "TessaroService/Doors/") == 0) return DoorRecord("10", "31", "33", "2");
    if (path.compare(0, 29, "TessaroService/DoorsFeatures/") == 0)
        return "<DoorFeatures><UTValue>7</UTValue></DoorFeatures>";
    if (path.compare(0, 30, "TessaroService/RelaysFeatures/") == 0)
        return "<RelayFeatures><ATValue>9</ATValue></RelayFeatures>";
    return "<InputFeatures><STValue>11</STValue></InputFeatures>";
}

// Reads a component's records as its device does.
inline void LoadRecords(CModule& component, const ComponentList& list) {
    std::vector<SServiceRequest> records = component.FeatureRequests();
    for (size_t i = 0; i < records.size(); ++i) {
        tinyxml2::XMLDocument record(true, tinyxml2::PRESERVE_WHITESPACE);
        if (record.Parse(RecordReply(records[i].Path("KEY")).c_str()) != tinyxml2::XML_SUCCESS) return;
        if (!component.ApplyFeatureRecord(i, record, list)) return;
    }
}

// The site's six components, their records read: the door "10" claims contact "31" and REX
// input "33" and has partition "2"; its lock and reader, and the relay "20".
inline ComponentList SiteComponents() {
    ComponentList list;
    list.push_back(std::make_shared<CInput>(1, 1, "Contact", "31"));
    list.push_back(std::make_shared<CInput>(1, 2, "Exit", "33"));
    list.push_back(std::make_shared<CDoor>(1, 3, "Door", "10"));
    list.push_back(std::make_shared<CLock>(1, 4, "Lock", "10"));
    list.push_back(std::make_shared<CReader>(1, 5, "Reader", "10"));
    list.push_back(std::make_shared<CRelay>(1, 6, "Gate", "20"));
    for (const auto& component : list) LoadRecords(*component, list);
    return list;
}

class CRowSkipSite {
public:
    CRowSkipSite() : m_list(SiteComponents()) { ++m_generation; }

    // Hands out rows as one reply and returns what the host was told (documents, lines and
    // renames, in order). kept: the last reply's records, for skips of the rows marked same
    // (null: every row is handed out). next, when given, gets every row's record.
    std::vector<std::string> HandOut(const DataRows& rows, const CStatesRepeat::SReply* kept = nullptr,
                                     const std::vector<bool>* same = nullptr, CStatesRepeat::SReply* next = nullptr,
                                     size_t* skipped = nullptr) {
        std::vector<std::string> told;
        if (next) {
            next->split = true;
            next->rows.assign(rows.size(), CStatesRepeat::SRow());
            next->deps.clear();
            next->generation = m_generation;
        }
        for (size_t i = 0; i < rows.size(); ++i) {
            Index();
            if (kept && same && i < same->size() && (*same)[i] &&
                CStatesRepeat::Skips(*kept, i, m_generation, m_changes)) {
                if (next) next->Carry(i, *kept);
                if (skipped) ++*skipped;
                continue;
            }
            const uint64_t before = m_effects;
            std::vector<size_t> recipients = m_dispatcher.Recipients(rows[i]);
            const CRowDispatcher::Snapshot snapshot = m_dispatcher.Current();
            for (size_t position : recipients) {
                CModule& component = *(*snapshot)[position];
                SReportContext context;
                context.now.seconds = 1567343109;
                context.now.milliseconds = 5;
                for (const SEffect& effect : component.HandleEvent(CRowInput(rows[i], context, &FixedTime))) {
                    ++m_effects;
                    if (snapshot == m_dispatcher.Current()) m_changes.Changed(position);
                    if (effect.kind == SEffect::kReport) told.push_back(effect.document);
                    if (effect.kind == SEffect::kLog) told.push_back(effect.text);
                    if (effect.kind == SEffect::kRenamed) told.push_back("renamed " + component.DeviceId());
                    if (effect.kind == SEffect::kReloadFeatures) {
                        LoadRecords(component, m_list);
                        ++m_generation;
                        m_dispatcher.ClaimsChanged();
                    }
                }
            }
            if (!next) continue;
            if (snapshot != m_dispatcher.Current() || m_indexed != m_generation) {
                next->generation = ~uint64_t(0);  // handed out over another snapshot: not kept
                continue;
            }
            std::vector<uint32_t> deps;
            m_changes.Dependencies(recipients, deps);
            next->Record(i, m_effects == before, deps, m_changes);
        }
        if (next && next->generation != m_generation) next->split = false;
        return told;
    }

    // What the host can see of the components: their configuration and state elements.
    std::string Written() const {
        std::string text;
        SXmlTexts texts;
        texts.compact = &text;
        CXmlWriter out(texts);
        out.OpenElement("Device");
        for (const auto& component : m_list) {
            out.OpenElement("Component");
            out.Attribute("Name", component->Name());
            out.Attribute("Type", component->Type());
            out.Attribute("Owner", component->OwnerDoorId());
            component->WriteState(out, 1, 2);
            out.CloseElement();
        }
        out.CloseElement();
        return text;
    }

    uint64_t Generation() const { return m_generation; }
    const CRowChanges& Changes() const { return m_changes; }

private:
    static SEventTime FixedTime(const DataRow& row) {
        SEventTime time;
        time.seconds = 1567343000;
        time.milliseconds = static_cast<int32_t>(RowValue(row, "fakeMilliSec").size());
        return time;
    }

    // The index and the counters follow the site, as the device's hand-out does before a row.
    void Index() {
        if (m_indexed == m_generation) return;
        m_dispatcher.Rebuild(m_list);
        m_changes.Reset(*m_dispatcher.Current());
        m_indexed = m_generation;
    }

    ComponentList m_list;
    CRowDispatcher m_dispatcher;
    CRowChanges m_changes;
    uint64_t m_generation = 0;
    uint64_t m_indexed = ~uint64_t(0);
    uint64_t m_effects = 0;
};

}  // namespace test
}  // namespace qv
