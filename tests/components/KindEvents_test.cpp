// Event rows to states and status documents for locks, relays, inputs and readers: one
// table per kind, each case a start state, one row and the states of the documents sent;
// the times of the documents and when a row's time is read.
#include <ctime>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "ComponentKit.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace test {
namespace {

// While a component is in this state its other bits have no meaning, so codes that set or clear a
// single bit must leave the value whole. Several cases below send such a code together with a
// failure to check this.
const uint64_t NM = kNotMonitoring;

struct SCase {
    const char* what;
    uint64_t start;
    DataRow row;
    std::vector<uint64_t> docs;  // states of the documents, in order; empty: none sent
};

// Runs one case on a component and checks the documents and the final state; returns the
// effects. State rows ask for nothing but reports (and a reader's access lines).
Effects Check(CModule& module, const SCase& c) {
    // The start state is set here because some tables run all their cases on one object, which
    // still has the state of the case before.
    module.SetState(c.start);
    Effects effects = Handle(module, c.row);
    EXPECT_EQ(c.docs, DocStates(effects)) << c.what;
    // With the log lines taken out, one report per expected document must be left. A rename or a
    // request to read records again would make the lists differ, so this also shows that a state
    // row causes neither.
    EXPECT_EQ(std::vector<SEffect::EKind>(c.docs.size(), SEffect::kReport), Kinds(WithoutLogs(effects))) << c.what;
    uint64_t final = c.docs.empty() ? c.start : c.docs.back();
    EXPECT_EQ(final, module.State()) << c.what;
    return effects;
}

// The list for a subject that watches door contacts, linked: the subject, contact C1 of door
// `mine` and contact C2 of door `theirs`.
void FillWithContacts(ComponentList& list, const std::shared_ptr<CModule>& subject,
                      const char* mine, const char* theirs) {
    auto own = std::make_shared<CInput>(7, 10, "Contact", "C1");
    auto other = std::make_shared<CInput>(7, 11, "Contact 2", "C2");
    // The owners have to be set before the list is linked. The subject finds out whose contact a
    // row names from the last linking, so an owner given afterwards would not be seen.
    own->SetOwnerDoorId(mine);
    other->SetOwnerDoorId(theirs);
    list = {subject, own, other};
    LinkComponents(list);
}

TEST(LockEvents, Table) {
    // LOCKSTATE is judged by how it begins: LOCK and LOCKED lock, any other text tried here
    // unlocks. UNLOCKED contains LOCKED, so a search anywhere in the text would be wrong.
    // LOCKSTATE comes before the failure and existence keys, which count only without it. Code 99
    // then adds kLockFailure to the new state, and 100 takes it away but leaves NM whole. A row
    // that ends in the state it started from sends no document.
    const SCase cases[] = {
        {"locked", 0, Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}}), {kLocked}},
        {"unlocked starts with U", kLocked, Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "UNLOCKED"}}), {kUnlocked}},
        {"other text unlocks", kLocked, Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "JAMMED"}}), {kUnlocked}},
        {"P1ID when no UNIQUEID", 0, Row({{"P1ID", "12"}, {"LOCKSTATE", "LOCK"}}), {kLocked}},
        {"locked with failure in one", kUnlocked,
         Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}, {"ENUM", "99"}}), {kLocked | kLockFailure}},
        {"failure cleared", kLocked | kLockFailure, Row({{"UNIQUEID", "12"}, {"ENUM", "100"}}), {kLocked}},
        {"clear without failure", kLocked, Row({{"UNIQUEID", "12"}, {"ENUM", "100"}}), {}},
        {"same state", kLocked, Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}}), {}},
        {"controller failure", kLocked, Row({{"UNIQUEID", "12"}, {"CONTROLLERFAILURE", "1"}}), {NM}},
        {"door gone", kLocked, Row({{"UNIQUEID", "12"}, {"DOOREXIST", "0"}}), {NM}},
        {"failure ignored with lockstate", 0,
         Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}, {"CONTROLLERFAILURE", "1"}}), {kLocked}},
        {"failure keeps a whole value with code 100", kLocked,
         Row({{"UNIQUEID", "12"}, {"CONTROLLERFAILURE", "1"}, {"ENUM", "100"}}), {NM}},
        {"not monitoring without facts", NM, Row({{"UNIQUEID", "12"}}), {}},
        {"not monitoring left by a fact", NM, Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}}), {kLocked}},
        {"another component", kLocked, Row({{"UNIQUEID", "13"}, {"LOCKSTATE", "UNLOCKED"}}), {}},
        {"row without id", kLocked, Row({{"LOCKSTATE", "UNLOCKED"}}), {}},
    };
    CLock lock(7, 3, "Front Lock", "12");
    // A lock writes no log line of its own, even when its state changes.
    for (const SCase& c : cases) EXPECT_TRUE(Logs(Check(lock, c)).empty()) << c.what;
}

