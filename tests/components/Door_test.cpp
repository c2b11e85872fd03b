// The door: its doors record (claims, partition, unlock time), the merge of its members as
// they are linked, its own event rows with their log lines, and its configuration element.
#include <cstdio>

#include <gtest/gtest.h>

#include "ComponentKit.h"
#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "support/WrittenXml.h"

namespace qv {
namespace test {
namespace {

// NM is a whole value of its own and not one more flag. It prints as 0xFFFFFFFE, so a test of
// single bits would find kDoorClosed (0x1000) set in it. The cases therefore compare it whole, and
// a fact that ends it replaces it instead of adding bits to it.
const uint64_t NM = kNotMonitoring;

// An empty partition leaves the FkPanelPartition element out of the record, which is a different
// input from an element that holds 0. The door has to end up with partition 0 in both cases, so
// the tests use both forms.
std::string DoorsRecord(const std::string& partition) {
    std::string xml = "<Door><FKDataDoorContact>C1</FKDataDoorContact>"
                      "<FKInterlockContact>C3</FKInterlockContact>"
                      "<FKREXContact>R1</FKREXContact><FKSecondaryREXContact>R2</FKSecondaryREXContact>";
    if (!partition.empty()) xml += "<FkPanelPartition>" + partition + "</FkPanelPartition>";
    return xml + "</Door>";
}

// A device's list: a relay that shares the REX contact's id (listed first), the door's lock
// and reader, contact inputs C1 and C3, REX inputs R1 and R2, and an input of no door. The
// door reads its records right after it is made, and the list is linked, as its device does.
class DoorFixture : public ::testing::Test {
protected:
    // The replies have to be in place before Load, which makes the requests. With recordOk false
    // the doors request finds no reply and fails, and the door then stops before it asks for its
    // features, although a reply for those is ready.
    void Build(const std::string& partition, bool recordOk = true) {
        if (recordOk) server.Reply("TessaroService/Doors/", DoorsRecord(partition));
        server.Reply("TessaroService/DoorsFeatures/", "<DoorFeatures><UTValue>30</UTValue></DoorFeatures>");
        relay = Add(std::make_shared<CRelay>(7, 1, "Relay R1", "R1"));
        lock = Add(std::make_shared<CLock>(7, 2, "Front Lock", "D1"));
        reader = Add(std::make_shared<CReader>(7, 3, "Front Reader", "D1"));
        contact = Add(std::make_shared<CInput>(7, 5, "Contact", "C1"));
        interlock = Add(std::make_shared<CInput>(7, 6, "Interlock", "C3"));
        rex = Add(std::make_shared<CInput>(7, 7, "Exit", "R1"));
        rex2 = Add(std::make_shared<CInput>(7, 8, "Exit 2", "R2"));
        loose = Add(std::make_shared<CInput>(7, 9, "Loose", "L1"));
        door = std::make_shared<CDoor>(7, 4, "Front", "D1");
        // The door goes in at index 3, after the relay, lock and reader, so the list runs in the
        // order of the component ids 1 to 9. The tests that compare member ids rely on this order,
        // and MembersAreTheLinkedOnes on the lock being at index 1.
        list.insert(list.begin() + 3, door);
        server.Load(*door, list);
    }
    template <class T>
    std::shared_ptr<T> Add(std::shared_ptr<T> module) {
        list.push_back(module);
        return module;
    }
    // Sets the three members whose bits the door's cases watch and leaves the other inputs as they
    // were made. It dereferences the lock, so a test that resets that pointer has to call this
    // first.
    void MemberStates(uint64_t l, uint64_t r, uint64_t c) {
        lock->SetState(l);
        reader->SetState(r);
        contact->SetState(c);
    }

