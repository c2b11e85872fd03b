// The indexed hand-out of rows must give the same documents and states as handing every row
// to every component in list order, and must reach only the components a row concerns.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ComponentKit.h"
#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "components/CRowDispatcher.h"

namespace qv {
namespace test {
namespace {

std::string DoorRecord(const std::string& contact, const std::string& rex, const std::string& partition) {
    return "<Door><FKDataDoorContact>" + contact + "</FKDataDoorContact><FKREXContact>" + rex +
           "</FKREXContact><FkPanelPartition>" + partition + "</FkPanelPartition></Door>";
}

// Two doors with locks, readers and claimed inputs, a relay sharing an input's id, and an
// input Y listed after the doors that door D2 claims only once it reloads its record.
struct SSite {
    std::shared_ptr<RecordingHttp> http = std::make_shared<RecordingHttp>();
    std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>();
    ComponentList list;

    SSite() {
        http->Reply("TessaroService/Doors/D1", DoorRecord("C1", "X1", "P7"));
        http->ReplyOnce("TessaroService/Doors/D2", DoorRecord("C2", "X2", "0"));
        http->Reply("TessaroService/Doors/D2", DoorRecord("C2", "Y", "0"));
        http->Reply("TessaroService/DoorsFeatures/", "<F><UTValue>9</UTValue></F>");
        int id = 1;
        for (const char* input : {"C1", "X1", "C2", "X2", "R1"})
            list.push_back(std::make_shared<CInput>(http, session, 1, id++, input, input, &list));
        list.push_back(std::make_shared<CRelay>(http, session, 1, id++, "Relay", "R1"));
        for (const char* door : {"D1", "D2"}) {
            list.push_back(std::make_shared<CDoor>(http, session, 1, id++, door, door, &list));
            list.push_back(std::make_shared<CLock>(http, session, 1, id++, door, door));
            list.push_back(std::make_shared<CReader>(http, session, 1, id++, door, door, &list));
        }
        list.push_back(std::make_shared<CInput>(http, session, 1, id++, "Y", "Y", &list));
    }
    size_t Position(const std::string& deviceId, unsigned type) const {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i]->DeviceId() == deviceId && list[i]->Type() == type) return i;
        return list.size();
    }
    std::vector<uint64_t> States() const {
        std::vector<uint64_t> out;
        for (const auto& c : list) out.push_back(c->State());
        return out;
    }
};

std::vector<DataRow> Script() {
    return {
        Row({{"UNIQUEID", "C1"}, {"STATE", "NORMAL"}}),
        Row({{"UNIQUEID", "X1"}, {"STATE", "NORMAL"}}),
        Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}, {"LOCKSTATE", "LOCKED"}, {"READERDISABLE", "0"}}),
        Row({{"UNIQUEID", "D1"}, {"ENUM", "202"}, {"P2TXT", "17, Ann"}}),   // reader granted
        Row({{"UNIQUEID", "X1"}, {"ENUM", "86"}}),                          // REX granted
        Row({{"UNIQUEID", "C2"}, {"ENUM", "120"}}),                         // another door's contact
        Row({{"UNIQUEID", "C1"}, {"ENUM", "120"}}),                         // clears both grants
        Row({{"UNIQUEID", "R1"}, {"STATE", "ACTIVATED"}}),                  // relay and input R1
        Row({{"UNIQUEID", "R1"}, {"ENUM", "120"}}),                         // id of a plain input
        Row({{"P1ID", "D2"}, {"OPENSTATE", "FORCED"}}),
        Row({{"UNIQUEID", "Z9"}, {"P3ID", "D1"}, {"OPENSTATE", "OPEN"}}),   // door as third id
        Row({{"UNIQUEID", "P7"}, {"ENUM", "62"}}),                          // D1's partition
        Row({{"UNIQUEID", "P7"}, {"ARMED", "1"}}),
        Row({{"ENUM", "62"}}),                                              // no id at all
        Row({{"UNIQUEID", "D2"}, {"ENUM", "410"}, {"P3TXT", "Back"}, {"STATE", "ALARM"}}),
        Row({{"UNIQUEID", "D2"}, {"OPENSTATE", "CLOSE"}, {"STATE", "NORMAL"}}),  // Y is D2's now
        Row({{"UNIQUEID", "X2"}, {"STATE", "ALARM"}}),
        Row({{"UNIQUEID", "D1"}, {"CONTROLLERFAILURE", "1"}}),
        Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}}),
    };
}