TEST(RelayEvents, Table) {
    // STATE is again read from its beginning: DEACTIVATED switches off, while NOT DEACTIVATED
    // counts as active. It replaces the whole state, so even a foreign bit such as kLocked is gone
    // afterwards. For a relay STATE also wins over a failure in the same row, while an input lets
    // the failure win. A STATE that belongs to inputs makes the relay ignore the row, the failure
    // key included.
    const SCase cases[] = {
        {"active", 0, Row({{"UNIQUEID", "40"}, {"STATE", "ACTIVE"}}), {kActivated}},
        {"on", kDeactivated, Row({{"UNIQUEID", "40"}, {"STATE", "ON"}}), {kActivated}},
        {"deactivate later counts as active", kDeactivated,
         Row({{"UNIQUEID", "40"}, {"STATE", "NOT DEACTIVATED"}}), {kActivated}},
        {"deactivated", kActivated, Row({{"UNIQUEID", "40"}, {"STATE", "DEACTIVATED"}}), {kDeactivated}},
        {"state replaces all bits", kActivated | kLocked, Row({{"UNIQUEID", "40"}, {"STATE", "ACTIVATED"}}), {kActivated}},
        {"state wins over failure", 0,
         Row({{"UNIQUEID", "40"}, {"STATE", "DEACTIVATED"}, {"CONTROLLERFAILURE", "1"}}), {kDeactivated}},
        {"controller failure", kActivated, Row({{"UNIQUEID", "40"}, {"CONTROLLERFAILURE", "1"}}), {NM}},
        {"relay gone", kActivated, Row({{"UNIQUEID", "40"}, {"RELAYEXIST", "0"}}), {NM}},
        {"not monitoring without facts", NM, Row({{"UNIQUEID", "40"}, {"ENUM", "5"}}), {}},
        {"not monitoring left", NM, Row({{"UNIQUEID", "40"}, {"STATE", "ON"}}), {kActivated}},
        {"another component", kActivated, Row({{"UNIQUEID", "41"}, {"STATE", "DEACTIVATED"}}), {}},
        // An input may share the relay's id: its STATE values leave the relay as it is.
        {"input normal", kDeactivated, Row({{"UNIQUEID", "40"}, {"STATE", "NORMAL"}}), {}},
        {"input alarm not supervised", kDeactivated, Row({{"UNIQUEID", "40"}, {"STATE", "ALARM_NOTSUPERVISED"}}), {}},
        {"input alarm while not monitoring", NM, Row({{"UNIQUEID", "40"}, {"STATE", "ALARM"}}), {}},
        {"input state with a failure", kDeactivated,
         Row({{"UNIQUEID", "40"}, {"STATE", "NORMAL"}, {"CONTROLLERFAILURE", "1"}}), {}},
    };
    CRelay relay(7, 4, "Gate", "40");
    for (const SCase& c : cases) EXPECT_TRUE(Logs(Check(relay, c)).empty()) << c.what;
}

struct SInputCase {
    // Type and owner decide which rows concern an input. Only a REX input reacts to the REX codes,
    // and an owner makes the rows of that door count as well, though for far fewer facts than the
    // input's own rows.
    SCase c;
    unsigned type;
    const char* ownerDoor;
};

