// The manager with its default factory: operator logins through the real session over a
// scripted transport, down to the requests the service sees.
#include "OperatorKit.h"

namespace qv {
namespace test {
namespace {

const char* const kLogin = "TessaroService/Login?";
const char* const kLogout = "TessaroService/Logout?";

// Picks out one kind of request, in sending order, so a test can count logins or logouts without
// regard to the list requests between them.
std::vector<std::string> Starting(const RecordingHttp& http, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& path : http.Paths())
        if (path.compare(0, prefix.size(), prefix) == 0) out.push_back(path);
    return out;
}

class RealSessionTest : public OperatorTest {
protected:
    RealSessionTest() {
        // Replaces the kit's manager, so that a login becomes a request to http and the scripted
        // Login reply decides its outcome.
        ops.reset(new COperatorManager(7));
        // The session key and the operator's id at the service. The key needs encoding (S%2BK%2F1
        // in a URL), and 77 is the id that Check passes later.
        http->Reply(kLogin, LoginOk("S+K/1", "77"));
        http->Reply("TessaroService/Doors", "<ArrayOfLightComponentOfDoor><LightComponentOfDoor><ID>D2</ID>"
                                            "</LightComponentOfDoor></ArrayOfLightComponentOfDoor>");
        http->Reply("TessaroService/OperatorInfos/", Fault("VOREDERAVED_NOT_LOGIN"));
    }
};

TEST_F(RealSessionTest, OperatorLogsInWithoutSourceIdAndOutWhenReleased) {
    host->SetTraceLevel(0);
    SHandled out = Handle("ID=\"a\" Username=\"Carol\" Password=\"Pw-of-carol\"");
    EXPECT_EQ(3, out.status);
    EXPECT_EQ("S+K/1", out.key);
    EXPECT_TRUE(host->AnyLogContains("Operator 'carol' Login successful"));
    std::vector<std::string> logins = Starting(*http, kLogin);
    ASSERT_EQ(1u, logins.size());
    EXPECT_EQ(std::string::npos, logins[0].find("SourceId"));
    EXPECT_NE(std::string::npos, logins[0].find("&encrypted=1"));
    EXPECT_EQ("TessaroService/Doors?sdkey=S%2BK%2F1", Starting(*http, "TessaroService/Doors").at(0));
    // The key is looked for in both spellings, since a logged request URL would hold the encoded
    // one.
    for (const char* secret : {"Pw-of-carol", "S+K/1", "S%2BK%2F1"})
        EXPECT_FALSE(host->AnyMessageContains(secret)) << secret;
    EXPECT_EQ(StatusDoc("<Operator ID=\"a\" Connected=\"3\"><Input ID=\"40\"/></Operator>"), Reported("a"));

    // No other id shares this login, so logging "a" out ends the session and sends the service a
    // Logout.
    EXPECT_EQ(1, Handle("ID=\"a\" Logout=\"1\"").status);
    EXPECT_EQ((std::vector<std::string>{"TessaroService/Logout?sdkey=S%2BK%2F1"}), Starting(*http, kLogout));
    for (const char* secret : {"Pw-of-carol", "S+K/1", "S%2BK%2F1"})
        EXPECT_FALSE(host->AnyMessageContains(secret)) << secret;
}

TEST_F(RealSessionTest, RefusedLoginIsLoggedAndSendsNoLists) {
    http->Reply(kLogin, Fault("VOREDERAVED_INVALID_PASSWORD"));
    SHandled out = Handle("ID=\"a\" Username=\"carol\" Password=\"bad\"");
    EXPECT_EQ(-4, out.status);
    EXPECT_EQ("", out.key);
    // The one request is the login itself; a refused login has no key to ask for lists with.
    EXPECT_EQ(1u, http->Paths().size());
    EXPECT_TRUE(host->AnyLogContains("Failed to login as operator carol : Invalid username and/or password"));
}

TEST_F(RealSessionTest, InvalidSessionFaultDropsTheLogin) {
    ASSERT_EQ(3, Handle("ID=\"a\" Username=\"carol\" Password=\"pw\"").status);
    // Leaves the check's own request as the first one recorded. The constructor already scripted
    // the NOT_LOGIN fault that answers it.
    http->ClearRequests();
    Check("77");
    EXPECT_EQ("TessaroService/OperatorInfos/77?sdkey=S%2BK%2F1", http->Paths().at(0));
    // Dropping the login still sends a Logout, even though the service has called the session
    // invalid.
    EXPECT_EQ(1u, Starting(*http, kLogout).size());
    EXPECT_EQ(0u, ops->OperatorCount());
}

}  // namespace
}  // namespace test
}  // namespace qv