    RecordServer server;
    ComponentList list;
    std::shared_ptr<CRelay> relay;
    std::shared_ptr<CLock> lock;
    std::shared_ptr<CReader> reader;
    std::shared_ptr<CInput> contact, interlock, rex, rex2, loose;
    std::shared_ptr<CDoor> door;
};

TEST_F(DoorFixture, DoorsRecordClaimsInputsAndReadsPartition) {
    Build("2");
    EXPECT_EQ("2", door->PartitionId());
    // With partition 2 the mask is 0x39E, without one it is 0x386. The difference, 0x18, holds the
    // actions that need a partition, kActionArm among them.
    EXPECT_EQ(0x39Eu, door->ActionBitmask());
    struct SClaim {
        std::shared_ptr<CModule> module;
        const char* owner;
        unsigned type;
    };
    // The relay has the same id as the REX contact, R1, and stands first in the list, yet it must
    // keep its type and stay without an owner. A claim that took the first component with a
    // matching id would fail here.
    const SClaim claims[] = {
        {contact, "D1", kTypeInput}, {interlock, "D1", kTypeInput}, {rex, "D1", kTypeRex},
        {rex2, "D1", kTypeRex},      {loose, "", kTypeInput},       {relay, "", kTypeRelay},
    };
    for (const SClaim& c : claims) {
        EXPECT_EQ(c.owner, c.module->OwnerDoorId()) << c.module->Name();
        EXPECT_EQ(c.type, c.module->Type()) << c.module->Name();
    }
    // The unlock time reaches the door, its lock and its reader.
    EXPECT_EQ("30", door->MaxTemporaryActionTimeout());
    EXPECT_EQ("30", lock->MaxTemporaryActionTimeout());
    EXPECT_EQ("30", reader->MaxTemporaryActionTimeout());
    EXPECT_EQ("255", contact->MaxTemporaryActionTimeout());
    // The comparison is case-sensitive and fixes both the order of the requests and the spelling
    // of the key parameter: sdKey for the doors record, sdkey for the features. The outer
    // parentheses keep the commas of the braced list from splitting the macro's arguments.
    EXPECT_EQ((std::vector<std::string>{"TessaroService/Doors/D1?sdKey=KEY123",
                                        "TessaroService/DoorsFeatures/D1?sdkey=KEY123"}),
              server.paths);

    // A later record without REX contacts releases them.
    RecordServer later;
    // This server has no features reply, so the second request of the load fails. What the doors
    // record brought still stands: claims and partition are applied as soon as that record is
    // read, not after both have arrived.
    later.Reply("TessaroService/Doors/", "<Door><FKDataDoorContact>C1</FKDataDoorContact>"
                                          "<FkPanelPartition>0</FkPanelPartition></Door>");
    later.Load(*door, list);
    EXPECT_EQ("", rex->OwnerDoorId());
    EXPECT_EQ(kTypeInput, rex->Type());
    EXPECT_EQ("", interlock->OwnerDoorId());
    EXPECT_EQ("D1", contact->OwnerDoorId());
    EXPECT_EQ("0", door->PartitionId());
    EXPECT_EQ(0x386u, door->ActionBitmask());
}

TEST_F(DoorFixture, RecordWithoutPartitionHasNoArming) {
    Build("");
    EXPECT_EQ("0", door->PartitionId());
    EXPECT_EQ(0x386u, door->ActionBitmask());
    SServiceRequest request;
    Effects effects;
    // The action is refused while it is being planned: the result is -12 and no effect is left for
    // the caller to carry out.
    EXPECT_EQ(-12, door->PlanAction(kActionArm, -1, kKey, request, effects));
    EXPECT_TRUE(effects.empty());
}

TEST_F(DoorFixture, UnreadRecordTakesOnlyRowsAboutItself) {
    Build("", false);
    EXPECT_EQ(std::vector<std::string>{"TessaroService/Doors/D1?sdKey=KEY123"}, server.paths);
    EXPECT_EQ("", door->PartitionId());
    EXPECT_EQ("255", door->MaxTemporaryActionTimeout());
    // No partition has been read yet, so a row that carries no UNIQUEID must not be taken for a
    // row of the door's partition. The door leaves such a row alone.
    EXPECT_TRUE(Handle(*door, Row({{"OPENSTATE", "OPEN"}})).empty());
    EXPECT_TRUE(Handle(*door, Row({{"UNIQUEID", "X9"}, {"OPENSTATE", "FORCED"}})).empty());
    // P3ID is enough to make the row the door's own, even without its records. The document holds
    // kDoorOpen and nothing more, because no member's state has been set in this test.
    Effects effects = Handle(*door, Row({{"P3ID", "D1"}, {"OPENSTATE", "OPEN"}}));
    EXPECT_EQ(std::vector<uint64_t>{kDoorOpen}, DocStates(effects));
    EXPECT_EQ(kDoorOpen, door->State());
}

// The log line of a change of the door's state.
std::pair<int, std::string> StateLine(uint64_t from, uint64_t to) {
    char text[128];
    // The name Front is fixed in the text, so this fits only a door that has not been renamed. The
    // casts match the %llX format on platforms where uint64_t is another type than unsigned long
    // long. Both numbers are printed without leading zeros.
    std::snprintf(text, sizeof text, "Front - Old State = 0x%llX  New State = 0x%llX",
                  static_cast<unsigned long long>(from), static_cast<unsigned long long>(to));
    return {0, text};
}

struct SDoorCase {
    const char* what;
    uint64_t start;
    DataRow row;
    std::vector<uint64_t> docs;
    // A case that names no member states gets a locked lock, an enabled reader and a normal,
    // supervised contact, which together make M in the table. The values are given by position, so
    // a case that changes only the contact must spell out the lock and reader before it, as
    // "member in error" does.
    uint64_t lockState = kLocked, readerState = kReaderEnabled,
             contactState = kInputNormal | kInputSupervised;
};

TEST_F(DoorFixture, EventTable) {
    const uint64_t M = kLocked | kReaderEnabled | kInputNormal | kInputSupervised;
    // The expected state is the door's own bits merged with those of its members. OPENSTATE
    // replaces the earlier open, closed, forced and too-long bits: "closed" starts with three of
    // them and ends with kDoorClosed alone. Arming and partition codes likewise replace one
    // another, so kPartitionPreArm gives way to kPartitionPreDisarm. When the door itself is lost,
    // NM stands whole, and neither member bits nor an ARMED or ENUM fact in the same row may alter
    // it.
    const SDoorCase cases[] = {
        {"open", M | kDoorClosed, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "OPEN"}}), {M | kDoorOpen}},
        {"still open", M | kDoorClosed, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "STILLOPEN"}}), {M | kDoorOpen}},
        {"closed", M | kDoorOpen | kDoorOpenTooLong | kDoorForcedOpen,
         Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}}), {M | kDoorClosed}},
        {"forced", M | kDoorClosed, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "FORCED"}}),
         {M | kDoorOpen | kDoorForcedOpen}},
        {"held open", M | kDoorClosed, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "DOOR_OPENTOOLONG"}}),
         {M | kDoorOpen | kDoorOpenTooLong}},
        {"third id", M | kDoorClosed, Row({{"UNIQUEID", "C1"}, {"P3ID", "D1"}, {"OPENSTATE", "OPEN"}}),
         {M | kDoorOpen}},
        {"armed", M, Row({{"UNIQUEID", "D1"}, {"ARMED", "1"}}), {M | kArmed}},
        {"disarmed", M | kArmed, Row({{"UNIQUEID", "D1"}, {"ARMED", "0"}}), {M | kDisarmed}},
        {"partition row", M | kDisarmed, Row({{"UNIQUEID", "2"}, {"ARMED", "1"}}), {M | kArmed}},
        {"pre arm", M | kPartitionAlarm, Row({{"UNIQUEID", "D1"}, {"ENUM", "62"}}), {M | kPartitionPreArm}},
        {"pre disarm after pre arm", M | kPartitionPreArm, Row({{"UNIQUEID", "D1"}, {"ENUM", "2069"}}),
         {M | kPartitionPreDisarm}},
        {"pre arm end", M | kPartitionPreArm, Row({{"UNIQUEID", "D1"}, {"ENUM", "63"}}), {M}},
        {"pre disarm end", M | kPartitionPreDisarm, Row({{"UNIQUEID", "D1"}, {"ENUM", "65"}}), {M}},
        {"partition alarm", M | kPartitionPreDisarm, Row({{"UNIQUEID", "D1"}, {"ENUM", "2066"}}),
         {M | kPartitionAlarm}},
        {"partition clear", M | kPartitionAlarm, Row({{"UNIQUEID", "D1"}, {"ENUM", "2067"}}), {M}},
        {"controller failure: no member bits", M | kDoorClosed,
         Row({{"UNIQUEID", "D1"}, {"CONTROLLERFAILURE", "1"}}), {NM}},
        {"door gone with arming", M | kDoorClosed,
         Row({{"UNIQUEID", "D1"}, {"DOOREXIST", "0"}, {"ARMED", "0"}, {"ENUM", "62"}}), {NM}},
        {"not monitoring left by a fact", NM, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}}),
         {M | kDoorClosed}},
        {"member not monitoring adds nothing", M | kDoorClosed,
         Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "OPEN"}}),
         {kReaderEnabled | kInputNormal | kInputSupervised | kDoorOpen}, NM},
        {"member in error adds nothing", M | kDoorClosed, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "OPEN"}}),
         {kLocked | kReaderEnabled | kDoorOpen}, kLocked, kReaderEnabled, kStateError},
        {"member changes are merged", M | kDoorClosed, Row({{"UNIQUEID", "D1"}}),
         {kUnlocked | kReaderEnabled | kInputNormal | kInputSupervised | kDoorClosed}, kUnlocked},
        {"denied is a pulse", M | kDoorClosed, Row({{"UNIQUEID", "D1"}}),
         {M | kDoorClosed | kAccessDenied, M | kDoorClosed}, kLocked, kReaderEnabled | kAccessDenied},
        {"unrelated row", M, Row({{"UNIQUEID", "L1"}, {"P3ID", "X"}, {"OPENSTATE", "FORCED"}}), {}},
        {"row without ids", M, Row({{"OPENSTATE", "FORCED"}}), {}},
        {"other code", M, Row({{"UNIQUEID", "D1"}, {"ENUM", "77"}}), {}},
    };
    Build("2");
    for (const SDoorCase& c : cases) {
        // Door and members are set again for each case, since they are shared by the whole table
        // and the case before has changed them. Without this a case would start from the state its
        // predecessor left.
        MemberStates(c.lockState, c.readerState, c.contactState);
        door->SetState(c.start);
        Effects effects = Handle(*door, c.row);
        EXPECT_EQ(c.docs, DocStates(effects)) << c.what;
        // A change is logged before its documents; nothing else is asked for.
        std::vector<SEffect::EKind> kinds(c.docs.size(), SEffect::kReport);
        LogLines logs;
        // A pulse still gives one state line, from the start state to the first document's. For
        // "denied is a pulse" the expected kinds are therefore one log and two reports, and the
        // fall back to the resting state is reported but not logged.
        if (!c.docs.empty()) {
            kinds.insert(kinds.begin(), SEffect::kLog);
            logs.push_back(StateLine(c.start, c.docs.front()));
        }
        EXPECT_EQ(kinds, Kinds(effects)) << c.what;
        EXPECT_EQ(logs, Logs(effects)) << c.what;
        uint64_t final = c.docs.empty() ? c.start : c.docs.back();
        EXPECT_EQ(final, door->State()) << c.what;
    }
}

