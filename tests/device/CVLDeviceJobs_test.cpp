// CVLDevice jobs: one request at a time per device, work that arrives while a connect or a
// rediscovery runs waits for it in arrival order, polls wait too, and a stop leaves nothing
// of the work in flight.
#include "device/DeviceKit.h"

#include <cstring>

#include "host/HostDocuments.h"
#include "support/WrittenXml.h"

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

// One request at a time when the window is one: the connect's requests in their order.
TEST_F(JobsTest, ConnectWithAWindowOfOneSendsOneRequestAtATimeInItsOrder) {
    device->SetReadWindow(1);
    StartConnect();
    std::vector<std::string> order;
    for (int i = 0; i < 50 && http->PendingCount() > 0; ++i) {
        EXPECT_EQ(http->PendingCount(), 1u) << "round " << i;
        order.push_back(http->Requests().back().path.substr(0, http->Requests().back().path.find('?')));
        Round();
    }
    EXPECT_EQ(order, std::vector<std::string>({"TessaroService/ismac", "TessaroService/Login",
                                               "TessaroService/Inputs", "TessaroService/Relays",
                                               "TessaroService/Doors", "TessaroService/InputsFeatures/I1",
                                               "TessaroService/RelaysFeatures/R1", "TessaroService/Doors/D1",
                                               "TessaroService/DoorsFeatures/D1"}));
    EXPECT_EQ(device->GetState(), 3);
}

// A 20-door site (100 components, 80 records): the reads of the discovery go out ahead,
// never more than the window at once, and the connect takes a few round trips.
TEST_F(JobsTest, ConnectReadsAheadWithinTheWindow) {
    std::vector<std::pair<std::string, std::string>> ins, ds;
    for (int i = 0; i < 40; ++i) ins.push_back({"I" + std::to_string(i), "Input " + std::to_string(i)});
    for (int i = 0; i < 20; ++i) ds.push_back({"D" + std::to_string(i), "Door " + std::to_string(i)});
    inputs = List("Input", ins);
    relays = List("Relay", {});
    doors = List("Door", ds);
    StartConnect();
    int rounds = 0;
    size_t most = 0;
    for (; rounds < 200 && http->PendingCount() > 0; ++rounds) {
        most = std::max(most, http->PendingCount());
        Round();
    }
    EXPECT_EQ(device->GetState(), 3);
    EXPECT_EQ(device->Components().size(), 100u);
    EXPECT_LE(most, CVLDevice::kReadWindow);
    EXPECT_LE(rounds, 12) << "ismac, login, the lists, then 80 records ten at a time";
}

// Read ahead or one at a time, a connect gives the host the same lines and documents in the
// same order (trace lines included), and the same configuration.
TEST_F(JobsTest, ReadingAheadChangesNothingTheHostSees) {
    auto connect = [this](size_t window) {
        http = std::make_shared<RecordingHttp>();
        http->AnswerInReverse(window > 1);  // replies read ahead come in any order
        device = CVLDevice::Create(kNumber, plugin, [this](const std::string&, const std::string&) {
            return std::static_pointer_cast<IHttp>(http);
        });
        device->SetReadWindow(window);
        inputs = List("Input", {{"I1", "Contact"}, {"I2", "Exit"}, {"I3", "Hall"}});
        relays = List("Relay", {{"R1", "Gate"}, {"R2", "Siren"}});
        doors = List("Door", {{"D1", "Front"}, {"D2", "Back"}});
        http->Reply("TessaroService/InputsFeatures/", "<InputFeatures><STValue>30</STValue></InputFeatures>");
        http->Reply("TessaroService/RelaysFeatures/", "<RelayFeatures><ATValue>7</ATValue></RelayFeatures>");
        http->Reply("TessaroService/Doors/D1", "<Door><ID>D1</ID><FKDataDoorContact>I1</FKDataDoorContact>"
                                               "<FKREXContact>I2</FKREXContact><FkPanelPartition>2</FkPanelPartition></Door>");
        http->Reply("TessaroService/Doors/D2", "<Door><ID>D2</ID></Door>");
        http->Reply("TessaroService/DoorsFeatures/", "<DoorFeatures><UTValue>9</UTValue></DoorFeatures>");
        host->Clear();
        ConnectDevice();
        std::vector<std::string> seen;
        for (const SCaptured& m : host->Messages()) {
            std::string text = m.text;
            for (const char* attribute : {" Time=\"", " Milliseconds=\""})
                for (size_t at = text.find(attribute); at != std::string::npos; at = text.find(attribute, at)) {
                    size_t end = text.find('"', at + strlen(attribute));
                    text.erase(at, end + 1 - at);
                }
            seen.push_back(std::to_string(m.level) + " " + text);
        }
        seen.push_back(WrittenCompact([this](CXmlWriter& out) { device->WriteConfig(out); }));
        return seen;
    };
    host->SetTraceLevel(25);
    std::vector<std::string> one = connect(1);
    std::vector<std::string> ahead = connect(CVLDevice::kReadWindow);
    EXPECT_GT(one.size(), 20u);
    EXPECT_EQ(one, ahead);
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