TEST(RowDispatcher, SameDocumentsAndStatesAsTheFullWalk) {
    std::vector<std::string> walkDocs, indexDocs;
    std::vector<uint64_t> walkStates, indexStates;
    {
        ScopedHost host;
        SSite site;
        for (const DataRow& row : Script())
            for (const auto& c : ComponentList(site.list)) c->HandleEvent(row);
        walkDocs = host->Documents(kCategoryStatus);
        walkStates = site.States();
    }
    {
        ScopedHost host;
        SSite site;
        CRowDispatcher dispatcher(site.list);
        for (const DataRow& row : Script()) dispatcher.Dispatch(row);
        indexDocs = host->Documents(kCategoryStatus);
        indexStates = site.States();
    }
    ASSERT_GT(walkDocs.size(), 10u);
    EXPECT_EQ(walkDocs, indexDocs);
    EXPECT_EQ(walkStates, indexStates);
}

TEST(RowDispatcher, ReachesOnlyTheComponentsARowConcerns) {
    ScopedHost host;
    SSite site;
    CRowDispatcher dispatcher(site.list);
    auto at = [&](const char* id, unsigned type) { return site.Position(id, type); };
    struct SCase {
        DataRow row;
        std::vector<size_t> targets;
    } cases[] = {
        {Row({{"UNIQUEID", "C1"}, {"STATE", "NORMAL"}}), {at("C1", kTypeInput)}},
        {Row({{"UNIQUEID", "D1"}}),
         {at("C1", kTypeInput), at("X1", kTypeRex), at("D1", kTypeDoor), at("D1", kTypeLock),
          at("D1", kTypeReader)}},
        {Row({{"UNIQUEID", "Z9"}, {"P3ID", "D2"}}), {at("D2", kTypeDoor), at("D2", kTypeLock), at("D2", kTypeReader)}},
        {Row({{"UNIQUEID", "P7"}}), {at("D1", kTypeDoor)}},
        {Row({{"UNIQUEID", "C2"}, {"ENUM", "120"}}),
         {at("C2", kTypeInput), at("X2", kTypeRex), at("D2", kTypeLock), at("D2", kTypeReader)}},
        {Row({{"UNIQUEID", "R1"}}), {at("R1", kTypeInput), at("R1", kTypeRelay)}},
        {Row({{"UNIQUEID", "nobody"}, {"ENUM", "120"}}), {}},
        {Row({{"ENUM", "120"}}), {}},
    };
    for (const SCase& c : cases) EXPECT_EQ(c.targets, dispatcher.Targets(c.row)) << RowValue(c.row, "UNIQUEID");
}

TEST(RowDispatcher, RebuildSeesNewComponentsAndClaims) {
    ScopedHost host;
    SSite site;
    CRowDispatcher dispatcher(site.list);
    size_t door = site.Position("D2", kTypeDoor);
    site.list[door]->LoadFeatures();  // D2 now claims Y
    size_t y = site.Position("Y", kTypeRex);
    ASSERT_LT(y, site.list.size());
    DataRow row = Row({{"UNIQUEID", "D2"}});
    std::vector<size_t> before = dispatcher.Targets(row);
    EXPECT_EQ(std::count(before.begin(), before.end(), y), 0);
    dispatcher.Rebuild(site.list);
    std::vector<size_t> after = dispatcher.Targets(row);
    EXPECT_EQ(std::count(after.begin(), after.end(), y), 1);
}

}  // namespace
}  // namespace test
}  // namespace qv