TEST_F(DoorFixture, StateLineIsPrintedInUpperCaseHex) {
    Build("2");
    MemberStates(0, 0, 0);
    // With the members at 0 the line shows the door's own bits: 0x1000 closed and 0x10 armed make
    // 0x1010. FORCED drops 0x1000, adds 0x2400 for open and forced, and keeps the arming, which
    // gives 0x2410.
    door->SetState(kDoorClosed | kArmed);
    Effects effects = Handle(*door, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "FORCED"}}));
    EXPECT_EQ((LogLines{{0, "Front - Old State = 0x1010  New State = 0x2410"}}), Logs(effects));
    // The old value is dropped as a whole here. Had the new bits been merged into 0xFFFFFFFE, the
    // line could not end in 0x1000.
    door->SetState(kNotMonitoring);
    effects = Handle(*door, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}}));
    EXPECT_EQ((LogLines{{0, "Front - Old State = 0xFFFFFFFE  New State = 0x1000"}}), Logs(effects));
}

TEST_F(DoorFixture, WithoutPartitionArmedRowsChangeNothing) {
    Build("0");
    MemberStates(0, 0, 0);
    door->SetState(kDoorClosed);
    EXPECT_TRUE(Handle(*door, Row({{"UNIQUEID", "D1"}, {"ARMED", "0"}})).empty());
    // "0" is no partition.
    EXPECT_TRUE(Handle(*door, Row({{"UNIQUEID", "0"}, {"OPENSTATE", "OPEN"}})).empty());
    EXPECT_EQ(kDoorClosed, door->State());
}