TEST(InputEvents, Table) {
    // N has two independent halves, normal or alarmed and supervised or not. ALARM_NOTSUPERVISED
    // changes both, while ABNORMAL changes only the first.
    const uint64_t N = kInputNormal | kInputSupervised;
    // A REX alarm lasts until the next row about the input or its door, which clears it in a
    // document of its own before the row's facts are applied. Code 86 on N | kRexAlarm thus gives
    // N and then N | kRexGranted. A relay's STATE under the same id does not clear it. Codes 87
    // and 98 raise the alarm and drop a grant, and 88 ends the grant. Code 120 from a contact ends
    // it too, but only if that contact belongs to the same door.
    const SInputCase cases[] = {
        {{"normal", 0, Row({{"UNIQUEID", "31"}, {"STATE", "NORMAL"}}), {N}}, kTypeInput, ""},
        {{"alarm not supervised", N, Row({{"UNIQUEID", "31"}, {"STATE", "ALARM_NOTSUPERVISED"}}),
          {kInputAlarmed | kInputNotSupervised}}, kTypeInput, ""},
        {{"normal later counts as alarm", N, Row({{"UNIQUEID", "31"}, {"STATE", "ABNORMAL"}}),
          {kInputAlarmed | kInputSupervised}}, kTypeInput, ""},
        {{"normal with failure", N,
          Row({{"UNIQUEID", "31"}, {"STATE", "NORMAL"}, {"CONTROLLERFAILURE", "1"}}), {NM}}, kTypeInput, ""},
        {{"input gone", N, Row({{"UNIQUEID", "31"}, {"INPUTEXIST", "0"}}), {NM}}, kTypeInput, ""},
        {{"not monitoring without facts", NM, Row({{"UNIQUEID", "31"}}), {}}, kTypeInput, ""},
        {{"not monitoring left", NM, Row({{"UNIQUEID", "31"}, {"STATE", "NORMAL"}}), {N}}, kTypeInput, ""},
        {{"rex grant on a plain input", N, Row({{"UNIQUEID", "31"}, {"ENUM", "86"}}), {}}, kTypeInput, ""},
        // Rows of its door: only the REX codes and the clearing of the REX alarm are the input's.
        {{"state of its door", N, Row({{"UNIQUEID", "D1"}, {"STATE", "ALARM"}}), {}}, kTypeInput, "D1"},
        {{"failure of its door", N, Row({{"UNIQUEID", "D1"}, {"CONTROLLERFAILURE", "1"}}), {}}, kTypeInput, "D1"},
        {{"existence keys on its door's row", N,
          Row({{"UNIQUEID", "D1"}, {"DOOREXIST", "0"}, {"INPUTEXIST", "0"}}), {}}, kTypeInput, "D1"},
        {{"door row while not monitoring", NM, Row({{"UNIQUEID", "D1"}, {"STATE", "NORMAL"}}), {}}, kTypeInput, "D1"},
        {{"input code on its door's row", N, Row({{"UNIQUEID", "D1"}, {"ENUM", "420"}, {"P3TXT", "Renamed"}}), {}},
         kTypeInput, "D1"},
        {{"rex granted by its door's row", N, Row({{"UNIQUEID", "D1"}, {"ENUM", "86"}, {"CONTROLLERFAILURE", "1"}}),
          {N | kRexGranted}}, kTypeRex, "D1"},
        {{"rex alarm by its door's row", N | kRexGranted, Row({{"UNIQUEID", "D1"}, {"ENUM", "87"}}),
          {N | kRexAlarm}}, kTypeRex, "D1"},
        {{"rex grant ended by its door's row", N | kRexGranted, Row({{"UNIQUEID", "D1"}, {"ENUM", "88"}}), {N}},
         kTypeRex, "D1"},
        {{"rex alarm cleared by its door's failure row", N | kRexAlarm,
          Row({{"UNIQUEID", "D1"}, {"CONTROLLERFAILURE", "1"}}), {N}}, kTypeRex, "D1"},
        // A relay may share the input's id: its STATE values leave the input as it is.
        {{"relay activated", N, Row({{"UNIQUEID", "31"}, {"STATE", "ACTIVATED"}}), {}}, kTypeInput, ""},
        {{"relay deactivated", N, Row({{"UNIQUEID", "31"}, {"STATE", "DEACTIVATED"}}), {}}, kTypeInput, ""},
        {{"relay state keeps the rex alarm", N | kRexAlarm, Row({{"UNIQUEID", "31"}, {"STATE", "DEACTIVATED"}}), {}},
         kTypeRex, "D1"},
        {{"activated later than the first letter is the input's", N,
          Row({{"UNIQUEID", "31"}, {"STATE", "NOT_ACTIVATED"}}), {kInputAlarmed | kInputSupervised}}, kTypeInput, ""},
        {{"another component", N, Row({{"UNIQUEID", "32"}, {"STATE", "ALARM"}}), {}}, kTypeInput, "D1"},
        {{"rex granted", N, Row({{"UNIQUEID", "31"}, {"ENUM", "86"}}), {N | kRexGranted}}, kTypeRex, "D1"},
        {{"rex alarm 87", N | kRexGranted, Row({{"UNIQUEID", "31"}, {"ENUM", "87"}}), {N | kRexAlarm}}, kTypeRex, "D1"},
        {{"rex alarm 98", N, Row({{"UNIQUEID", "31"}, {"ENUM", "98"}}), {N | kRexAlarm}}, kTypeRex, "D1"},
        {{"rex grant ends", N | kRexGranted, Row({{"UNIQUEID", "31"}, {"ENUM", "88"}}), {N}}, kTypeRex, "D1"},
        {{"rex alarm cleared first", N | kRexAlarm, Row({{"UNIQUEID", "31"}, {"ENUM", "86"}}),
          {N, N | kRexGranted}}, kTypeRex, "D1"},
        {{"rex alarm cleared, nothing else", N | kRexAlarm, Row({{"UNIQUEID", "31"}}), {N}}, kTypeRex, "D1"},
        {{"contact of its door ends the grant", N | kRexGranted, Row({{"UNIQUEID", "C1"}, {"ENUM", "120"}}),
          {N}}, kTypeRex, "D1"},
        {{"contact of another door", N | kRexGranted, Row({{"UNIQUEID", "C2"}, {"ENUM", "120"}}), {}},
         kTypeRex, "D1"},
        {{"failure keeps a whole value with a rex code", N,
          Row({{"UNIQUEID", "31"}, {"CONTROLLERFAILURE", "1"}, {"ENUM", "87"}}), {NM}}, kTypeRex, "D1"},
    };
    for (const SInputCase& ic : cases) {
        ComponentList list;
        auto input = std::make_shared<CInput>(7, 9, "Exit button", "31");
        input->SetType(ic.type);
        // The owner is set before FillWithContacts, which links the list. C1 is then a contact of
        // the same door as an input owned by D1, and C2 a contact of another one.
        input->SetOwnerDoorId(ic.ownerDoor);
        FillWithContacts(list, input, "D1", "D2");
        EXPECT_TRUE(Logs(Check(*input, ic.c)).empty()) << ic.c.what;
    }
}

