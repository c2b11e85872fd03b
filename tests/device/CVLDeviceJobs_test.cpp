// CVLDevice jobs: one request at a time per device, work that arrives while a connect or a
// rediscovery runs waits for it in arrival order, polls wait too, and a stop leaves nothing
// of the work in flight.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

const char* const kOk = "<ServiceCommandResult>ok</ServiceCommandResult>";

class JobsTest : public DeviceTest {
protected:
    // Delivers one round of the requests in flight (a reply each).
    void Round() { device->PumpTransport(); }
    void Act(const std::string& inputs) {
        Element document("<AccessDevices><Device Number=\"7\"><Operator ID=\"op1\" Username=\"admin\" "
                         "Password=\"Sesame-42\"/>" + inputs + "</Device></AccessDevices>");
        device->PerformActions(document.get()->FirstChildElement("Device"));
    }
    void StartConnect() {
        Configure("Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
                  "password=\"Sesame-42\"");
        ScriptServer();
        http->Reply("TessaroService/", kOk);
        ScriptServer();
        device->Connect();
    }
};

TEST_F(JobsTest, ConnectSendsOneRequestAtATimeInItsOrder) {
    StartConnect();
    std::vector<std::string> order;
    for (int i = 0; i < 50 && http->PendingCount() > 0; ++i) {
        EXPECT_EQ(http->PendingCount(), 1u) << "round " << i;
        order.push_back(http->Requests().back().path.substr(0, http->Requests().back().path.find('?')));
        Round();
    }
    EXPECT_EQ(order, std::vector<std::string>({"TessaroService/ismac", "TessaroService/Login",
                                               "TessaroService/Inputs", "TessaroService/InputsFeatures/I1",
                                               "TessaroService/Relays", "TessaroService/RelaysFeatures/R1",
                                               "TessaroService/Doors", "TessaroService/Doors/D1",
                                               "TessaroService/DoorsFeatures/D1"}));
    EXPECT_EQ(device->GetState(), 3);
}

TEST_F(JobsTest, ActionsArrivingDuringTheConnectRunAfterItInArrivalOrder) {
    StartConnect();
    Round();  // identity: the login job starts
    ASSERT_TRUE(device->Busy());
    Act("<Input ID=\"5\" Action=\"4\"/>");   // door D1 unlock
    Act("<Input ID=\"2\" Action=\"32\"/>");  // relay R1 activate
    device->PollEvents();                    // polls wait for the connect too
    EXPECT_TRUE(http->Paths("PUT").empty());
    EXPECT_TRUE(PathsStarting("TessaroService/EventsAndStayAlive").empty());
    Settle();
    EXPECT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=KEY1&id=D1",
                                                            "TessaroService/ActivateRelay?sdKey=KEY1&id=R1"}));
    EXPECT_FALSE(host->AnyLogContains("Cannot perform output action"));
    device->PollEvents();
    EXPECT_EQ(PathsStarting("TessaroService/EventsAndStayAlive").size(), 1u);
}

TEST_F(JobsTest, RowsAfterARediscoveryWaitForItAndStatesRepliesKeepTheirOrder) {
    ConnectDevice();
    http->ReplyOnce("TessaroService/EventsAndStayAlive",
                    Rows({{{"ENUM", "428"}}, {{"UNIQUEID", "R1"}, {"STATE", "ACTIVATED"}}}));
    http->Reply("TessaroService/ComponentsStates", Rows({{{"STATUSID", "5"}}, {{"UNIQUEID", "R1"}, {"STATE", "DEACTIVATED"}}}));
    device->PollEvents();
    host->Clear();
    Round();  // both replies in: the events reply lists the relays first, the states reply waits
    EXPECT_TRUE(device->Busy());
    EXPECT_TRUE(host->Documents(kCategoryStatus).empty());
    Settle();
    // the relay's rows in the order the replies came: ACTIVATED from the events, then DEACTIVATED
    std::vector<std::string> docs = host->Documents(kCategoryStatus);
    ASSERT_EQ(docs.size(), 2u);
    EXPECT_NE(docs[0].find("State=\"64\""), std::string::npos) << docs[0];
    EXPECT_NE(docs[1].find("State=\"128\""), std::string::npos) << docs[1];
}

TEST_F(JobsTest, StopDuringAnActionSendsNothingMoreThanItsLogoutAndReportsNothingOfIt) {
    ConnectDevice();
    http->Reply("TessaroService/UnlockDoor", Fault("VOREDERAVED_COMMAND_INVALID"));
    Act("<Input ID=\"5\" Action=\"4\"/><Input ID=\"2\" Action=\"32\"/>");
    ASSERT_EQ(http->PendingCount(), 1u);  // the unlock is out
    host->Clear();
    http->ClearRequests();
    device->Stop();
    EXPECT_FALSE(device->Busy());
    for (int i = 0; i < 5; ++i) Round();
    EXPECT_EQ(http->Paths(), std::vector<std::string>({"TessaroService/Logout?sdkey=KEY1"}));
    EXPECT_FALSE(host->AnyLogContains("error performing access control action"));
    EXPECT_EQ(ConnectedStates(), std::vector<int>({1}));
    EXPECT_FALSE(device->HasWorkInFlight());
}

TEST_F(JobsTest, AFailedDeviceRefusesActionsWhenTheirTurnComes) {
    StartConnect();
    http->Reply("TessaroService/Login", Fault("VOREDERAVED_INVALID_PASSWORD"));
    Round();  // identity
    Act("<Input ID=\"5\" Action=\"4\"/>");
    Settle();
    EXPECT_EQ(device->GetState(), -4);
    EXPECT_TRUE(http->Paths("PUT").empty());
    EXPECT_TRUE(host->AnyLogContains("Cannot perform output action on device in 'Invalid username and/or password' state"));
}

}  // namespace
}  // namespace test
}  // namespace qv