TEST_F(DoorFixture, MemberInErrorStillLetsTheDoorUnlock) {
    Build("2");
    // The lock in error and the contact that is not monitoring both add no bits, so the reader's
    // bit and the closed door are what remains. The alarm is still seen, because it is asked of
    // the members themselves and not read from the door's merged state.
    MemberStates(kStateError, kReaderEnabled, NM);
    Handle(*door, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}}));
    EXPECT_EQ(kReaderEnabled | kDoorClosed, door->State());
    EXPECT_TRUE(door->IsAlarm());  // the contact's NOT MONITORING reaches the door as an alarm
    SServiceRequest request;
    Effects effects;
    EXPECT_EQ(0, door->PlanAction(kActionUnlock, -1, kKey, request, effects));
    EXPECT_EQ("TessaroService/UnlockDoor?sdKey=KEY123&id=D1", request.Path(kKey));
}

TEST_F(DoorFixture, LockEventsCarryTheCardHolder) {
    Build("2");
    MemberStates(kLocked, kReaderEnabled, 0);
    Handle(*door, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}}));
    // This holder text has no comma, so all of it is the user and the id comes from P1TXT. The row
    // further down has "1, " in front of the name, and there the part before the comma is the id.
    Effects effects = Handle(*door, Row({{"UNIQUEID", "D1"}, {"ENUM", "501"}, {"P2TXT", "Jane Roe"}, {"P1TXT", "77"}}));
    std::vector<SStateDoc> docs = StateDocs(effects);
    ASSERT_EQ(1u, docs.size());  // no state change, still a document
    EXPECT_EQ("Jane Roe", docs[0].user);
    std::vector<std::pair<std::string, std::string>> meta = {
        {"user", "Jane Roe"}, {"userid", "77"}, {"eventtype", "unlock door"}};
    EXPECT_EQ(meta, docs[0].meta);
    // The access line, then the state line (the state did not change), then the document.
    EXPECT_EQ((std::vector<SEffect::EKind>{SEffect::kLog, SEffect::kLog, SEffect::kReport}), Kinds(effects));
    // 0x1104 is the closed door (0x1000) with the lock's and reader's bits (0x104). It stands on
    // both sides of the line, as an unlock event by itself does not touch the lock's state.
    EXPECT_EQ((LogLines{{0, "'unlock door' on door Front card Jane Roe"}, StateLine(0x1104, 0x1104)}),
              Logs(effects));

    // The switch only keeps the metadata out of the document. The user still goes along, and the
    // door still stores the new values, so they can be read from it afterwards.
    door->SetEnableEventMeta(false);
    docs = StateDocs(Handle(*door, Row({{"UNIQUEID", "D1"}, {"ENUM", "500"}, {"P2TXT", "1, Max"}})));
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ("Max", docs[0].user);
    EXPECT_TRUE(docs[0].meta.empty());
    EXPECT_EQ(kEventLockDoor, door->MetaValue(kMetaEventType));
    EXPECT_EQ("1", door->MetaValue(kMetaUserId));
}

