// CVLDevice after a failed transfer: the reconnect's stop keeps the session, and the next
// connect resumes it once the server answers its identity (no login, no logout, no
// rediscovery, the states asked for since their status ids), unless the server no longer has
// the session (a new login, and the line that events may be missing) or another server
// answers; the logouts of sessions given up are sent again once the server answers; a
// gateway's error is a failed transfer, and an action says its HTTP status.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

const char* const kStates = "TessaroService/ComponentsStates";
const Items kAlarm = {{"UNIQUEID", "I1"}, {"STATE", "ALARM"}};

class ResumeTest : public DeviceTest {
protected:
    // Connected, one states poll answered (the group holds status id 41), then the events
    // request fails in transfer and the plug-in's reconnect stops the device.
    void LoseTheConnection() {
        ConnectDevice();
        http->Reply(kStates, Rows({{{"STATUSID", "41"}}}));
        http->Reply(kEvents, Rows({}));
        device->PollEvents();
        Settle();
        http->Reply(kEvents, "", 28);  // the request limit ended it
        device->PollEvents();
        Settle();
        ASSERT_EQ(device->GetState(), -3);
        device->Stop();
        ASSERT_EQ(device->GetState(), 1);
        http->ClearRequests();
        host->Clear();
    }
    void Act(const std::string& operatorAttributes, const std::string& inputs) {
        Element document("<AccessDevices><Device Number=\"7\"><Operator " + operatorAttributes + "/>" + inputs +
                         "</Device></AccessDevices>");
        device->PerformActions(document.get()->FirstChildElement("Device"));
    }
};

TEST_F(ResumeTest, TheSessionKeptThroughAFailedTransferIsResumed) {
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection());
    EXPECT_TRUE(host->Documents(kCategoryStatus).empty());
    EXPECT_EQ(Sent("TessaroService/Logout"), 0u) << "the stop kept the session";
    // The rows the server kept for the session come with the first reply.
    http->ReplyOnce(kEvents, Rows({kAlarm}));
    http->Reply(kEvents, Rows({}));
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    EXPECT_EQ(ConnectedStates(), std::vector<int>({2, 4, 3}));
    EXPECT_EQ(Sent("TessaroService/Login"), 0u);
    EXPECT_EQ(Sent("TessaroService/Logout"), 0u);
    EXPECT_EQ(Sent("TessaroService/Inputs?"), 0u) << "no rediscovery";
    EXPECT_EQ(Sent("TessaroService/EventsAndStayAlive?sdkey=KEY1"), 2u) << "the rows, then the drain";
    EXPECT_TRUE(host->AnyMessageContains("<Input ID=\"1\" State=\"524290\""));
    // The states ask for what changed since the status id the group holds.
    device->PollEvents();
    Settle();
    ASSERT_FALSE(PathsStarting(kStates).empty());
    EXPECT_NE(PathsStarting(kStates).back().find("&statusid=41"), std::string::npos) << PathsStarting(kStates).back();
}

TEST_F(ResumeTest, ASessionTheServerNoLongerHasLeadsToOneNewLoginAndTheLineOfWhatMayBeMissing) {
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection());
    http->ReplyOnce(kEvents, Fault("VOREDERAVED_NOT_LOGIN"));
    http->Reply(kEvents, Rows({}));
    sessionKey = "KEY2";
    ScriptServer();
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    EXPECT_EQ(Sent("TessaroService/Login"), 1u);
    EXPECT_EQ(Sent("TessaroService/Logout"), 0u) << "the server has no session to end";
    EXPECT_EQ(Sent("TessaroService/Inputs?"), 1u) << "a new login reads the site";
    EXPECT_EQ(ConnectedStates(), std::vector<int>({2, 4, 4, 3, 3}));
    const std::vector<std::string> lines = host->LogsAtLevel(50);
    size_t missing = 0;
    for (const std::string& line : lines)
        if (line.rfind("Events of device 7 (10.1.2.3:8080) queued for its old session at the server may be missing "
                       "between ", 0) == 0 && line.find(" UTC (the last events reply read) and ") != std::string::npos &&
            line.find(" UTC (the new login)") != std::string::npos)
            ++missing;
    EXPECT_EQ(missing, 1u) << ::testing::PrintToString(lines);
    EXPECT_FALSE(host->AnyLogContains("is no longer known")) << "the resume asked; nothing was lost while connected";
    // The states are asked for afresh under the new session.
    device->PollEvents();
    Settle();
    EXPECT_NE(PathsStarting(kStates).back().find("sdkey=KEY2"), std::string::npos);
    EXPECT_NE(PathsStarting(kStates).back().find("&statusid=0"), std::string::npos);
}