struct SReaderCase {
    SCase c;
    // It also tells whether a log line is expected, as an access event writes one line even if the
    // state stays the same or the controller has failed.
    const char* eventType;  // of the first document; null: no metadata expected
};

TEST(ReaderEvents, Table) {
    const uint64_t E = kReaderEnabled;
    // A grant stays until a timeout or the door's contact ends it, but a denial is a pulse: from E
    // | kAccessGranted code 208 gives E | kAccessDenied and then E, so the grant is lost as well.
    // A timeout sends a document even when nothing was granted and the state stays E. With a
    // controller failure the denial is still logged and described, but there is one document, NM,
    // and no pulse.
    const SReaderCase cases[] = {
        {{"disabled", E, Row({{"UNIQUEID", "12"}, {"READERDISABLE", "1"}}), {kReaderDisabled}}, nullptr},
        {{"enabled", kReaderDisabled, Row({{"UNIQUEID", "12"}, {"READERDISABLE", "0"}}), {E}}, nullptr},
        {{"empty disable changes nothing", E, Row({{"UNIQUEID", "12"}, {"READERDISABLE", ""}}), {}}, nullptr},
        {{"granted", E, Row({{"UNIQUEID", "12"}, {"ENUM", "202"}, {"P2TXT", "1234, Jane Roe"}}),
          {E | kAccessGranted}}, "access granted"},
        {{"granted 914", E, Row({{"UNIQUEID", "12"}, {"ENUM", "914"}, {"P2TXT", "1234, Jane Roe"}}),
          {E | kAccessGranted}}, "access granted"},
        {{"denied is a pulse", E | kAccessGranted,
          Row({{"UNIQUEID", "12"}, {"ENUM", "208"}, {"P2TXT", "1234, Jane Roe"}}),
          {E | kAccessDenied, E}}, "access denied"},
        {{"denied 232", E, Row({{"UNIQUEID", "12"}, {"ENUM", "232"}}), {E | kAccessDenied, E}}, "access denied"},
        {{"timeout when not granted still reports", E, Row({{"UNIQUEID", "12"}, {"ENUM", "911"}}), {E}},
         "access timeout"},
        {{"timeout ends grant", E | kAccessGranted, Row({{"UNIQUEID", "12"}, {"ENUM", "200"}}), {E}},
         "access timeout"},
        {{"other code", E, Row({{"UNIQUEID", "12"}, {"ENUM", "233"}}), {}}, nullptr},
        {{"code without digits", E, Row({{"UNIQUEID", "12"}, {"ENUM", "abc"}}), {}}, nullptr},
        {{"controller failure", E, Row({{"UNIQUEID", "12"}, {"CONTROLLERFAILURE", "1"}}), {NM}}, nullptr},
        {{"door gone", E, Row({{"UNIQUEID", "12"}, {"DOOREXIST", "0"}}), {NM}}, nullptr},
        {{"failure with an access code stays whole", E,
          Row({{"UNIQUEID", "12"}, {"CONTROLLERFAILURE", "1"}, {"ENUM", "208"}}), {NM}}, "access denied"},
        {{"not monitoring without facts", NM, Row({{"UNIQUEID", "12"}}), {}}, nullptr},
        {{"not monitoring, others' rows", NM, Row({{"UNIQUEID", "C1"}, {"ENUM", "120"}}), {}}, nullptr},
        {{"contact of its door ends the grant", E | kAccessGranted, Row({{"UNIQUEID", "C1"}, {"ENUM", "120"}}),
          {E}}, nullptr},
        {{"contact of another door", E | kAccessGranted, Row({{"UNIQUEID", "C2"}, {"ENUM", "120"}}), {}}, nullptr},
        {{"another component", E, Row({{"UNIQUEID", "13"}, {"ENUM", "202"}}), {}}, nullptr},
    };
    for (const SReaderCase& rc : cases) {
        ComponentList list;
        auto reader = std::make_shared<CReader>(7, 2, "Front Reader", "12");
        // A reader has no owner door set. Its device id is the id of its door, so C1 is given the
        // owner 12 to make it that door's contact.
        FillWithContacts(list, reader, "12", "99");
        Effects effects = Check(*reader, rc.c);
        // An access event is logged before its documents.
        EXPECT_EQ(rc.eventType ? 1u : 0u, Logs(effects).size()) << rc.c.what;
        if (rc.eventType) {
            EXPECT_EQ(SEffect::kLog, effects.at(0).kind) << rc.c.what;
        }
        std::vector<SStateDoc> docs = StateDocs(effects);
        // The checks below read the first document, so a case without documents has to leave here.
        // The size of the metadata is asserted for the same reason, before its third entry is
        // used.
        if (!rc.eventType || docs.empty()) continue;
        EXPECT_TRUE(docs[0].hasUser) << rc.c.what;
        ASSERT_EQ(3u, docs[0].meta.size()) << rc.c.what;
        EXPECT_EQ("eventtype", docs[0].meta[2].first);
        EXPECT_EQ(rc.eventType, docs[0].meta[2].second) << rc.c.what;
        // The card holder belongs to the event and not to the state. The second document of a
        // pulse only reports the return to the resting state, so it must not name the user again.
        for (size_t i = 1; i < docs.size(); ++i) EXPECT_FALSE(docs[i].hasUser) << rc.c.what;
    }
}