TEST_F(DoorFixture, LongLinesAreCutAsTheHostLinkCutsThem) {
    Build("2");
    MemberStates(0, 0, 0);
    // The text before the holder is 31 characters long, so the full line would have 631. The cut
    // at 511 leaves 480 of the 600 letters in the log. Only the log line is shortened, and the
    // second line, for the state, still follows it.
    const std::string holder(600, 'x');
    Effects effects = Handle(*door, Row({{"UNIQUEID", "D1"}, {"ENUM", "500"}, {"P2TXT", "1, " + holder}}));
    LogLines logs = Logs(effects);
    ASSERT_EQ(2u, logs.size());
    EXPECT_EQ(511u, logs[0].second.size());
    EXPECT_EQ(("'lock door' on door Front card " + holder).substr(0, 511), logs[0].second);
    EXPECT_EQ(holder, StateDocs(effects).at(0).user) << "the document carries the whole text";
}

TEST_F(DoorFixture, AlarmAndAlertIncludeMembers) {
    Build("2");
    MemberStates(kLocked, kReaderEnabled, kInputNormal | kInputSupervised);
    door->SetState(kDoorClosed);
    EXPECT_FALSE(door->IsAlarm());
    EXPECT_FALSE(door->IsAlert());
    // No row is handled between this change and the check, so the door must ask its members for
    // their present state at each call. A flag kept from the last event would miss the failure.
    lock->SetState(kLockFailure);
    EXPECT_TRUE(door->IsAlarm());
    lock->SetState(kUnlocked);
    EXPECT_FALSE(door->IsAlarm());
    EXPECT_TRUE(door->IsAlert());
    lock->SetState(kLocked);
    // The loose input shares the list with the door but is not claimed by it. Its NM would count
    // as an alarm if it came from a member, as the contact's does in another test.
    loose->SetState(NM);  // not a member
    EXPECT_FALSE(door->IsAlert());
    door->SetState(kDoorForcedOpen);
    EXPECT_TRUE(door->IsAlarm());
}

