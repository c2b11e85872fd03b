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
    EXPECT_LE(most, CSiteReader::kReadWindow);
    EXPECT_LE(rounds, 12) << "ismac, login, the lists, then 80 records ten at a time";
}

// A record the reading waits for answers slowly: the reads behind it go out only as far as
// the window, replies in included, so a large site's records are never all held at once.
TEST_F(JobsTest, ReadsAheadOfASlowOneStopAtTheWindow) {
    std::vector<std::pair<std::string, std::string>> ins;
    for (int i = 0; i < 60; ++i) ins.push_back({"I" + std::to_string(i), "Input " + std::to_string(i)});
    inputs = List("Input", ins);
    relays = List("Relay", {});
    doors = List("Door", {});
    http->Hold("TessaroService/InputsFeatures/I0?");  // the first record the reading waits for
    StartConnect();
    for (int i = 0; i < 30; ++i) Round();
    ASSERT_EQ(http->InFlightFor("TessaroService/InputsFeatures/I0?"), 1u);
    EXPECT_EQ(PathsStarting("TessaroService/InputsFeatures/").size(), CSiteReader::kReadWindow)
        << "the slow one and the replies held behind it";
    http->Release("TessaroService/InputsFeatures/I0?");
    Settle();
    EXPECT_EQ(device->GetState(), 3);
    EXPECT_EQ(PathsStarting("TessaroService/InputsFeatures/").size(), 60u);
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
    std::vector<std::string> ahead = connect(CSiteReader::kReadWindow);
    EXPECT_GT(one.size(), 20u);
    EXPECT_EQ(one, ahead);
}

// An action document is judged when it comes: before the login has succeeded it is refused
// at once with the Part's line and never sent; once logged in (the site still being read)
// it is accepted and runs after the reading, in arrival order.
struct SPhaseCase {
    const char* name;
    int rounds;             // replies delivered before the document comes
    bool refusedLogin;      // the service refuses the login
    const char* refusedAs;  // the state text of the refusal line; null: accepted
};

void PrintTo(const SPhaseCase& c, std::ostream* os) { *os << c.name; }

class ActionPhaseTest : public JobsTest, public ::testing::WithParamInterface<SPhaseCase> {};

TEST_P(ActionPhaseTest, ADocumentIsJudgedWhenItComes) {
    StartConnect();
    if (GetParam().refusedLogin) http->Reply("TessaroService/Login", Fault("VOREDERAVED_INVALID_PASSWORD"));
    for (int i = 0; i < GetParam().rounds; ++i) Round();
    Act("<Input ID=\"5\" Action=\"4\"/>");   // door D1 unlock
    Act("<Input ID=\"2\" Action=\"32\"/>");  // relay R1 activate
    EXPECT_TRUE(http->Paths("PUT").empty()) << "nothing goes out before the site is read";
    Settle();
    if (GetParam().refusedAs) {
        EXPECT_EQ(host->CountLogs(50, std::string("Cannot perform output action on device in '") +
                                          GetParam().refusedAs + "' state"),
                  2u);
        EXPECT_TRUE(http->Paths("PUT").empty());
        if (!GetParam().refusedLogin) {
            EXPECT_EQ(device->GetState(), 3) << "the connect goes on";
        }
        return;
    }
    EXPECT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=KEY1&id=D1",
                                                            "TessaroService/ActivateRelay?sdKey=KEY1&id=R1"}));
    EXPECT_FALSE(host->AnyLogContains("Cannot perform output action"));
}

INSTANTIATE_TEST_SUITE_P(Phases, ActionPhaseTest,
                         ::testing::Values(SPhaseCase{"Identifying", 0, false, "Connecting"},
                                           SPhaseCase{"LoggingIn", 1, false, "Authenticating"},
                                           SPhaseCase{"ReadingTheSite", 2, false, nullptr},
                                           SPhaseCase{"Refused", 2, true, "Invalid username and/or password"}),
                         [](const ::testing::TestParamInfo<SPhaseCase>& info) { return info.param.name; });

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