TEST(ReaderEvents, AccessGrantedCarriesTheCardHolder) {
    CReader reader(7, 2, "Front Reader", "12");
    // Both sources of the user id are filled here. The number in front of the comma in P2TXT wins
    // over the 77 in P1TXT, which is used only when the holder text has no such number.
    DataRow row = Row({{"UNIQUEID", "12"}, {"ENUM", "202"}, {"P2TXT", "1234, Jane Roe"}, {"P1TXT", "77"}});
    Effects effects = Handle(reader, row);
    std::vector<SStateDoc> docs = StateDocs(effects);
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ("Jane Roe", docs[0].user);
    std::vector<std::pair<std::string, std::string>> meta = {
        {"user", "Jane Roe"}, {"userid", "1234"}, {"eventtype", "access granted"}};
    EXPECT_EQ(meta, docs[0].meta);
    // The time comes from the row through the device's own reader of row times. The two numbers
    // further down are the component's place: device 7, component 2.
    EXPECT_EQ(GetEventTime(row).seconds, docs[0].time);
    EXPECT_EQ(3, docs[0].milliseconds);
    EXPECT_EQ(7, docs[0].deviceNumber);
    EXPECT_EQ(2, docs[0].id);
    EXPECT_TRUE(docs[0].alert);
    EXPECT_FALSE(docs[0].alarm);
    // The reader's access line has the level 50, while the door logs its lock events with 0. A
    // grant counts as an alert but not as an alarm.
    EXPECT_EQ((LogLines{{50, "'access granted' on door Front Reader card Jane Roe"}}), Logs(effects));
    EXPECT_EQ("Jane Roe", reader.User());
    EXPECT_EQ("1234", reader.UserId());
}