TEST_F(DoorFixture, RenameRowAsksForItsRecordsAndSaysRenamed) {
    Build("2");
    MemberStates(kLocked, kReaderEnabled, kInputNormal | kInputSupervised);
    Handle(*door, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "CLOSE"}}));
    const std::vector<SEffect::EKind> reload = {SEffect::kReloadFeatures, SEffect::kRenamed};

    // The name changes at once; the records are read again before anything else is done.
    Effects effects = Handle(*door, Row({{"UNIQUEID", "D1"}, {"ENUM", "410"}, {"P3TXT", "Main entrance"}}));
    EXPECT_EQ("Main entrance", door->Name());
    EXPECT_EQ(reload, Kinds(effects)) << "no state change, no document";
    // A row whose lists were read after it came keeps the name those gave.
    const DataRow late = Row({{"UNIQUEID", "D1"}, {"ENUM", "410"}, {"P3TXT", "Old entrance"}});
    // Keeping the newer name does not cancel the rest: the door still asks for its records and
    // says renamed. Relays and inputs differ here, as they have no records to read again and
    // return nothing for such a row.
    effects = door->HandleEvent(CRowInput(late, Context(), &GetEventTime, /*namesRead=*/true));
    EXPECT_EQ("Main entrance", door->Name());
    EXPECT_EQ(reload, Kinds(effects));

    // A rename that comes with a new state logs it under the new name, then asks for the
    // records, then reports the state (the document is made before the records are read).
    effects = Handle(*door, Row({{"UNIQUEID", "D1"}, {"ENUM", "410"}, {"P3TXT", "Side"}, {"OPENSTATE", "OPEN"}}));
    EXPECT_EQ("Side", door->Name());
    EXPECT_EQ((std::vector<SEffect::EKind>{SEffect::kLog, SEffect::kReloadFeatures, SEffect::kRenamed,
                                           SEffect::kReport}),
              Kinds(effects));
    // Finding the text at position 0 means that the line begins with the new name, so the name was
    // changed before the line was made.
    EXPECT_EQ(0u, Logs(effects).at(0).second.find("Side - Old State = 0x"));
    EXPECT_EQ(kDoorOpen, StateDocs(effects).at(0).state & kDoorOpen);

    // The reload the row asks for brings the door's new claims.
    RecordServer renamed;
    renamed.Reply("TessaroService/Doors/", "<Door><FKDataDoorContact>L1</FKDataDoorContact></Door>");
    // The row repeats the name the door already has, and the reload happens all the same. A door's
    // row with code 410 stands for changed settings as well, so it must not be skipped when the
    // name is equal.
    Hand(*door, Row({{"UNIQUEID", "D1"}, {"ENUM", "410"}, {"P3TXT", "Side"}}), &renamed, list);
    EXPECT_EQ(2u, renamed.paths.size());
    EXPECT_EQ("D1", loose->OwnerDoorId());
    EXPECT_EQ("", contact->OwnerDoorId());
    EXPECT_EQ("0", door->PartitionId());

    // Another door's rename row leaves this door alone.
    effects = Handle(*door, Row({{"UNIQUEID", "D9"}, {"ENUM", "410"}, {"P3TXT", "Not mine"}}));
    EXPECT_TRUE(effects.empty());
    EXPECT_EQ("Side", door->Name());
}

