// Which states replies count as a repeat of the last one that changed nothing: the same bytes
// but for the status id of the service's status row, with nothing changed on the device; and
// which rows of a reply like the kept one are read, and which are skipped at their turn.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/CRowChanges.h"
#include "device/CStatesRepeat.h"
#include "service/ServiceReplies.h"
#include "support/RowSkipSite.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace {

using test::Item;
using test::Row;
using test::RowArray;
using test::ServiceRowArray;

std::string StatesReply(const std::string& statusRow, const std::string& state = "NORMAL") {
    return ServiceRowArray(statusRow + Row(Item("UNIQUEID", "I1") + Item("STATE", state)) +
                           Row(Item("UNIQUEID", "D1") + Item("OPENSTATE", "CLOSE")));
}
std::string StatusRow(const std::string& id) { return Row(Item("STATUSID", id)); }

// Keeps body as a quiet hand-out at change mark 5.
CStatesRepeat Kept(const std::string& body, bool quiet = true) {
    DataRows rows;
    ReadListReply(body, rows);
    CStatesRepeat repeat;
    repeat.HandedOut(CStatesRepeat::Offer(body, rows), quiet, 5, 0);
    return repeat;
}

struct SRepeatCase {
    const char* name;
    std::string kept;
    std::string next;
    bool quiet;
    uint64_t mark;
    bool repeats;
    const char* statusId;
};

class StatesRepeatTest : public ::testing::TestWithParam<SRepeatCase> {};

TEST_P(StatesRepeatTest, RepeatsOnlyTheSameBytesButTheStatusId) {
    const SRepeatCase& c = GetParam();
    CStatesRepeat repeat = Kept(c.kept, c.quiet);
    std::string statusId = "unchanged";
    EXPECT_EQ(repeat.Repeats(c.next, c.mark, statusId), c.repeats);
    EXPECT_EQ(statusId, c.repeats ? c.statusId : "unchanged");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatesRepeatTest,
    ::testing::Values(
        SRepeatCase{"NextStatusId", StatesReply(StatusRow("41")), StatesReply(StatusRow("42")), true, 5, true, "42"},
        SRepeatCase{"LongerStatusId", StatesReply(StatusRow("99")), StatesReply(StatusRow("100")), true, 5, true,
                    "100"},
        SRepeatCase{"SameStatusId", StatesReply(StatusRow("7")), StatesReply(StatusRow("7")), true, 5, true, "7"},
        SRepeatCase{"OneStateDiffers", StatesReply(StatusRow("41")), StatesReply(StatusRow("42"), "ALARM"), true, 5,
                    false, ""},
        SRepeatCase{"OneByteMore", StatesReply(StatusRow("41")), StatesReply(StatusRow("42")) + " ", true, 5, false,
                    ""},
        SRepeatCase{"ChangedSince", StatesReply(StatusRow("41")), StatesReply(StatusRow("42")), true, 6, false, ""},
        SRepeatCase{"KeptReplyChangedSomething", StatesReply(StatusRow("41")), StatesReply(StatusRow("42")), false,
                    5, false, ""},
        // A first row with more than the status id: what else it says may change.
        SRepeatCase{"StatusRowWithMore", StatesReply(Row(Item("STATUSID", "41") + Item("UNIQUEID", "I2"))),
                    StatesReply(Row(Item("STATUSID", "42") + Item("UNIQUEID", "I2"))), true, 5, false, ""},
        SRepeatCase{"StatusIdNotDigits", StatesReply(StatusRow("4a")), StatesReply(StatusRow("4b")), true, 5, false,
                    ""},
        SRepeatCase{"NoStatusRow", ServiceRowArray(Row(Item("UNIQUEID", "I1") + Item("STATE", "NORMAL"))),
                    ServiceRowArray(Row(Item("UNIQUEID", "I1") + Item("STATE", "NORMAL"))), true, 5, false, ""},
        // The status row in another spelling: its reading is the same, but the bytes are not
        // those the kept reply was read from.
        SRepeatCase{"StatusRowSpelledOtherwise", StatesReply(StatusRow("41")),
                    StatesReply("<VorederAvedDataRow> " + Item("STATUSID", "42") + "</VorederAvedDataRow>"), true, 5,
                    false, ""}),
    [](const ::testing::TestParamInfo<SRepeatCase>& info) { return std::string(info.param.name); });

