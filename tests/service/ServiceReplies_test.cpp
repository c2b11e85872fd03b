// Reading command results, faults, data rows, event times and card-holder fields from
// realistic reply texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <tinyxml2.h>

#include "service/ServiceReplies.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace {

// Feeds reply texts to the parsers and compares status codes, rows, times and user fields with
// tables of expected values. Command replies are read both as text and as a parsed document, and
// both ways must agree. Row tests go through the local Parse helper, which builds the document and
// appends to the caller's rows. The time and user-field tests skip XML and build rows by hand,
// using the same keys the row parser fills or the service sends. Event times depend on the
// process-wide time zone, so those cases run in a fixture that sets and restores it.
std::string Fault(const std::string& message) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<StandardFault xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">"
           "<Code>1</Code><Message>" + message + "</Message></StandardFault>";
}

// The body is a std::string and not a C string because one case carries a NUL inside the text. The
// name is printed when a case fails.
struct SCommandCase {
    const char* name;
    std::string body;
    int code;
};

TEST(ParseCommandResult, MapsAnswersAndFaultsToStatusCodes) {
    // Three outcomes are kept apart: a recognised fault name gives its own code, a known root with
    // any other content gives -5, and a reply that is broken or has another root gives -13. Root
    // names match in any case, while Message and the fault names match exactly. When a message
    // holds two fault names, their position does not decide: the timeout comes first in "table
    // order wins", yet the result is -7 and not -8.
    const SCommandCase cases[] = {
        {"ok", "<ServiceCommandResult>ok</ServiceCommandResult>", 0},
        {"OK in any case", "<servicecommandRESULT>OK</servicecommandRESULT>", 0},
        {"ok with declaration", "<?xml version=\"1.0\"?>\n<ServiceCommandResult xmlns=\"urn:x\">Ok</ServiceCommandResult>", 0},
        {"blanks kept", "<ServiceCommandResult> ok </ServiceCommandResult>", -5},
        {"other text", "<ServiceCommandResult>failed</ServiceCommandResult>", -5},
        {"no text", "<ServiceCommandResult/>", -5},
        {"child before text", "<ServiceCommandResult><b/>ok</ServiceCommandResult>", -5},
        {"not login", Fault("Error: VOREDERAVED_NOT_LOGIN (session)"), -7},
        {"unknown sdk id", Fault("VOREDERAVED_UNKNOWN_WEB_SDK_ID"), -7},
        {"command invalid", Fault("VOREDERAVED_COMMAND_INVALID"), -9},
        {"invalid keyword", Fault("VOREDERAVED_COMMANDINVALIDKEYWORD"), -9},
        {"change command", Fault("VOREDERAVED_CHANGECOMMAND_ERROR"), -9},
        {"timeout", Fault("VOREDERAVED_COMMANDTIMEOUT"), -8},
        {"restricted", Fault("VOREDERAVED_SECURITYRESTRICTED"), -10},
        {"invalid login", Fault("VOREDERAVED_INVALID_LOGIN"), -4},
        {"invalid login name", Fault("x VOREDERAVED_INVALID_LOGINNAME y"), -4},
        {"invalid password", Fault("VOREDERAVED_INVALID_PASSWORD"), -4},
        {"no server connection", Fault("VOREDERAVED_NO_SERVER_CONNECTION"), -3},
        {"table order wins", Fault("VOREDERAVED_COMMANDTIMEOUT and VOREDERAVED_NOT_LOGIN"), -7},
        {"fault name case matters", Fault("vorederaved_not_login"), -5},
        {"unknown fault", Fault("Something else"), -5},
        {"fault without message", "<StandardFault><Code>3</Code></StandardFault>", -5},
        {"empty message", "<StandardFault><Message></Message></StandardFault>", -5},
        {"message in other case", "<StandardFault><message>VOREDERAVED_NOT_LOGIN</message></StandardFault>", -5},
        {"fault root in any case", "<STANDARDFAULT><Message>VOREDERAVED_COMMANDTIMEOUT</Message></STANDARDFAULT>", -8},
        {"entity in message", Fault("VOREDERAVED_&#78;OT_LOGIN"), -7},
        {"other root", "<Html><Body>500</Body></Html>", -13},
        {"empty body", "", -13},
        {"plain text", "Internal Server Error", -13},
        {"broken xml", "<ServiceCommandResult>ok</Service", -13},
        {"truncated fault", "<StandardFault><Message>VOREDERAVED_NOT_LOGIN</Mess", -13},
        {"text after nul ignored", std::string("<ServiceCommandResult>ok</ServiceCommandResult>\0garbage", 56), 0},
    };
    for (const SCommandCase& c : cases) {
        EXPECT_EQ(c.code, ParseCommandResult(c.body)) << c.name;
        // A reply the device has parsed already, body and length as received, reads the same.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        // The explicit size hands over the bytes behind an embedded NUL too, so that case tests
        // the full received length and not just the part a C string would show.
        document.Parse(c.body.c_str(), c.body.size());
        EXPECT_EQ(c.code, ParseCommandResult(document)) << c.name << " (parsed)";
    }
}

