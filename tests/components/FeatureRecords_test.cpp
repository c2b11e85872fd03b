// The settings records each kind asks its device to read, in order, and what each record
// read changes: a door's contact claims and partition, then the unlock time; a relay's and
// an input's longest temporary action. A record that fails or cannot be read ends the reading.
#include <functional>

#include <gtest/gtest.h>

#include "ComponentKit.h"
#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"

namespace qv {
namespace test {
namespace {

// The component is made by a function so that the table can hold several kinds behind one type and
// each case gets a new object. The paths and the trace names run in parallel, one of each per
// request.
struct SRecordsCase {
    const char* kind;
    std::function<std::shared_ptr<CModule>()> make;
    std::vector<std::string> paths;  // under kKey, in order
    std::vector<std::string> traceNames;
};

TEST(FeatureRecords, EveryKindAsksForItsRecordsInOrder) {
    auto rex = [] { return RexInput(1, "Exit", "1 2"); };
    // The device id holds a space, so 1%202 in the paths reads as 1, then %20, then 2. Lock and
    // reader ask for nothing: their unlock time comes to them through the door's features record.
    const SRecordsCase cases[] = {
        {"door", [] { return std::make_shared<CDoor>(7, 1, "Door", "1 2"); },
         {"TessaroService/Doors/1%202?sdKey=KEY123", "TessaroService/DoorsFeatures/1%202?sdkey=KEY123"},
         {"doors", "doorsfeatures"}},
        {"relay", [] { return std::make_shared<CRelay>(7, 1, "Gate", "1 2"); },
         {"TessaroService/RelaysFeatures/1%202?sdkey=KEY123"}, {"relaysfeatures"}},
        {"input", [] { return std::make_shared<CInput>(7, 1, "Input", "1 2"); },
         {"TessaroService/InputsFeatures/1%202?sdkey=KEY123"}, {"inputsfeatures"}},
        {"rex input", rex, {"TessaroService/InputsFeatures/1%202?sdkey=KEY123"}, {"inputsfeatures"}},
        {"lock", [] { return std::make_shared<CLock>(7, 1, "Lock", "1 2"); }, {}, {}},
        {"reader", [] { return std::make_shared<CReader>(7, 1, "Reader", "1 2"); }, {}, {}},
    };
    for (const SRecordsCase& c : cases) {
        std::shared_ptr<CModule> module = c.make();
        std::vector<std::string> paths, traceNames;
        for (const SServiceRequest& request : module->FeatureRequests()) {
            EXPECT_FALSE(request.put) << c.kind;
            EXPECT_EQ("", request.body) << c.kind;
            paths.push_back(request.Path(kKey));
            // A trace name may be null, and a std::string must not be made from a null pointer.
            // The replacement text also makes a missing name show up in the comparison.
            traceNames.push_back(request.traceName ? request.traceName : "(none)");
        }
        EXPECT_EQ(c.paths, paths) << c.kind;
        EXPECT_EQ(c.traceNames, traceNames) << c.kind;
    }
}

const char* const kDoorsRecord =
    "<Door><FKDataDoorContact>C1</FKDataDoorContact><FKREXContact>R1</FKREXContact>"
    "<FkPanelPartition>2</FkPanelPartition></Door>";
const char* const kFeatures = "<DoorFeatures><UTValue>30</UTValue></DoorFeatures>";

// A door D1 with its lock and reader, contact C1 and REX input R1.
struct SDoorSite {
    // The list has to be declared before the components. Members are initialised in the order of
    // their declaration, and each initialiser below calls Add, which appends to the list; placed
    // later, it would be used before it was constructed. The list order is therefore contact, REX
    // input, door, lock, reader, with the ids 1 to 5.
    ComponentList list;
    std::shared_ptr<CInput> contact = Add(std::make_shared<CInput>(7, 1, "Contact", "C1"));
    std::shared_ptr<CInput> rex = Add(std::make_shared<CInput>(7, 2, "Exit", "R1"));
    std::shared_ptr<CDoor> door = Add(std::make_shared<CDoor>(7, 3, "Front", "D1"));
    std::shared_ptr<CLock> lock = Add(std::make_shared<CLock>(7, 4, "Lock", "D1"));
    std::shared_ptr<CReader> reader = Add(std::make_shared<CReader>(7, 5, "Reader", "D1"));

