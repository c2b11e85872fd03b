// What the host is told about operators: status and action-result documents, the reports
// after the device stops, and that no password reaches a log line or document.
#include "OperatorKit.h"

namespace qv {
namespace test {
namespace {

TEST_F(OperatorTest, StatusDocumentOfBoundAndUnboundIds) {
    Handle("ID=\"a\" Username=\"admin\" Password=\"secret\"");
    // Id a keeps what it was given at its own login: its document below still lists six inputs,
    // although the list is emptied here and the next request passes none.
    components.clear();
    Handle("ID=\"f\" Username=\"bob\" Password=\"wrong\"");
    host->Clear();
    ops->ReportOperatorStatus("a");
    ops->ReportOperatorStatus("f");
    ops->ReportOperatorStatus("zz");
    // An empty id gives no document, hence three expected entries for four calls.
    ops->ReportOperatorStatus("");
    EXPECT_EQ((std::vector<std::string>{
                  StatusDoc("<Operator ID=\"a\" Connected=\"3\"><Input ID=\"10\"/><Input ID=\"11\"/><Input ID=\"12\"/>"
                            "<Input ID=\"20\"/><Input ID=\"30\"/><Input ID=\"40\"/></Operator>"),
                  StatusDoc("<Operator ID=\"f\" Connected=\"-4\"/>"),
                  StatusDoc("<Operator ID=\"zz\" Connected=\"1\"/>")}),
              StatusDocuments());
    EXPECT_TRUE(host->Logs().empty());
}

TEST_F(OperatorTest, StatusDocumentCarriesTheCurrentTime) {
    int32_t before = 0, ms = 0;
    CurrentTime(before, ms);
    ops->ReportOperatorStatus("zz");
    // Reads the raw documents, since StatusDocuments would replace the time values with T and M.
    std::vector<std::string> docs = host->Documents(kCategoryStatus);
    ASSERT_EQ(1u, docs.size());
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.Parse(docs[0].c_str()));
    const tinyxml2::XMLElement* device =
        doc.FirstChildElement("Orlin")->FirstChildElement("AccessDevices")->FirstChildElement("Device");
    ASSERT_NE(nullptr, device);
    EXPECT_GE(device->IntAttribute("Time"), before);
    EXPECT_LE(device->IntAttribute("Time"), before + 5);
    // The default of -1 makes a missing attribute fail the range check below.
    int milliseconds = device->IntAttribute("Milliseconds", -1);
    EXPECT_TRUE(milliseconds >= 0 && milliseconds < 1000) << milliseconds;
}

TEST_F(OperatorTest, ActionResultOnlyForBoundIds) {
    Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"");
    host->Clear();
    // Unlike a status report, an action result needs a bound id: of the three calls only this one
    // gives a document, and that document has no Connected attribute.
    ops->ReportOperatorActionResult("a", 20, -12);
    ops->ReportOperatorActionResult("zz", 20, -12);
    ops->ReportOperatorActionResult("", 20, -12);
    EXPECT_EQ((std::vector<std::string>{StatusDoc("<Operator ID=\"a\"><Input ID=\"20\" Error=\"-12\"/></Operator>")}),
              StatusDocuments());
}

TEST_F(OperatorTest, TraceLineBeforeEachDocumentWhileTracing) {
    host->SetTraceLevel(25);
    ops->ReportOperatorStatus("zz");
    std::vector<SCaptured> messages = host->Messages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_TRUE(messages[0].IsLog());
    EXPECT_EQ(25, messages[0].level);
    // Position 0 pins the start of the line. The document's angle brackets appear as braces in the
    // log, so <Orlin> reads {Orlin}.
    EXPECT_EQ(0u, messages[0].text.find("name=status,dir=out,xml={?xml ?}{Orlin}{AccessDevices ID=\"4849664\"}"))
        << messages[0].text;
    EXPECT_NE(std::string::npos, messages[0].text.find("{Operator ID=\"zz\" Connected=\"1\"/}"));
    EXPECT_TRUE(messages[1].IsDocument());
}

TEST_F(OperatorTest, ResetReportsEveryIdAsNotConnectedAndLogsOut) {
    Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"");
    Handle("ID=\"b\" Username=\"alice\" Password=\"wonder\"");
    Handle("ID=\"c\" Username=\"bob\" Password=\"builder\"");
    Handle("ID=\"d\" Username=\"admin\" Password=\"secret\"");
    // Four ids need only two factory logins: a and b share alice's, c has bob's, and d uses the
    // device session.
    ASSERT_EQ(2u, logins.calls.size());
    host->Clear();
    ops->ResetOperators();
    EXPECT_EQ(0u, ops->OperatorCount());
    EXPECT_TRUE(logins.calls[0].session.expired());
    EXPECT_TRUE(logins.calls[1].session.expired());
    EXPECT_EQ((std::vector<std::string>{StatusDoc("<Operator ID=\"a\" Connected=\"1\"/>"),
                                        StatusDoc("<Operator ID=\"b\" Connected=\"1\"/>"),
                                        StatusDoc("<Operator ID=\"c\" Connected=\"1\"/>"),
                                        StatusDoc("<Operator ID=\"d\" Connected=\"1\"/>")}),
              StatusDocuments());
    // Id d was bound to the device's own session. The reset reports it as not connected but must
    // leave that session logged in.
    EXPECT_EQ(0, mainSession->logouts);
}

TEST_F(OperatorTest, NoPasswordInAnyLogLineOrDocument) {
    host->SetTraceLevel(0);
    // Replies now fail to parse as XML, so whatever is logged about bad permission lists is among
    // the messages searched at the end.
    http->SetDefault("<Broken");
    Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"");
    Handle("ID=\"b\" Username=\"alice\" Password=\"Pa55-alice\"");
    Handle("ID=\"c\" Username=\"bob\" Password=\"Pa55-bob\"");
    Handle("ID=\"d\" Username=\"admin\" Password=\"Pa55-admin\"");
    Handle("ID=\"e\" Username=\"admin\" Password=\"secret\"");
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        ops->ReportOperatorStatus(id);
        ops->ReportOperatorActionResult(id, 10, -5);
    }
    ops->ResetOperators();
    // Proves that log lines were captured, so the search below cannot pass merely because nothing
    // was recorded.
    EXPECT_TRUE(host->AnyLogContains("Failed to login as operator bob : Invalid username and/or password"));
    // "Pa55" is the common start of the three wrong passwords, so one search covers them all. Two
    // session keys are searched for as well.
    for (const char* secret : {"wonder", "Pa55", "secret", "K-alice", "MAINKEY"})
        EXPECT_FALSE(host->AnyMessageContains(secret)) << secret;
}

}  // namespace
}  // namespace test
}  // namespace qv