TEST(StatesRepeat, ForgetsWhenAReplyChangedSomething) {
    const std::string body = StatesReply(StatusRow("41"));
    DataRows rows;
    ReadListReply(body, rows);
    CStatesRepeat repeat;
    repeat.HandedOut(CStatesRepeat::Offer(body, rows), true, 5, 0);
    std::string statusId;
    ASSERT_TRUE(repeat.Repeats(StatesReply(StatusRow("42")), 5, statusId));
    repeat.HandedOut(CStatesRepeat::Offer(body, rows), false, 5, 0);
    EXPECT_FALSE(repeat.Repeats(StatesReply(StatusRow("43")), 5, statusId));
}

// The reading of the kept reply must be the one its spelling promises: rows that do not
// match (another status id) keep nothing.
TEST(StatesRepeat, KeepsNothingWhenTheReadingDisagrees) {
    const std::string body = StatesReply(StatusRow("41"));
    DataRows other;
    ReadListReply(StatesReply(StatusRow("40")), other);
    CStatesRepeat repeat;
    repeat.HandedOut(CStatesRepeat::Offer(body, other), true, 5, 0);
    std::string statusId;
    EXPECT_FALSE(repeat.Repeats(StatesReply(StatusRow("42")), 5, statusId));
}


// ---- rows ----

std::string InputRow(const std::string& id, const std::string& state) {
    return Row(Item("UNIQUEID", id) + Item("STATE", state));
}
std::string DoorRow(const std::string& open) { return Row(Item("UNIQUEID", "D1") + Item("OPENSTATE", open)); }
std::string Reply(const std::string& id, const std::string& rows) { return ServiceRowArray(StatusRow(id) + rows); }
const std::string kKeptRows = InputRow("I1", "NORMAL") + InputRow("X1", "NORMAL") + DoorRow("CLOSE");

// Keeps body at generation 1 with every row recorded quiet but those in loud, each row
// depending on nothing (the counters of an empty site).
CStatesRepeat KeptRows(const std::string& body, const std::vector<size_t>& loud = {}) {
    DataRows rows;
    ReadListReply(body, rows);
    std::shared_ptr<CStatesRepeat::SReply> reply = CStatesRepeat::Offer(body, rows);
    EXPECT_TRUE(reply->split) << body;
    CRowChanges none;
    none.Reset(ComponentList());
    for (size_t i = 0; i < reply->rows.size(); ++i) {
        bool quiet = true;
        for (size_t l : loud) quiet = quiet && l != i;
        reply->Record(i, quiet, {}, none);
    }
    reply->generation = 1;
    CStatesRepeat repeat;
    repeat.HandedOut(reply, false, 5, 1);
    return repeat;
}

struct SPlanCase {
    const char* name;
    std::string next;
    std::vector<bool> same;  // empty: the whole reply is read
    std::vector<size_t> loud = {};
};

class StatesRowPlanTest : public ::testing::TestWithParam<SPlanCase> {};