using test::Item;
using test::Row;

using test::ServiceRowArray;

int Parse(const std::string& body, DataRows& rows) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // The parse result is not checked here on purpose of the cases below: ParseDataRows gets the
    // document even after a failed parse and has to report -13 itself.
    document.Parse(body.c_str());
    return ParseDataRows(document, rows);
}

TEST(ParseDataRows, ReadsEveryRowOfAnArrayInOrderWithPositions) {
    DataRows rows;
    rows.push_back(DataRow{{"kept", "1"}});
    // The Other element between the rows is skipped without using up a position, so ID 11 gets 2.
    // A row without items still counts and gets 3. Positions count the rows of the reply and not
    // the entries of the vector: the first one is 1 here, behind an existing entry, and also 1 in
    // the single-row test, which starts empty.
    std::string body = ServiceRowArray(Row(Item("ID", "10") + Item("Name", "Front &amp; back")) + "\n  <Other/>\n" +
                             Row(Item("ID", "11") + Item("fakeMilliSec", "99")) + Row(""));
    ASSERT_EQ(0, Parse(body, rows));
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ("1", RowValue(rows[0], "kept"));  // appended, never cleared
    EXPECT_EQ((DataRow{{"ID", "10"}, {"Name", "Front & back"}, {"fakeMilliSec", "1"}}), rows[1]);
    EXPECT_EQ((DataRow{{"ID", "11"}, {"fakeMilliSec", "2"}}), rows[2]);  // the service's value is overwritten
    EXPECT_EQ((DataRow{{"fakeMilliSec", "3"}}), rows[3]);
}