TEST(ReaderEvents, RowFromTheServiceReplyParsesAndApplies) {
    // This case starts from the reply text and not from a ready-made row, so it also covers the
    // parsing. The date is unreadable on purpose.
    const std::string reply = test::Rows({{{"UNIQUEID", "12"}, {"ENUM", "208"}, {"DT", "not a date"}}});
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.Parse(reply.c_str()));
    DataRows rows;
    ASSERT_EQ(0, ParseDataRows(doc, rows));
    ASSERT_EQ(1u, rows.size());
    CReader reader(7, 2, "Front Reader", "12");
    // The clock is read before and after the call, and the document's time must lie between the
    // two, both ends included. An equality check would fail whenever the second changed in
    // between.
    const int32_t before = static_cast<int32_t>(std::time(nullptr));
    std::vector<SStateDoc> docs = StateDocs(Handle(reader, rows[0]));
    const int32_t after = static_cast<int32_t>(std::time(nullptr));
    ASSERT_EQ(2u, docs.size());
    EXPECT_EQ(kAccessDenied, docs[0].state);
    // The new reader has not been told that it is enabled, so the pulse falls back to 0 here and
    // not to kReaderEnabled.
    EXPECT_EQ(0u, docs[1].state);
    // The device's reader of row times gives an unreadable date the system's time.
    EXPECT_GE(docs[0].time, before);
    EXPECT_LE(docs[0].time, after);
    EXPECT_EQ(1, docs[0].milliseconds);
}

TEST(ReaderEvents, UnreadableRowPositionStillApplies) {
    CLock lock(7, 3, "Lock", "12");
    // The position that cannot be read affects only the milliseconds of the document. The new lock
    // state is still applied and reported.
    DataRow row = Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}, {"fakeMilliSec", "x"}});
    std::vector<SStateDoc> docs = StateDocs(Handle(lock, row));
    ASSERT_EQ(1u, docs.size());
    EXPECT_EQ(kLocked, docs[0].state);
    EXPECT_EQ(kNow.milliseconds, docs[0].milliseconds) << "no position: the milliseconds of now";
}

