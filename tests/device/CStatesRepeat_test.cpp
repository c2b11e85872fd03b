// Which states replies count as a repeat of the last one that changed nothing: the same bytes
// but for the status id of the service's status row, with nothing changed on the device.
#include <gtest/gtest.h>

#include <string>

#include "device/CStatesRepeat.h"
#include "service/ServiceReplies.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace {

using test::Item;
using test::Row;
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

}  // namespace
}  // namespace qv