TEST_F(ResumeTest, AnotherServerBehindTheAddressEndsTheSessionAndLogsInAgain) {
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection());
    http->Reply("TessaroService/ismac", Rows({{{"CONNECTIONNAME", "Site South"}, {"VOREDERAVEDVERSION", "5.0"}}}));
    http->Reply("TessaroService/Logout", kOk);
    http->Reply("TessaroService/Login", LoginOk("KEY2"));
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    EXPECT_EQ(host->CountLogs(50, "Server of device 7 (10.1.2.3:8080) is another one now ('Site South', version "
                                  "'5.0'); logging in again"),
              1u);
    EXPECT_EQ(Sent("TessaroService/Logout?sdkey=KEY1"), 1u);
    EXPECT_EQ(Sent("TessaroService/Login"), 1u);
    EXPECT_EQ(Sent("TessaroService/EventsAndStayAlive?sdkey=KEY1"), 0u) << "the old session is not asked after";
}

TEST_F(ResumeTest, AResumeThatFailsInTransferTriesAgainWithTheSameSession) {
    ASSERT_NO_FATAL_FAILURE(LoseTheConnection());
    http->ReplyOnce(kEvents, "", 7);
    device->Connect();
    Settle();
    EXPECT_EQ(device->GetState(), -3);
    http->Reply(kEvents, Rows({}));
    device->Connect();  // the back-off asks again, without a stop
    Settle();
    EXPECT_EQ(device->GetState(), 3);
    EXPECT_EQ(Sent("TessaroService/Login"), 0u);
    EXPECT_EQ(Sent("TessaroService/Logout"), 0u);
}

// An operator's login outlives the blip with the device's session: no report that it is
// gone, and its next action goes out under its key without a new login.
TEST_F(ResumeTest, OperatorsKeepTheirLoginsThroughAResume) {
    ConnectDevice();
    http->Reply("TessaroService/Login?", LoginOk("OPKEY", "55"));
    http->Reply("TessaroService/ActivateRelay", kOk);
    http->Reply(kEvents, Rows({}));
    Act("ID=\"op9\" Username=\"guard\" Password=\"pw\"", "<Input ID=\"2\" Action=\"32\"/>");
    Settle();
    ASSERT_EQ(Sent("TessaroService/ActivateRelay?sdKey=OPKEY"), 1u);
    http->Reply(kEvents, "", 7);
    device->PollEvents();
    Settle();
    device->Stop();
    http->Reply(kEvents, Rows({}));
    host->Clear();
    http->ClearRequests();
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    EXPECT_FALSE(host->AnyMessageContains("<Operator ID=\"op9\" Connected=\"1\"")) << "the operator stays logged in";
    Act("ID=\"op9\"", "<Input ID=\"2\" Action=\"32\"/>");
    Settle();
    EXPECT_EQ(Sent("TessaroService/ActivateRelay?sdKey=OPKEY"), 1u);
    EXPECT_EQ(Sent("TessaroService/Login"), 0u);
}

// A logout that fails in transfer is owed: sent again once the server answers the next
// connect's identity, before anything else of it; answered, it is owed no more; after three
// failed tries it is left to the server, with a line.
class OwedLogoutTest : public ResumeTest, public ::testing::WithParamInterface<bool> {
protected:
    // The paths sent from the identity on, without their queries.
    std::vector<std::string> FromIdentity() const {
        std::vector<std::string> paths;
        for (const std::string& p : http->Paths()) paths.push_back(p.substr(0, p.find('?')));
        auto identity = std::find(paths.begin(), paths.end(), "TessaroService/ismac");
        return std::vector<std::string>(identity, paths.end());
    }
    void LoseAndResume() {
        http->Reply(kEvents, "", 7);
        device->PollEvents();
        Settle();
        ASSERT_EQ(device->GetState(), -3);
        device->Stop();
        http->Reply(kEvents, Rows({}));
        http->ClearRequests();
        device->Connect();
        Settle();
        ASSERT_EQ(device->GetState(), 3);
    }
    // The device, moved from 10.1.2.3 to 10.1.2.4, connects: the logout owed to the old
    // server is left to it with a line, and its key never goes to the new one.
    void ExpectLeftToTheOldServer() {
        device->Connect();
        Settle();
        ASSERT_EQ(device->GetState(), 3);
        EXPECT_TRUE(PathsStarting("TessaroService/Logout").empty()) << ::testing::PrintToString(http->Paths());
        EXPECT_EQ(host->CountLogs(50, "Operator 'admin' logout not sent: the session is left at the server "
                                      "10.1.2.3:8080, which device 7 (10.1.2.4:8080) no longer uses"),
                  1u);
    }
};