// A stop for good gives up the action under way and the one queued behind it: a line and
// the operator's action-result document each, and nothing more reaches the server.
TEST_F(JobsTest, StopDuringAnActionGivesUpItAndTheQueuedOneWithALineEach) {
    ConnectDevice();
    http->Hold("TessaroService/UnlockDoor");
    Act("<Input ID=\"5\" Action=\"4\"/><Input ID=\"2\" Action=\"32\"/>");
    Round();
    ASSERT_EQ(http->InFlightFor("TessaroService/UnlockDoor"), 1u);  // the unlock is out
    host->Clear();
    http->ClearRequests();
    Configure("Number=\"7\" password=\"changed\"");  // a setting changed: the device stops for good
    EXPECT_FALSE(device->Busy());
    for (int i = 0; i < 5; ++i) Round();
    EXPECT_EQ(http->Paths(), std::vector<std::string>({"TessaroService/Logout?sdkey=KEY1"}));
    EXPECT_EQ(host->CountLogs(50, "error performing access control action: Connection error - the request was "
                                  "given up: device 7 (10.1.2.3:8080) stopped"),
              1u);
    EXPECT_EQ(host->CountLogs(50, "Action Activate on Relay 2 (R1) of device 7 (10.1.2.3:8080) not sent: the device stopped"), 1u);
    std::vector<std::string> results;
    for (const std::string& doc : host->Documents(kCategoryStatus))
        if (doc.find("Error=") != std::string::npos) results.push_back(doc.substr(doc.find("<Operator")));
    EXPECT_EQ(results, std::vector<std::string>({
                           "<Operator ID=\"op1\"><Input ID=\"5\" Error=\"-3\"/></Operator></Device></AccessDevices></Orlin>",
                           "<Operator ID=\"op1\"><Input ID=\"2\" Error=\"-3\"/></Operator></Device></AccessDevices></Orlin>"}));
    EXPECT_FALSE(device->HasWorkInFlight());
}

// An action that cannot be sent within 10 s of its document (here: queued behind a slow
// one) is not sent later: a line naming it and the operator's result, once its time is up.
TEST_F(JobsTest, AnActionNotSentWithinTheLimitOfItsDocumentIsGivenUp) {
    ConnectDevice();
    http->Hold("TessaroService/UnlockDoor");
    http->Reply("TessaroService/UnlockDoor", kOk);
    http->Reply("TessaroService/ActivateRelay", kOk);
    Act("<Input ID=\"5\" Action=\"4\"/>");
    Round();
    Act("<Input ID=\"2\" Action=\"32\"/>");
    host->Clear();
    const char* const line = "Action Activate on Relay 2 (R1) of device 7 (10.1.2.3:8080) not sent: the device could not send it "
                             "within 10 s of its document";
    Advance(std::chrono::milliseconds(9999));
    Round();
    EXPECT_EQ(host->CountLogs(50, line), 0u) << "still in time";
    Advance(std::chrono::milliseconds(1));
    Round();
    EXPECT_EQ(host->CountLogs(50, line), 1u);
    std::vector<std::string> docs = host->Documents(kCategoryStatus);
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_NE(docs[0].find("<Operator ID=\"op1\"><Input ID=\"2\" Error=\"-8\"/></Operator>"), std::string::npos)
        << docs[0];
    http->Release("TessaroService/UnlockDoor");
    Settle();
    EXPECT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=KEY1&id=D1"}));
    EXPECT_EQ(host->CountLogs(50, "Activate"), 1u) << "one outcome only";
}

// Accepted, then the service forgot the session: the actions wait for the new login and go
// out under it when it comes in time, and are given up when it does not.
struct SReloginCase {
    const char* name;
    int secondsToNewLogin;
    bool sent;
};

void PrintTo(const SReloginCase& c, std::ostream* os) { *os << c.name; }

class ReloginTest : public JobsTest, public ::testing::WithParamInterface<SReloginCase> {};

TEST_P(ReloginTest, AnActionHeldForANewSessionKeepsItsLimit) {
    ConnectDevice();
    http->ReplyOnce("TessaroService/UnlockDoor", Fault("VOREDERAVED_NOT_LOGIN"));
    http->Reply("TessaroService/ActivateRelay", kOk);
    Act("<Input ID=\"5\" Action=\"4\"/><Input ID=\"2\" Action=\"32\"/>");
    for (int i = 0; i < 5; ++i) Round();  // the activate waits for the new session
    ASSERT_EQ(device->GetState(), -3);
    device->Stop();  // the plug-in's reconnect
    Advance(std::chrono::seconds(GetParam().secondsToNewLogin));
    sessionKey = "KEY2";
    ScriptServer();
    host->Clear();
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    const std::vector<std::string> puts = http->Paths("PUT");
    const bool sent = std::count(puts.begin(), puts.end(), "TessaroService/ActivateRelay?sdKey=KEY2&id=R1") == 1;
    EXPECT_EQ(sent, GetParam().sent) << ::testing::PrintToString(puts);
    EXPECT_EQ(host->CountLogs(50, "Action Activate on Relay 2 (R1) of device 7 (10.1.2.3:8080) not sent"), GetParam().sent ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Logins, ReloginTest,
                         ::testing::Values(SReloginCase{"InTime", 2, true}, SReloginCase{"TooLate", 11, false}),
                         [](const ::testing::TestParamInfo<SReloginCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace qv