TEST(ParseDataRows, ReadsASingleRowAnswer) {
    DataRows rows;
    ASSERT_EQ(0, Parse("<VorederAvedDataRow xmlns=\"urn:x\">" + Item("DT", "2019-09-01T13:05:09") + "</VorederAvedDataRow>", rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ((DataRow{{"DT", "2019-09-01T13:05:09"}, {"fakeMilliSec", "1"}}), rows[0]);
}

// Row element names are matched in exact case, unlike the root of a command result. A fault also
// ends as -13 here, not as the -7 that ParseCommandResult gives for a message with the same name.
// A reply cut off inside a row must not leave a partial row behind.
TEST(ParseDataRows, RejectsAnswersWithoutRows) {
    const char* bodies[] = {
        "<ArrayOfVorederAvedDataRow/>",
        "<ArrayOfVorederAvedDataRow><vorederaveddatarow/></ArrayOfVorederAvedDataRow>",
        "<StandardFault><Message>VOREDERAVED_NOT_LOGIN</Message></StandardFault>",
        "",
        "<ArrayOfVorederAvedDataRow><VorederAvedDataRow>",
        "not xml at all",
    };
    for (const char* body : bodies) {
        DataRows rows;
        EXPECT_EQ(-13, Parse(body, rows)) << body;
        EXPECT_TRUE(rows.empty()) << body;
    }
}

struct SRowCase {
    const char* name;
    std::string items;
    DataRow expected;
};

// The expected rows hold no fakeMilliSec, because ParseDataRows adds the position and ParseDataRow
// does not. Whole rows are compared, so a stray extra key fails a case as well.
TEST(ParseDataRow, KeepsOnlyItemsWithKeyAndValue) {
    const SRowCase cases[] = {
        {"plain", Item("A", "1"), {{"A", "1"}}},
        {"later value wins", Item("A", "1") + Item("A", "2"), {{"A", "2"}}},
        {"empty value skipped", Item("A", ""), {}},
        {"empty key skipped", Item("", "1"), {}},
        {"whitespace kept", Item(" A ", " 1 "), {{" A ", " 1 "}}},
        {"no value element", "<item><key><string>A</string></key></item>", {}},
        {"value without wrapper", "<item><key><string>A</string></key><value><Value>1</Value></value></item>", {}},
        {"names match exactly", "<Item><key><string>A</string></key><value><VorederAvedDataValue><Value>1</Value></VorederAvedDataValue></value></Item>", {}},
        {"nested element instead of text", Item("A", "<b>1</b>"), {}},
        {"attributes ignored", "<item x=\"1\">" + Item("B", "2").substr(6), {{"B", "2"}}},
    };
    for (const SRowCase& c : cases) {
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        ASSERT_EQ(tinyxml2::XML_SUCCESS, document.Parse(Row(c.items).c_str())) << c.name;
        DataRow row;
        ParseDataRow(document.FirstChildElement(), row);
        EXPECT_EQ(c.expected, row) << c.name;
    }
    DataRow untouched;
    // A null element is accepted and leaves the row as it was.
    ParseDataRow(nullptr, untouched);
    EXPECT_TRUE(untouched.empty());
}

// Runs the test in a time zone with an offset and daylight saving, then restores the old one.
class EventTimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* old = getenv("TZ");
        m_hadTz = old != nullptr;
        // Copied, because the setenv call below may invalidate the pointer from getenv. m_hadTz
        // keeps an unset variable apart from one set to an empty text, so TearDown can restore
        // either.
        if (old) m_oldTz = old;
        setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);  // no zone files needed
        tzset();
    }
    void TearDown() override {
        if (m_hadTz)
            setenv("TZ", m_oldTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static DataRow WithTime(const std::string& dt, const std::string& position = "1") {
        return DataRow{{"DT", dt}, {"fakeMilliSec", position}};
    }

private:
    bool m_hadTz = false;
    std::string m_oldTz;
};

TEST_F(EventTimeTest, ReadsWallClockTimeOfTheLocalZone) {
    // The text is read as local time and turned into UTC seconds: 13:05:09 on 1 September is
    // 17:05:09 UTC with the four-hour summer offset, while 08:00:00 on 15 January is 13:00:00 UTC
    // with five hours.
    struct SCase {
        const char* dt;
        int32_t seconds;
    } cases[] = {
        {"2019-09-01T13:05:09", 1567357509},       // EDT, UTC-4
        {"2019-09-01  13:05:09", 1567357509},      // two spaces read as "T"
        {"2019-09-01T13:05:09.750", 1567357509},   // fraction dropped
        {"20190901T130509", 1567357509},
        {"2019-01-15T08:00:00", 1547557200},       // EST, UTC-5
        {"2019-12-31T23:59:59", 1577854799},
    };
    for (const auto& c : cases) EXPECT_EQ(c.seconds, GetEventTime(WithTime(c.dt)).seconds) << c.dt;
}

TEST_F(EventTimeTest, UsesTheCurrentTimeForUnreadableDates) {
    const char* unreadable[] = {
        "2019-09-01 13:05:09",  // one space: no time of day
        "2019-02-30T10:00:00",  // no such day
        "2019-13-01T10:00:00",
        "2019-09-01T",
        "abcd-ef-ghT10:00:00",
        "2019-09-01T1a:00:00",
        "",
        "2060-01-01T00:00:00",  // beyond a 32-bit second count
    };
    for (const char* dt : unreadable) {
        // The fallback reads the clock during the call, so its value can only be bracketed. Both
        // bounds are inclusive because the call usually falls within one second.
        time_t before = time(nullptr);
        SEventTime read = GetEventTime(WithTime(dt));
        time_t after = time(nullptr);
        EXPECT_GE(read.seconds, static_cast<int32_t>(before)) << dt;
        EXPECT_LE(read.seconds, static_cast<int32_t>(after)) << dt;
    }
}

// Leading blanks and trailing text are tolerated, so "12abc" gives 12. No digits, a number too
// large to hold or a missing key all give 0.
TEST_F(EventTimeTest, MillisecondsComeFromThePositionAndNeverThrow) {
    struct SCase {
        const char* position;
        int milliseconds;
    } cases[] = {
        {"1", 1}, {"37", 37}, {"  12", 12}, {"12abc", 12},
        {"", 0}, {"abc", 0}, {"99999999999999999999", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.milliseconds, GetEventTime(WithTime("2019-09-01T13:05:09", c.position)).milliseconds) << c.position;
    EXPECT_EQ(0, GetEventTime(DataRow{{"DT", "2019-09-01T13:05:09"}}).milliseconds);
}

TEST(ParseUserFields, SplitsTheCardHolderTexts) {
    // The first comma splits P2TXT into id and name, and text after a second comma is dropped.
    // Without a comma the whole text is the name and the id comes from P1TXT; an empty P2TXT takes
    // both from there. An empty id before the comma also falls back, so ",Jane Roe" with "77"
    // gives id 77, but an empty name after it stays empty, as in "1234,".
    struct SCase {
        const char* p2;
        const char* p1;
        const char* user;
        const char* userid;
    } cases[] = {
        {"1234, Jane Roe", "9", "Jane Roe", "1234"},
        {"Jane Roe", "77", "Jane Roe", "77"},
        {"", "77", "77", "77"},
        {nullptr, "77", "77", "77"},
        {",Jane Roe", "77", "Jane Roe", "77"},
        {"1234,Jane Roe,extra", "", "Jane Roe", "1234"},
        {"1234,", "77", "", "1234"},
        {" \t1234 \r\n, Jane Roe \t", "", "Jane Roe", "1234"},
        {nullptr, nullptr, "", ""},
    };
    for (const auto& c : cases) {
        DataRow row;
        // A null pointer leaves the key out of the row, which is a different input from an empty
        // text.
        if (c.p2) row["P2TXT"] = c.p2;
        if (c.p1) row["P1TXT"] = c.p1;
        SUserFields fields = ParseUserFields(row);
        EXPECT_EQ(c.user, fields.user) << (c.p2 ? c.p2 : "(none)");
        EXPECT_EQ(c.userid, fields.userid) << (c.p2 ? c.p2 : "(none)");
    }
}

// A missing key is no error, so a misspelt key reads like a blank field.
TEST(RowValue, IsEmptyForAMissingKey) {
    DataRow row{{"A", "1"}};
    EXPECT_EQ("1", RowValue(row, "A"));
    EXPECT_EQ("", RowValue(row, "B"));
}

}  // namespace
}  // namespace qv