    template <class T>
    std::shared_ptr<T> Add(std::shared_ptr<T> module) {
        list.push_back(module);
        return module;
    }
};

struct SDoorRecordsCase {
    const char* what;
    const char* doors;     // null: the transfer fails
    const char* features;  // null: the transfer fails
    // The number of requests made, whether or not they were answered. It tells a reading that
    // ended at the first record (1) from one that went on to the features (2).
    size_t asked;
    bool claimed;
    const char* partition;
    const char* unlockTime;
};

TEST(FeatureRecords, DoorClaimsItsContactsThenTakesTheUnlockTime) {
    // The first record decides whether the second is asked for. The unreadable doors record lacks
    // its closing tag, and although it names C1 before the error, nothing of it is applied. Once
    // the doors record is read, its claims stay even if the features then fail. An empty partition
    // means that no record was read, while 0 means that a record was read and named none.
    const SDoorRecordsCase cases[] = {
        {"both read", kDoorsRecord, kFeatures, 2, true, "2", "30"},
        {"doors record fails", nullptr, kFeatures, 1, false, "", "255"},
        {"doors record unreadable", "<Door><FKDataDoorContact>C1</FKDataDoorContact>", kFeatures, 1, false, "",
         "255"},
        {"features fail", kDoorsRecord, nullptr, 2, true, "2", "255"},
        {"features unreadable", kDoorsRecord, "<DoorFeatures><UTValue>30</UTValue>", 2, true, "2", "255"},
        {"features without an unlock time", kDoorsRecord, "<DoorFeatures/>", 2, true, "2", "255"},
        {"doors record without partition", "<Door/>", kFeatures, 2, false, "0", "30"},
    };
    for (const SDoorRecordsCase& c : cases) {
        SDoorSite site;
        RecordServer server;
        // Leaving the reply out is how a case makes a transfer fail.
        if (c.doors) server.Reply("TessaroService/Doors/", c.doors);
        if (c.features) server.Reply("TessaroService/DoorsFeatures/", c.features);
        EXPECT_EQ(c.asked, server.Load(*site.door, site.list).size()) << c.what;
        EXPECT_EQ(c.claimed ? "D1" : "", site.contact->OwnerDoorId()) << c.what;
        EXPECT_EQ(c.claimed ? "D1" : "", site.rex->OwnerDoorId()) << c.what;
        EXPECT_EQ(c.claimed ? kTypeRex : kTypeInput, site.rex->Type()) << c.what;
        EXPECT_EQ(kTypeInput, site.contact->Type()) << c.what;
        EXPECT_EQ(c.partition, site.door->PartitionId()) << c.what;
        EXPECT_EQ(std::string(c.partition) == "2", (site.door->ActionBitmask() & kActionArm) != 0) << c.what;
        for (const std::shared_ptr<CModule>& module : site.list) {
            // Claimed inputs have device ids of their own, C1 and R1, so they keep 255 even in the
            // cases where the door owns them. The unlock time goes to the components that share
            // the door's id: the door, its lock and its reader.
            bool takesUnlockTime = module->DeviceId() == "D1";
            EXPECT_EQ(takesUnlockTime ? c.unlockTime : "255", module->MaxTemporaryActionTimeout())
                << c.what << ": " << module->Name();
        }
    }
}

TEST(FeatureRecords, UnreadableRecordChangesNothingAndEndsTheReading) {
    SDoorSite site;
    RecordServer server;
    server.Reply("TessaroService/Doors/", kDoorsRecord);
    server.Reply("TessaroService/DoorsFeatures/", kFeatures);
    server.Load(*site.door, site.list);
    ASSERT_EQ("D1", site.contact->OwnerDoorId());

    // A reload that fails keeps what the last one brought.
    RecordServer down;
    // With no replies at all the doors request is the only one made. The claims are released by a
    // record that leaves an input out, not by the failure to get a record.
    EXPECT_EQ(1u, down.Load(*site.door, site.list).size());
    EXPECT_EQ("D1", site.contact->OwnerDoorId());
    EXPECT_EQ(kTypeRex, site.rex->Type());
    EXPECT_EQ("2", site.door->PartitionId());
    EXPECT_EQ("30", site.lock->MaxTemporaryActionTimeout());

    // A record without a root element, handed to any kind, changes nothing and reads no further.
    tinyxml2::XMLDocument empty;
    auto relay = std::make_shared<CRelay>(7, 6, "Gate", "G1");
    auto input = std::make_shared<CInput>(7, 7, "Input", "I1");
    // 0 and 1 are the positions of the door's two records, and 7 lies beyond the records of any
    // kind tested here. The result false tells the caller to read no further.
    for (size_t index : {0u, 1u, 7u}) {
        EXPECT_FALSE(site.door->ApplyFeatureRecord(index, empty, site.list)) << index;
        EXPECT_FALSE(relay->ApplyFeatureRecord(index, empty, site.list)) << index;
        EXPECT_FALSE(input->ApplyFeatureRecord(index, empty, site.list)) << index;
    }
    EXPECT_EQ("D1", site.contact->OwnerDoorId());
    EXPECT_EQ("2", site.door->PartitionId());
    EXPECT_EQ("30", site.door->MaxTemporaryActionTimeout());
    EXPECT_EQ("255", relay->MaxTemporaryActionTimeout());
    EXPECT_EQ("255", input->MaxTemporaryActionTimeout());
}

// Claims follow the order the doors read their records in: the last to name an input has it,
// and a door's new record releases only what is still its own.
TEST(FeatureRecords, TheLastDoorToNameAnInputClaimsIt) {
    SDoorSite site;
    auto relay = std::make_shared<CRelay>(7, 6, "Gate", "C1");
    auto other = std::make_shared<CDoor>(7, 7, "Back", "D2");
    site.list.insert(site.list.begin(), relay);  // shares the contact's id, listed first
    site.list.push_back(other);
    RecordServer server;
    server.Reply("TessaroService/Doors/D1", kDoorsRecord);
    // The reply added with true serves the first read of D2 and names C1. The next read gets the
    // empty record below it, which is what makes D2 give the contact up.
    server.Reply("TessaroService/Doors/D2", "<Door><FKDataDoorContact>C1</FKDataDoorContact></Door>", true);
    server.Reply("TessaroService/Doors/D2", "<Door/>");
    server.Load(*site.door, site.list);
    server.Load(*other, site.list);
    EXPECT_EQ("D2", site.contact->OwnerDoorId());
    EXPECT_EQ("", relay->OwnerDoorId());
    EXPECT_EQ("D1", site.rex->OwnerDoorId());
    auto ids = [](const CDoor& door) {
        std::vector<int> out;
        for (const std::shared_ptr<CModule>& member : door.Members()) out.push_back(member->ID());
        return out;
    };
    // Loading the second door also changed the members of the first: the contact, id 1, has moved
    // over, and the first door keeps its REX input, lock and reader. Linking therefore covers all
    // doors of the list and not just the one being loaded.
    EXPECT_EQ((std::vector<int>{2, 4, 5}), ids(*site.door));
    EXPECT_EQ((std::vector<int>{1}), ids(*other));
    // D2 lets go of C1; D1 does not take it back until it reads its record again.
    server.Load(*other, site.list);
    EXPECT_EQ("", site.contact->OwnerDoorId());
    EXPECT_TRUE(ids(*other).empty());
    EXPECT_EQ((std::vector<int>{2, 4, 5}), ids(*site.door));
}

struct SValueCase {
    const char* what;
    std::function<std::shared_ptr<CModule>()> make;
    const char* record;
    const char* value;  // MaxTemporaryActionTimeout afterwards
};

TEST(FeatureRecords, RelayAndInputTakeTheirLongestActionFromOneRecord) {
    auto relay = [] { return std::make_shared<CRelay>(7, 1, "Gate", "G1"); };
    auto input = [] { return std::make_shared<CInput>(7, 1, "Input", "I1"); };
    // Each kind has its own element: a relay takes ATValue and an input STValue. The crossed cases
    // give one kind the other's element and must leave the default of 255, as an empty record
    // does.
    const SValueCase cases[] = {
        {"relay", relay, "<RelayFeatures><ATValue>45</ATValue></RelayFeatures>", "45"},
        {"relay reads no other value", relay, "<RelayFeatures><STValue>45</STValue></RelayFeatures>", "255"},
        {"relay without value", relay, "<RelayFeatures/>", "255"},
        {"input", input, "<InputFeatures><STValue>60</STValue></InputFeatures>", "60"},
        {"input reads no other value", input, "<InputFeatures><ATValue>60</ATValue></InputFeatures>", "255"},
        {"input without value", input, "<InputFeatures/>", "255"},
    };
    for (const SValueCase& c : cases) {
        std::shared_ptr<CModule> module = c.make();
        RecordServer server;
        // The short path answers the features request of either kind, so the table needs no path.
        // The load is expected to make exactly one request, and it needs no list, as these records
        // concern nobody but the component itself.
        server.Reply("TessaroService/", c.record);
        EXPECT_EQ(1u, server.Load(*module).size()) << c.what;
        EXPECT_EQ(c.value, module->MaxTemporaryActionTimeout()) << c.what;
    }
}

}  // namespace
}  // namespace test
}  // namespace qv