// Rows of the same bytes as a quiet kept row are left unread; every other row is read, and
// reads as it reads in the whole reply, at its place.
TEST_P(StatesRowPlanTest, ReadsOnlyTheRowsThatDiffer) {
    const SPlanCase& c = GetParam();
    CStatesRepeat repeat = KeptRows(Reply("41", kKeptRows), c.loud);
    CStatesRepeat::SPlan plan;
    ASSERT_EQ(repeat.Plan(c.next, 1, plan), !c.same.empty());
    if (c.same.empty()) return;
    CStatesRepeat::SPlan later;
    EXPECT_FALSE(repeat.Plan(c.next, 2, later)) << "kept in another generation: no row may be skipped";
    plan.reply->body = c.next;
    EXPECT_EQ(plan.same, c.same);
    DataRows whole, planned;
    ReadListReply(c.next, whole);
    ASSERT_TRUE(CStatesRepeat::ReadPlanned(plan, planned));
    ASSERT_EQ(planned.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        if (!c.same[i]) {
            EXPECT_EQ(planned[i], whole[i]) << i;
            continue;
        }
        EXPECT_TRUE(planned[i].empty()) << i;
        DataRow alone;
        ASSERT_TRUE(CStatesRepeat::ReadRow(*plan.reply, i, alone));
        EXPECT_EQ(alone, whole[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatesRowPlanTest,
    ::testing::Values(
        SPlanCase{"OneRowChanged", Reply("42", InputRow("I1", "ALARM") + InputRow("X1", "NORMAL") + DoorRow("CLOSE")),
                  {false, false, true, true}},
        SPlanCase{"LastRowChanged", Reply("42", InputRow("I1", "NORMAL") + InputRow("X1", "NORMAL") + DoorRow("OPEN")),
                  {false, true, true, false}},
        SPlanCase{"OnlyTheStatusIdChanged", Reply("1042", kKeptRows), {false, true, true, true}},
        // A row whose last hand-out did something is read again.
        SPlanCase{"KeptRowWasNotQuiet", Reply("42", kKeptRows), {false, true, false, true}, {2}},
        SPlanCase{"RowChangedItsLength",
                  Reply("42", InputRow("I1", "ALARM_NOTSUPERVISED") + InputRow("X1", "NORMAL") + DoorRow("CLOSE")),
                  {false, false, true, true}},
        SPlanCase{"EveryRowChanged", Reply("42", InputRow("I1", "ALARM") + InputRow("X1", "ALARM") + DoorRow("OPEN")),
                  {}},
        SPlanCase{"RowsReordered", Reply("42", InputRow("X1", "NORMAL") + InputRow("I1", "NORMAL") + DoorRow("CLOSE")),
                  {}},
        SPlanCase{"ChangedRowOfAnotherComponent",
                  Reply("42", InputRow("I2", "NORMAL") + InputRow("X1", "NORMAL") + DoorRow("CLOSE")), {}},
        SPlanCase{"RowAdded", Reply("42", kKeptRows + InputRow("I2", "NORMAL")), {}},
        SPlanCase{"RowGone", Reply("42", InputRow("I1", "NORMAL") + InputRow("X1", "NORMAL")), {}},
        SPlanCase{"FirstRowGone", Reply("42", InputRow("X1", "NORMAL") + DoorRow("CLOSE")), {}},
        // A changed row in another spelling than the service's: it is read with the whole reply.
        SPlanCase{"BlankBetweenItems",
                  Reply("42", Row(Item("UNIQUEID", "I1") + " " + Item("STATE", "ALARM")) + InputRow("X1", "NORMAL") +
                                  DoorRow("CLOSE")),
                  {}},
        SPlanCase{"AttributeOnTheRow",
                  Reply("42", "<VorederAvedDataRow a=\"1\">" + Item("UNIQUEID", "I1") + Item("STATE", "ALARM") +
                                  "</VorederAvedDataRow>" + InputRow("X1", "NORMAL") + DoorRow("CLOSE")),
                  {}},
        SPlanCase{"EntityInAValue",
                  Reply("42", InputRow("I1", "AL&amp;ARM") + InputRow("X1", "NORMAL") + DoorRow("CLOSE")), {}},
        // The document reader stops at a zero byte.
        SPlanCase{"ZeroByteInAValue",
                  Reply("42", InputRow("I1", std::string("AL\0ARM", 6)) + InputRow("X1", "NORMAL") + DoorRow("CLOSE")),
                  {}},
        SPlanCase{"IdNotFirst",
                  Reply("42", Row(Item("STATE", "ALARM") + Item("UNIQUEID", "I1")) + InputRow("X1", "NORMAL") +
                                  DoorRow("CLOSE")),
                  {}},
        SPlanCase{"AnotherFrame", RowArray(StatusRow("42") + kKeptRows), {}},
        SPlanCase{"BytesAfterTheRoot", Reply("42", kKeptRows) + " ", {}},
        SPlanCase{"StatusRowSpelledOtherwise",
                  ServiceRowArray("<VorederAvedDataRow> " + Item("STATUSID", "42") + "</VorederAvedDataRow>" +
                                  kKeptRows),
                  {}}),
    [](const ::testing::TestParamInfo<SPlanCase>& info) { return std::string(info.param.name); });

// A kept reply whose rows are not all of the usual spelling keeps no rows.
TEST(StatesRowPlan, KeepsNoRowsOfAReplyInAnotherSpelling) {
    const std::string body = Reply("41", InputRow("I1", "NORMAL") + Row(Item("STATE", "NORMAL") + Item("UNIQUEID", "X1")));
    DataRows rows;
    ReadListReply(body, rows);
    EXPECT_FALSE(CStatesRepeat::Offer(body, rows)->split);
    EXPECT_TRUE(CStatesRepeat::Offer(body, rows)->usable);
}

// The rule at a row's turn: the site's generation, and the counters of what the row read
// (the door reads its contact).
TEST(StatesRowRule, SkipsOnlyWhileNothingItReadChanged) {
    test::CRowSkipSite site;
    DataRows rows;
    ReadListReply(Reply("41", InputRow("31", "NORMAL") + Row(Item("UNIQUEID", "10") + Item("OPENSTATE", "CLOSE"))),
                  rows);
    CStatesRepeat::SReply first, kept;
    site.HandOut(rows, nullptr, nullptr, &first);
    site.HandOut(rows, nullptr, nullptr, &kept);  // the first one set the states: this one is quiet
    ASSERT_TRUE(kept.split);
    EXPECT_TRUE(CStatesRepeat::Skips(kept, 1, site.Generation(), site.Changes()));
    EXPECT_TRUE(CStatesRepeat::Skips(kept, 2, site.Generation(), site.Changes()));
    EXPECT_FALSE(CStatesRepeat::Skips(kept, 1, site.Generation() + 1, site.Changes()));
    EXPECT_FALSE(CStatesRepeat::Skips(first, 1, site.Generation(), site.Changes()));  // not quiet
    site.HandOut({DataRow{{"UNIQUEID", "31"}, {"STATE", "ALARM"}}});
    EXPECT_FALSE(CStatesRepeat::Skips(kept, 1, site.Generation(), site.Changes()));
    EXPECT_FALSE(CStatesRepeat::Skips(kept, 2, site.Generation(), site.Changes()));
}

// Two copies of a site: a reply handed out with the rule's skips tells the host what the
// whole hand-out tells it, and leaves the components as it does.
struct SDoorCase {
    const char* name;
    bool doorFirst;
    std::string contactNext;  // the contact's STATE in the next reply
    std::vector<DataRow> between;  // event rows handed out between the replies
    size_t skipped;
    bool doorTold;  // the next reply sends a document of the door
};

class StatesRowDoorTest : public ::testing::TestWithParam<SDoorCase> {};

TEST_P(StatesRowDoorTest, SkipsGiveWhatTheWholeHandOutGives) {
    const SDoorCase& c = GetParam();
    auto reply = [&](const std::string& id, const std::string& contact) {
        const std::string contactRow = InputRow("31", contact), door = Row(Item("UNIQUEID", "10") + Item("OPENSTATE", "CLOSE"));
        const std::string other = InputRow("33", "NORMAL");
        DataRows rows;
        ReadListReply(Reply(id, c.doorFirst ? door + contactRow + other : contactRow + other + door), rows);
        return rows;
    };
    test::CRowSkipSite skipping, whole;
    // The same reply until its rows are quiet (a door before its contact sees the contact's
    // state one reply later).
    const DataRows steady = reply("41", "NORMAL");
    std::vector<bool> all(steady.size(), true);
    all[0] = false;
    CStatesRepeat::SReply kept, next;
    for (int turn = 0; turn < 3; ++turn) {
        CStatesRepeat::SReply handed;
        EXPECT_EQ(skipping.HandOut(steady, turn ? &kept : nullptr, &all, &handed), whole.HandOut(steady));
        kept = handed;
    }
    for (const DataRow& row : c.between) EXPECT_EQ(skipping.HandOut({row}), whole.HandOut({row}));

    const DataRows changed = reply("42", c.contactNext);
    std::vector<bool> same(changed.size(), false);
    for (size_t i = 1; i < changed.size(); ++i) same[i] = changed[i] == steady[i];
    size_t skipped = 0;
    const std::vector<std::string> told = skipping.HandOut(changed, &kept, &same, &next, &skipped);
    EXPECT_EQ(told, whole.HandOut(changed));
    EXPECT_EQ(skipping.Written(), whole.Written());
    EXPECT_EQ(skipped, c.skipped);
    bool doorTold = false;
    for (const std::string& text : told) doorTold = doorTold || text.find("ID=\"3\"") != std::string::npos;
    EXPECT_EQ(doorTold, c.doorTold);
    // The reply as handed out is the kept one now.
    CStatesRepeat::SReply again;
    skipped = 0;
    EXPECT_EQ(skipping.HandOut(changed, &next, &all, &again, &skipped), whole.HandOut(changed));
    EXPECT_EQ(skipping.Written(), whole.Written());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatesRowDoorTest,
    ::testing::Values(
        // The door reads its contact: after the contact's changed row it is handed out, as
        // the whole reply would hand it out.
        SDoorCase{"DoorAfterItsChangedContact", false, "ALARM", {}, 1, true},
        // Before it, the door read the contact as it was, as in the whole reply.
        SDoorCase{"DoorBeforeItsChangedContact", true, "ALARM", {}, 2, false},
        SDoorCase{"NothingChanged", false, "NORMAL", {}, 3, false},
        // An events row changed the REX input since: its row and the door's are handed out.
        SDoorCase{"MemberChangedByAnEventRow", false, "NORMAL", {DataRow{{"UNIQUEID", "33"}, {"STATE", "ALARM"}}}, 1,
                  false},
        // An events row about a component the rows do not read changes nothing of them.
        SDoorCase{"OtherComponentChangedByAnEventRow", false, "NORMAL",
                  {DataRow{{"UNIQUEID", "20"}, {"STATE", "ACTIVATED"}}}, 3, false}),
    [](const ::testing::TestParamInfo<SDoorCase>& info) { return std::string(info.param.name); });

// A row that reaches the door by its partition (or its third id) reaches none of its members,
// yet the door merges their states: a member changed since makes it count again.
TEST(StatesRowDoor, RowOfItsPartitionCountsAgainAfterAMemberChanged) {
    test::CRowSkipSite skipping, whole;
    DataRows rows;
    ReadListReply(Reply("41", Row(Item("UNIQUEID", "2") + Item("ARMED", "1"))), rows);
    std::vector<bool> all = {false, true};
    CStatesRepeat::SReply kept;
    for (int turn = 0; turn < 3; ++turn) {
        CStatesRepeat::SReply handed;
        EXPECT_EQ(skipping.HandOut(rows, turn ? &kept : nullptr, &all, &handed), whole.HandOut(rows));
        kept = handed;
    }
    const DataRow alarm{{"UNIQUEID", "33"}, {"STATE", "ALARM"}};
    EXPECT_EQ(skipping.HandOut({alarm}), whole.HandOut({alarm}));
    size_t skipped = 0;
    const std::vector<std::string> told = skipping.HandOut(rows, &kept, &all, nullptr, &skipped);
    EXPECT_EQ(told, whole.HandOut(rows));
    EXPECT_EQ(skipped, 0u);
    EXPECT_FALSE(told.empty());
    EXPECT_EQ(skipping.Written(), whole.Written());
}

// What a kept reply holds is bounded: a row that depends on more than the bound (a hostile
// list where every component has one id) leaves the reply unkept, not a huge record.
TEST(StatesRowRule, DependenciesPastTheBoundKeepNoReply) {
    CStatesRepeat::SReply reply;
    reply.rows.resize(2);
    CRowChanges none;
    const std::vector<uint32_t> many(CStatesRepeat::SReply::kDepsPerRow * 2 + CStatesRepeat::SReply::kDepsPerReply + 1, 0);
    reply.Record(0, false, many, none);  // not quiet: nothing of it is kept
    EXPECT_TRUE(reply.rows[0].recorded);
    EXPECT_TRUE(reply.deps.empty());
    reply.Record(1, true, many, none);
    EXPECT_FALSE(reply.rows[1].recorded);
    EXPECT_TRUE(reply.deps.empty());
    reply.Record(1, true, std::vector<uint32_t>(3, 0), none);
    EXPECT_TRUE(reply.rows[1].recorded);
    EXPECT_EQ(reply.deps.size(), 3u);
}

}  // namespace
}  // namespace qv
