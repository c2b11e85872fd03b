// Shared pieces of the micro-benchmarks. Thread: the benchmark's own thread.
#include "BenchSupport.h"

#include <cstdlib>

#include <tinyxml2.h>

#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRowInput.h"
#include "components/ComponentLinks.h"
#include "host/HostLink.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace bench {

// Builds a site of doors in memory, with the replies and rows that drive it. Door, contact and REX
// ids are k plus 100000, 200000 and 300000, so the ranges stay apart only while k is below 100000.
// SiteReply turns a door id back into k, so the records BuildSite feeds to a door name that door's
// own inputs. Rows use the same ids; HandOutRows delivers them to the components and CarryOut
// sends the resulting documents.
std::string DoorId(size_t k) { return std::to_string(100000 + k); }
std::string ContactId(size_t k) { return std::to_string(200000 + k); }
std::string RexId(size_t k) { return std::to_string(300000 + k); }

namespace {
// The id between a path's last "/" and its "?".
std::string PathId(const std::string& path) {
    // Without a "?", query is npos and the id runs to the end of the path. In
    // "TessaroService/Doors/100017?x" the slash is at 20 and the "?" at 27, so 6 characters are
    // taken from 21.
    size_t query = path.find('?');
    size_t slash = path.rfind('/', query);
    return path.substr(slash + 1, query - slash - 1);
}
}  // namespace

std::string SiteReply(const std::string& path) {
    // 21 and 29 are the full lengths of the prefixes and must change with them. The closing slash
    // keeps a DoorsFeatures path from matching here.
    if (path.compare(0, 21, "TessaroService/Doors/") == 0) {
        size_t k = std::strtoul(PathId(path).c_str(), nullptr, 10) - 100000;
        return test::DoorRecord(DoorId(k), ContactId(k), RexId(k), "0");
    }
    if (path.compare(0, 29, "TessaroService/DoorsFeatures/") == 0)
        return "<DoorFeatures><UTValue>7</UTValue></DoorFeatures>";
    return "<ServiceCommandResult>ok</ServiceCommandResult>";
}

namespace {
// A door reads its records as its device would right after making it.
void ReadRecords(CModule& door, const ComponentList& list) {
    // The index i tells the door which record it is given: 0 is Doors, 1 is DoorsFeatures. The
    // loop stops when the door returns false, as it does after its features.
    std::vector<SServiceRequest> records = door.FeatureRequests();
    for (size_t i = 0; i < records.size(); ++i) {
        tinyxml2::XMLDocument record;
        if (record.Parse(SiteReply(records[i].Path("0123456789abcdef")).c_str()) != tinyxml2::XML_SUCCESS) return;
        if (!door.ApplyFeatureRecord(i, record, list)) return;
    }
}
}  // namespace

void BuildSite(SSite& site, size_t count) {
    site.components.clear();
    // The remainder is dropped and there is at least one door: 13 gives 2 doors and 10 components,
    // 3 gives 1 door and 5.
    site.doors = count / 5 ? count / 5 : 1;
    ComponentList* list = &site.components;
    int id = 1;
    for (size_t k = 0; k < site.doors; ++k) {
        // A door claims its inputs by searching the list, so they must be in it before the door
        // reads its records.
        list->push_back(std::make_shared<CInput>(1, id++, "Contact", ContactId(k)));
        list->push_back(std::make_shared<CInput>(1, id++, "Exit", RexId(k)));
    }
    for (size_t k = 0; k < site.doors; ++k) {
        std::shared_ptr<CModule> door = std::make_shared<CDoor>(1, id++, "Door", DoorId(k));
        list->push_back(door);
        ReadRecords(*door, *list);
        list->push_back(std::make_shared<CLock>(1, id++, "Lock", DoorId(k)));
        list->push_back(std::make_shared<CReader>(1, id++, "Reader", DoorId(k)));
    }
    LinkComponents(*list);
}

DataRows MakeRows(RowKind kind, size_t rows, size_t doors) {
    DataRows out;
    out.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
        // doors must not be 0 once a row is asked for. Five rows over 2 doors use k = 0, 1, 0, 1,
        // 0.
        size_t k = i % doors;
        DataRow row;
        row["DT"] = "2019-09-01T13:05:09";
        row["fakeMilliSec"] = std::to_string(i + 1);
        switch (kind) {
        case kOrdinaryRows:
            row["UNIQUEID"] = ContactId(k);
            row["STATE"] = "NORMAL";
            break;
        case kDoorRows:
            row["UNIQUEID"] = DoorId(k);
            row["OPENSTATE"] = "CLOSE";
            break;
        case kContactRows:
            row["UNIQUEID"] = ContactId(k);
            row["ENUM"] = "120";
            break;
        }
        out.push_back(row);
    }
    return out;
}

std::string EventsReply(size_t rows, size_t doors) {
    using test::Item;
    std::string text;
    for (size_t i = 0; i < rows; ++i) {
        size_t k = i % doors;
        text += test::Row(Item("DT", "2019-09-01T13:05:09") + Item("ENUM", "202") +
                          Item("EVENTSEQ", std::to_string(i + 1)) + Item("UNIQUEID", DoorId(k)) +
                          Item("P1ID", DoorId(k)) + Item("P2TXT", "17, Ann Example") + Item("P3ID", "0"));
    }
    return test::ServiceRowArray(text);
}

std::string StatesReply(size_t rows, size_t doors, bool changed) {
    using test::Item;
    std::string text;
    if (rows > 0) text += test::Row(Item("STATUSID", "4711"));
    const std::string input = changed ? "ALARM" : "NORMAL";
    for (size_t i = 1; i < rows; ++i) {
        // Each door takes three rows in turn, after the status-id row, which counts towards rows.
        // With several doors, i = 5 gives 4 / 3 = 1 and 4 % 3 = 1, the contact of door 1.
        size_t k = ((i - 1) / 3) % doors;
        switch ((i - 1) % 3) {
        case 0:
            text += test::Row(Item("UNIQUEID", DoorId(k)) + Item("OPENSTATE", changed ? "OPEN" : "CLOSE") +
                              Item("LOCKSTATE", "LOCKED") + Item("READERDISABLE", "0"));
            break;
        case 1:
            text += test::Row(Item("UNIQUEID", ContactId(k)) + Item("STATE", input));
            break;
        default:
            text += test::Row(Item("UNIQUEID", RexId(k)) + Item("STATE", input));
            break;
        }
    }
    return test::ServiceRowArray(text);
}

SReportContext RowContext() {
    SReportContext context;
    CurrentTime(context.now.seconds, context.now.milliseconds);
    context.trace = TraceOn();
    return context;
}

void CarryOut(const Effects& effects) {
    // Effects of other kinds, such as log lines, are dropped here.
    for (const SEffect& effect : effects)
        if (effect.kind == SEffect::kReport) SendDocumentText(effect.document, kCategoryStatus);
}

void HandOutRows(CRowDispatcher& dispatcher, const DataRows& rows) {
    for (const DataRow& row : rows) {
        // The clock is read once per row, so all its recipients share one context. GetEventTime is
        // passed as a function, which lets a component put off reading the row's time.
        const SReportContext context = RowContext();
        for (size_t position : dispatcher.Recipients(row))
            CarryOut(dispatcher.At(position)->HandleEvent(CRowInput(row, context, &GetEventTime)));
    }
}

}  // namespace bench
}  // namespace qv