// Which door-contact rows end a grant: the row names the first Type 1 component of its id,
// and that input belongs to the granted component's door, as the list was linked last.
TEST(DoorContacts, TheFirstPlainInputOfTheIdDecides) {
    struct SContactCase {
        const char* what;
        std::vector<std::pair<const char*, unsigned>> inputs;  // C1 inputs in list order: owner, type
        bool ends;
    };
    // The search stops at the first plain input with the id, even if a later one would fit. With
    // C1 inputs of door 99 and then door 12, the 99 decides and the grant of door 12 stays. REX
    // inputs are passed over: with a REX input of door 99 in front, the plain input of door 12 is
    // the one found.
    const SContactCase cases[] = {
        {"its door's contact", {{"12", kTypeInput}}, true},
        {"another door's contact listed first", {{"99", kTypeInput}, {"12", kTypeInput}}, false},
        {"a REX input is no contact", {{"12", kTypeRex}, {"99", kTypeInput}}, false},
        {"after a REX input, its door's contact", {{"99", kTypeRex}, {"12", kTypeInput}}, true},
        {"an input of no door", {{"", kTypeInput}}, false},
    };
    for (const SContactCase& c : cases) {
        ComponentList list;
        auto reader = std::make_shared<CReader>(7, 2, "Reader", "12");
        auto rex = std::make_shared<CInput>(7, 3, "Exit", "R1");
        rex->SetOwnerDoorId("12");  // claimed by door 12, which is not in the list
        rex->SetType(kTypeRex);
        list = {reader, rex};
        // The ids start at 10 to stay clear of the reader and the REX input. List order, not id,
        // decides which contact is found.
        int id = 10;
        for (const auto& input : c.inputs) {
            auto made = std::make_shared<CInput>(7, id++, "Contact", "C1");
            made->SetOwnerDoorId(input.first);
            made->SetType(input.second);
            list.push_back(made);
        }
        LinkComponents(list);
        reader->SetState(kReaderEnabled | kAccessGranted);
        rex->SetState(kInputNormal | kRexGranted);
        const DataRow row = Row({{"UNIQUEID", "C1"}, {"ENUM", "120"}});
        // Reader and REX input are given the same row and must agree, since both follow the same
        // rule about contacts. One effect means a single document, so a grant that ends this way
        // is not logged.
        EXPECT_EQ(c.ends ? 1u : 0u, Handle(*reader, row).size()) << c.what;
        EXPECT_EQ(c.ends ? 1u : 0u, Handle(*rex, row).size()) << c.what;
        EXPECT_EQ(c.ends, (reader->State() & kAccessGranted) == 0) << c.what;
        EXPECT_EQ(c.ends, (rex->State() & kRexGranted) == 0) << c.what;
    }
}

// Row times as a device may read them: counted, fixed, or failing.
int g_timeReads = 0;
SEventTime CountedTime(const DataRow&) {
    ++g_timeReads;
    SEventTime time;
    time.seconds = 1500000000;
    time.milliseconds = 7;
    return time;
}
// Stands for a device whose row time cannot be had. The exception must not leave HandleEvent, or
// the state change would be lost with it.
SEventTime FailingTime(const DataRow&) { throw std::runtime_error("no time"); }

struct STimeCase {
    const char* what;
    std::function<std::shared_ptr<CModule>()> make;
    uint64_t start;
    DataRow row;
    int reads;                        // times the row's time is read
    std::vector<std::pair<int, int>> times;  // seconds and milliseconds of the documents
};

TEST(RowTimes, ReadOnlyForADocumentAndOnceARow) {
    auto reader = [] { return std::make_shared<CReader>(7, 2, "Reader", "12"); };
    auto lock = [] { return std::make_shared<CLock>(7, 3, "Lock", "12"); };
    auto rex = [] { return RexInput(4, "Exit", "12"); };
    // The row's time is fetched only when a document needs it, and then kept for the rest of the
    // row, so a denial makes two documents from one read. Clearing a REX alarm does not use it:
    // with code 86 the first document has the present time and the second the row's, while a row
    // that only clears the alarm reads no time at all.
    const STimeCase cases[] = {
        {"no change", lock, kLocked, Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}}), 0, {}},
        {"not its row", lock, kLocked, Row({{"UNIQUEID", "13"}, {"LOCKSTATE", "UNLOCKED"}}), 0, {}},
        {"a change", lock, kLocked, Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "UNLOCKED"}}), 1, {{1500000000, 7}}},
        {"a pulse: two documents, one read", reader, kReaderEnabled, Row({{"UNIQUEID", "12"}, {"ENUM", "208"}}), 1,
         {{1500000000, 7}, {1500000000, 7}}},
        // A REX alarm is cleared at once, timed now; the row's change has the row's time.
        {"rex alarm cleared first", rex, kInputNormal | kRexAlarm, Row({{"UNIQUEID", "12"}, {"ENUM", "86"}}), 1,
         {{kNow.seconds, kNow.milliseconds}, {1500000000, 7}}},
        {"rex alarm cleared, nothing else", rex, kInputNormal | kRexAlarm, Row({{"UNIQUEID", "12"}}), 0,
         {{kNow.seconds, kNow.milliseconds}}},
    };
    for (const STimeCase& c : cases) {
        std::shared_ptr<CModule> module = c.make();
        module->SetState(c.start);
        // Set back just before the row is handled, so that reads from earlier cases are not
        // counted.
        g_timeReads = 0;
        std::vector<std::pair<int, int>> times;
        for (const SStateDoc& doc : StateDocs(module->HandleEvent(CRowInput(c.row, Context(), &CountedTime))))
            times.push_back({doc.time, doc.milliseconds});
        EXPECT_EQ(c.reads, g_timeReads) << c.what;
        EXPECT_EQ(c.times, times) << c.what;
    }
}

