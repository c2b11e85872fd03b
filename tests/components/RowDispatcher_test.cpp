// The indexed hand-out of rows must give the same documents and states as handing every row
// to every component in list order, and must reach only the components a row concerns.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "support/ServiceReplyText.h"

namespace qv {
namespace test {
namespace {

// Two doors with locks, readers and claimed inputs, a relay sharing an input's id, and an
// input Y listed after the doors that door D2 claims only once it reloads its record. The
// doors read their records as their device has them do, right after they are made, and the
// list is linked.
struct SSite {
    RecordServer server;
    ComponentList list;

    SSite() {
        server.Reply("TessaroService/Doors/D1", DoorRecord("", "C1", "X1", "P7"));
        server.Reply("TessaroService/Doors/D2", DoorRecord("", "C2", "X2", "0"), true);
        server.Reply("TessaroService/Doors/D2", DoorRecord("", "C2", "Y", "0"));
        server.Reply("TessaroService/DoorsFeatures/", "<F><UTValue>9</UTValue></F>");
        int id = 1;
        for (const char* input : {"C1", "X1", "C2", "X2", "R1"})
            list.push_back(std::make_shared<CInput>(1, id++, input, input));
        list.push_back(std::make_shared<CRelay>(1, id++, "Relay", "R1"));
        for (const char* door : {"D1", "D2"}) {
            auto made = std::make_shared<CDoor>(1, id++, door, door);
            list.push_back(made);
            server.Load(*made, list);
            list.push_back(std::make_shared<CLock>(1, id++, door, door));
            list.push_back(std::make_shared<CReader>(1, id++, door, door));
        }
        list.push_back(std::make_shared<CInput>(1, id++, "Y", "Y"));
        LinkComponents(list);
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

// Every effect's text: the documents and the log lines.
std::vector<std::string> Texts(const Effects& effects) {
    std::vector<std::string> out;
    for (const SEffect& e : effects) out.push_back(e.kind == SEffect::kLog ? e.text : e.document);
    return out;
}

TEST(RowDispatcher, SameDocumentsAndStatesAsTheFullWalk) {
    Effects walkEffects, indexEffects;
    std::vector<uint64_t> walkStates, indexStates;
    std::vector<std::string> walkPaths, indexPaths;
    {
        SSite site;
        for (const DataRow& row : Script())
            for (const auto& c : ComponentList(site.list)) {
                Effects effects = Hand(*c, row, &site.server, site.list);
                Append(walkEffects, effects);
            }
        walkStates = site.States();
        walkPaths = site.server.paths;
    }
    {
        SSite site;
        CRowDispatcher dispatcher(site.list);
        for (const DataRow& row : Script())
            for (size_t position : dispatcher.Recipients(row)) {
                Effects effects = Hand(*dispatcher.At(position), row, &site.server, site.list);
                Append(indexEffects, effects);
                for (const SEffect& e : effects)
                    if (e.kind == SEffect::kReloadFeatures) dispatcher.ClaimsChanged();
            }
        indexStates = site.States();
        indexPaths = site.server.paths;
    }
    ASSERT_GT(DocStates(walkEffects).size(), 10u);
    ASSERT_GT(Logs(walkEffects).size(), 3u);
    EXPECT_EQ(Kinds(walkEffects), Kinds(indexEffects));
    EXPECT_EQ(Texts(walkEffects), Texts(indexEffects));
    EXPECT_EQ(walkStates, indexStates);
    EXPECT_EQ(walkPaths, indexPaths);
    // The rename row made D2 (and only D2) read its records again, and Y is D2's now.
    EXPECT_EQ(6u, indexPaths.size());
    EXPECT_EQ("TessaroService/Doors/D2?sdKey=KEY123", indexPaths.at(4));
}

TEST(RowDispatcher, ReachesOnlyTheComponentsARowConcerns) {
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
        {Row({{"UNIQUEID", "Z9"}, {"P3ID", "D2"}}), {at("D2", kTypeDoor)}},  // only doors take the third id
        {Row({{"UNIQUEID", "P7"}}), {at("D1", kTypeDoor)}},
        {Row({{"UNIQUEID", "C2"}, {"ENUM", "120"}}),
         {at("C2", kTypeInput), at("X2", kTypeRex), at("D2", kTypeReader)}},  // not the lock
        {Row({{"UNIQUEID", "R1"}}), {at("R1", kTypeInput), at("R1", kTypeRelay)}},
        {Row({{"UNIQUEID", "nobody"}, {"ENUM", "120"}}), {}},
        {Row({{"ENUM", "120"}}), {}},
    };
    for (const SCase& c : cases) EXPECT_EQ(c.targets, dispatcher.Targets(c.row)) << RowValue(c.row, "UNIQUEID");
}

TEST(RowDispatcher, RebuildSeesNewComponentsAndClaims) {
    SSite site;
    CRowDispatcher dispatcher(site.list);
    size_t door = site.Position("D2", kTypeDoor);
    site.server.Load(*site.list[door], site.list);  // D2 now claims Y
    size_t y = site.Position("Y", kTypeRex);
    ASSERT_LT(y, site.list.size());
    DataRow row = Row({{"UNIQUEID", "D2"}});
    std::vector<size_t> before = dispatcher.Targets(row);
    EXPECT_EQ(std::count(before.begin(), before.end(), y), 0);
    dispatcher.Rebuild(site.list);
    std::vector<size_t> after = dispatcher.Targets(row);
    EXPECT_EQ(std::count(after.begin(), after.end(), y), 1);
}

TEST(RowDispatcher, RenameRowGoesToAllAndTheNextRowSeesTheNewClaims) {
    SSite site;
    CRowDispatcher dispatcher(site.list);
    const size_t y = site.Position("Y", kTypeInput);
    DataRow rename = Row({{"UNIQUEID", "D2"}, {"ENUM", "410"}, {"P3TXT", "Back"}});
    std::vector<size_t> all(site.list.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<size_t> recipients = dispatcher.Recipients(rename);
    EXPECT_EQ(all, recipients);
    for (size_t position : recipients) Hand(*dispatcher.At(position), rename, &site.server, site.list);
    // No rebuild: the rename row alone makes the dispatcher index the claims again.
    std::vector<size_t> after = dispatcher.Recipients(Row({{"UNIQUEID", "D2"}}));
    EXPECT_EQ(std::count(after.begin(), after.end(), y), 1);
    EXPECT_EQ(dispatcher.Targets(Row({{"UNIQUEID", "D2"}})), after);
    EXPECT_EQ(site.list.size(), dispatcher.Size());
    for (size_t i = 0; i < site.list.size(); ++i) EXPECT_EQ(site.list[i], dispatcher.At(i)) << i;
}

// A device keeps one dispatcher across its replies: made empty, rebuilt when its list
// changes; until then the rows reach the components of the list it was given.
TEST(RowDispatcher, KeptAcrossRepliesAndRebuiltOnAChange) {
    SSite site;
    CRowDispatcher dispatcher;
    EXPECT_EQ(0u, dispatcher.Size());
    EXPECT_TRUE(dispatcher.Recipients(Row({{"UNIQUEID", "C1"}})).empty());
    dispatcher.Rebuild(site.list);
    const DataRow row = Row({{"UNIQUEID", "N1"}, {"STATE", "NORMAL"}});
    EXPECT_TRUE(dispatcher.Recipients(row).empty());
    site.list.push_back(std::make_shared<CInput>(1, 99, "New", "N1"));
    EXPECT_TRUE(dispatcher.Recipients(row).empty());
    dispatcher.Rebuild(site.list);
    EXPECT_EQ(std::vector<size_t>{site.list.size() - 1}, dispatcher.Recipients(row));

    // The snapshot keeps the components it hands rows to, whatever the device's list does.
    const size_t before = dispatcher.Size();
    site.list.clear();
    ASSERT_EQ(before, dispatcher.Size());
    EXPECT_EQ("N1", dispatcher.At(before - 1)->DeviceId());
    EXPECT_EQ(kInputNormal | kInputSupervised,
              DocStates(Handle(*dispatcher.At(dispatcher.Recipients(row).at(0)), row)).at(0));
}

// A claim changed behind the dispatcher's back (no Rebuild) may leave rows with the old
// recipients, but never with a wrong component: the index checks every key it finds
// against the component's own text.
TEST(RowDispatcher, StaleIndexStillNamesOnlyMatchingComponents) {
    SSite site;
    CRowDispatcher dispatcher(site.list);
    const size_t x1 = site.Position("X1", kTypeRex);
    auto input = std::dynamic_pointer_cast<CInput>(site.list[x1]);
    ASSERT_TRUE(input);
    input->SetOwnerDoorId("SOMEWHERE ELSE ENTIRELY");
    std::vector<size_t> targets = dispatcher.Targets(Row({{"UNIQUEID", "D1"}}));
    EXPECT_EQ(0, std::count(targets.begin(), targets.end(), x1));
    dispatcher.Rebuild(site.list);
    targets = dispatcher.Targets(Row({{"UNIQUEID", "SOMEWHERE ELSE ENTIRELY"}}));
    EXPECT_EQ(std::vector<size_t>{x1}, targets);
}

}  // namespace
}  // namespace test
}  // namespace qv