TEST_P(OwedLogoutTest, IsSentWhenTheServerAnswersAgainWithinItsTries) {
    const bool answered = GetParam();
    ConnectDevice();
    http->Reply("TessaroService/Logout", ScriptedReply("", 7, 0, "Failed to connect to 10.1.2.3 port 8080"));
    Configure("Number=\"7\" Enabled=\"0\"");  // stops for good: the session is given up, its logout fails
    Settle();
    if (answered) http->Reply("TessaroService/Logout", kOk);
    http->ClearRequests();
    Configure("Number=\"7\" Enabled=\"1\"");
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    std::vector<std::string> sent = FromIdentity();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1], "TessaroService/Logout") << "the owed logout goes first: " << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[2], "TessaroService/Login");
    ASSERT_NO_FATAL_FAILURE(LoseAndResume());
    std::vector<std::string> third = FromIdentity();
    const size_t again = std::count(third.begin(), third.end(), "TessaroService/Logout");
    EXPECT_EQ(again, answered ? 0u : 1u) << "the third try";
    EXPECT_EQ(host->CountLogs(25, "Operator 'admin' logged out successfully"), answered ? 1u : 0u);
    EXPECT_EQ(host->CountLogs(50, "Operator 'admin' logout failed - "), answered ? 0u : 1u);
    EXPECT_EQ(host->CountLogs(50, "logout failed - Failed to connect to 10.1.2.3 port 8080; the session is left at "
                                  "the server of device 7 (10.1.2.3:8080) after 3 tries"),
              answered ? 0u : 1u);
    ASSERT_NO_FATAL_FAILURE(LoseAndResume());
    std::vector<std::string> last = FromIdentity();
    EXPECT_EQ(std::count(last.begin(), last.end(), "TessaroService/Logout"), 0) << "owed no more";
}

// The address changes while the old session's logout is under way, and that logout fails:
// the session is left to the old server with a line, and its key never goes to the new one.
TEST_F(OwedLogoutTest, OneOwedToTheServerTheDeviceLeftIsNotSentToTheNewOne) {
    ConnectDevice();
    http->Reply("TessaroService/Logout", "", 7);
    http->ClearRequests();
    Configure("Number=\"7\" ipAddress=\"10.1.2.4\"");
    Settle();
    ASSERT_EQ(PathsStarting("TessaroService/Logout").size(), 1u) << "the old session's logout went out";
    http->Reply("TessaroService/Logout", kOk);
    http->ClearRequests();
    ExpectLeftToTheOldServer();
}

// A login under way when the address changes is granted afterwards, and the logout of that
// session fails: it belongs to the server that granted it, which the device left.
TEST_F(OwedLogoutTest, OneOfALoginGrantedAfterTheDeviceLeftItsServerStaysWithThatServer) {
    Configure("Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
              "password=\"Sesame-42\"");
    ScriptServer();
    http->Hold("TessaroService/Login");
    device->Connect();
    for (int i = 0; i < 5; ++i) device->PumpTransport();
    ASSERT_EQ(http->InFlightFor("TessaroService/Login"), 1u);
    std::shared_ptr<RecordingHttp> old = http;
    http = std::make_shared<RecordingHttp>();  // the transport of the next connect
    Configure("Number=\"7\" ipAddress=\"10.1.2.4\"");  // the login under way is abandoned
    old->Reply("TessaroService/Logout", "", 7);
    old->Release("TessaroService/Login");
    for (int i = 0; i < 5 && old->InFlight() + old->PendingCount() > 0; ++i) device->PumpTransport();
    ASSERT_EQ(old->Paths("").back().rfind("TessaroService/Logout?", 0), 0u) << "the granted session's logout";

    ScriptServer();
    ExpectLeftToTheOldServer();
}

INSTANTIATE_TEST_SUITE_P(Logouts, OwedLogoutTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "AnsweredAtTheSecondTry" : "NeverAnswered");
                         });

// A gateway in front of the service answers 502 while its server is down: the events
// request is a failed transfer (the device reconnects), and an action says the status.
TEST_F(ResumeTest, AGatewaysErrorIsAFailedTransferAndAnActionSaysItsStatus) {
    ConnectDevice();
    const SScriptedReply gateway = ScriptedReply("<html>Bad Gateway</html>", 22, 502, "HTTP status 502");
    http->Reply("TessaroService/ActivateRelay", gateway);
    Act("ID=\"op1\" Username=\"admin\" Password=\"Sesame-42\"", "<Input ID=\"2\" Action=\"32\"/>");
    Settle();
    EXPECT_EQ(host->CountLogs(50, "error performing access control action: Connection error - HTTP status 502"), 1u);
    EXPECT_FALSE(host->AnyLogContains("Invalid data format"));
    EXPECT_TRUE(host->AnyMessageContains("<Input ID=\"2\" Error=\"-3\"/>"));
    http->Reply(kEvents, gateway);
    device->PollEvents();
    Settle();
    EXPECT_EQ(device->GetState(), -3) << "the host sees the loss";
    EXPECT_EQ(host->CountLogs(50, "Events of device 7 (10.1.2.3:8080) cannot be read: the transfer failed - HTTP "
                                  "status 502"),
              1u);
}

}  // namespace
}  // namespace test
}  // namespace qv