TEST(RowTimes, WithoutAReadableTimeADocumentIsTimedNow) {
    // Covers the two ways a time can be missing: no function at all, and one that throws. The cast
    // gives the null pointer the same type as the other entry, which a braced list in a range loop
    // needs.
    for (CRowInput::TimeReader reader : {static_cast<CRowInput::TimeReader>(nullptr), &FailingTime}) {
        CLock lock(7, 3, "Lock", "12");
        std::vector<SStateDoc> docs =
            StateDocs(lock.HandleEvent(CRowInput(Row({{"UNIQUEID", "12"}, {"LOCKSTATE", "LOCKED"}}), Context(), reader)));
        ASSERT_EQ(1u, docs.size());
        EXPECT_EQ(kNow.seconds, docs[0].time);
        EXPECT_EQ(kNow.milliseconds, docs[0].milliseconds);
    }
}

struct SRenameCase {
    const char* what;
    std::function<std::shared_ptr<CModule>()> make;
    // The code differs by kind: 428 renames a relay, 420 an input. Under another kind's id the
    // same number is not a rename.
    const char* code;
};

TEST(ServerRenames, ChangeTheNameAndSayRenamedWithoutADocument) {
    const SRenameCase cases[] = {
        {"relay", [] { return std::make_shared<CRelay>(7, 4, "Gate", "12"); }, "428"},
        {"input", [] { return std::make_shared<CInput>(7, 4, "Gate", "12"); }, "420"},
    };
    // One effect and nothing else. A door would also ask for its records here, as its row may mean
    // new claims, but the name is all that changes for these two.
    const std::vector<SEffect::EKind> renamed = {SEffect::kRenamed};
    for (const SRenameCase& c : cases) {
        std::shared_ptr<CModule> module = c.make();
        Effects effects = Handle(*module, Row({{"UNIQUEID", "12"}, {"ENUM", c.code}, {"P3TXT", "Back gate"}}));
        EXPECT_EQ("Back gate", module->Name()) << c.what;
        EXPECT_EQ(renamed, Kinds(effects)) << c.what << ": no document, no records to read again";
        // The second, identical row finds the name already in place. Since the effect depends on a
        // real change of the name, a repeated row does not announce the rename twice.
        effects = Handle(*module, Row({{"UNIQUEID", "12"}, {"ENUM", c.code}, {"P3TXT", "Back gate"}}));
        EXPECT_TRUE(effects.empty()) << c.what << ": the same name is no rename";
        effects = Handle(*module, Row({{"UNIQUEID", "13"}, {"ENUM", c.code}, {"P3TXT", "Other"}}));
        EXPECT_TRUE(effects.empty()) << c.what;
        EXPECT_EQ("Back gate", module->Name()) << c.what;
        // The lists were read after the row came: the component's name is newer than the row's.
        const DataRow late = Row({{"UNIQUEID", "12"}, {"ENUM", c.code}, {"P3TXT", "Old gate"}});
        // The row would bring back an old name, so it is dropped altogether. The flag matters only
        // because the names differ; without it Old gate would be taken as a normal rename.
        effects = module->HandleEvent(CRowInput(late, Context(), &GetEventTime, /*namesRead=*/true));
        EXPECT_TRUE(effects.empty()) << c.what;
        EXPECT_EQ("Back gate", module->Name()) << c.what;
    }
}

}  // namespace
}  // namespace test
}  // namespace qv