TEST_F(DoorFixture, ConfigurationListsMembers) {
    Build("2");
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* element = WrittenElement(doc, [this](CXmlWriter& out) { door->WriteConfig(out); });
    ASSERT_NE(nullptr, element);
    EXPECT_EQ((std::vector<std::string>{"ID", "Type", "Name", "Direction", "DeviceId",
                                        "TemporaryActionTimeout", "MaxTemporaryActionTimeout",
                                        "ActionBitmask", "EnableEventMeta"}),
              AttributeNames(element));
    EXPECT_STREQ("30", element->Attribute("MaxTemporaryActionTimeout"));
    EXPECT_STREQ("926", element->Attribute("ActionBitmask"));
    std::vector<std::string> metaKeys;
    std::vector<int> members;
    for (const tinyxml2::XMLElement* child = element->FirstChildElement(); child;
         child = child->NextSiblingElement()) {
        if (std::string(child->Name()) == "EventMetadata") metaKeys.push_back(child->Attribute("Key"));
        if (std::string(child->Name()) == "Input") {
            EXPECT_EQ(std::vector<std::string>{"ID"}, AttributeNames(child));
            members.push_back(child->IntAttribute("ID"));
        }
    }
    EXPECT_EQ((std::vector<std::string>{"user", "userid", "eventtype"}), metaKeys);
    EXPECT_EQ((std::vector<int>{2, 3, 5, 6, 7, 8}), members);
}

// The members are what the device linked last: a claim is seen once the list is linked
// again, a component gone from the list once nothing holds it any more.
TEST_F(DoorFixture, MembersAreTheLinkedOnes) {
    Build("2");
    auto ids = [this] {
        std::vector<int> out;
        for (const std::shared_ptr<CModule>& member : door->Members()) out.push_back(member->ID());
        return out;
    };
    ASSERT_EQ((std::vector<int>{2, 3, 5, 6, 7, 8}), ids());
    // Setting an owner changes the input alone. The door goes on using the members of the last
    // linking, so code that changes a claim has to link the list again before the door can see it.
    loose->SetOwnerDoorId("D1");
    EXPECT_EQ((std::vector<int>{2, 3, 5, 6, 7, 8}), ids());
    LinkComponents(list);
    EXPECT_EQ((std::vector<int>{2, 3, 5, 6, 7, 8, 9}), ids());

    MemberStates(kLocked, kReaderEnabled, kInputNormal);
    list.erase(list.begin() + 1);  // the lock
    // Both the list and this pointer must let go before the lock disappears. The door then drops
    // it without being linked again, so its own hold on a member does not keep that member alive.
    lock.reset();
    EXPECT_EQ((std::vector<int>{3, 5, 6, 7, 8, 9}), ids());
    door->SetState(kDoorClosed);
    Handle(*door, Row({{"UNIQUEID", "D1"}, {"OPENSTATE", "OPEN"}}));
    // The lock's bit is gone from the merged state together with the lock. Interlock, REX inputs
    // and the newly linked loose input are members too, but none of them has been given a state
    // here.
    EXPECT_EQ(kReaderEnabled | kInputNormal | kDoorOpen, door->State());

    // An unlinked door has no members.
    CDoor alone(7, 20, "Alone", "D1");
    EXPECT_TRUE(alone.Members().empty());
}

}  // namespace
}  // namespace test
}  // namespace qv
