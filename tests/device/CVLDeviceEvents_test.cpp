// CVLDevice events lane: the events request goes out whatever the device's jobs are doing,
// rows that come during a discovery wait for the list and keep their order, re-reads are
// merged, a burst drains at once, nothing the service handed out is lost when the device
// stops, the device's own session dies once, every session granted is ended, failures of
// the events path are logged once each way, and a very large reply is handed out.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

class EventsTest : public DeviceTest {
protected:
    void Round(int rounds = 1) {
        for (int i = 0; i < rounds; ++i) device->PumpTransport();
    }
    void Act(const std::string& inputs) {
        Element document("<AccessDevices><Device Number=\"7\">" + std::string(kDeviceUser) + inputs +
                         "</Device></AccessDevices>");
        device->PerformActions(document.get()->FirstChildElement("Device"));
    }
    // "State" values of the status documents about the component with that host ID.
    std::vector<std::string> StatesOf(int id) const {
        std::vector<std::string> out;
        const std::string needle = "<Input ID=\"" + std::to_string(id) + "\" State=\"";
        for (const std::string& doc : host->Documents(kCategoryStatus)) {
            size_t at = doc.find(needle);
            if (at == std::string::npos) continue;
            at += needle.size();
            out.push_back(doc.substr(at, doc.find('"', at) - at));
        }
        return out;
    }
    // Position of the first message containing the text (SIZE_MAX when none).
    size_t IndexOf(const std::string& needle) const {
        std::vector<SCaptured> messages = host->Messages();
        for (size_t i = 0; i < messages.size(); ++i)
            if (messages[i].text.find(needle) != std::string::npos) return i;
        return SIZE_MAX;
    }
};

// Input I1 is host ID 1: its alarm and its return to normal.
const Items kAlarm = {{"UNIQUEID", "I1"}, {"STATE", "ALARM"}};
const Items kNormal = {{"UNIQUEID", "I1"}, {"STATE", "NORMAL"}};
const char* const kAlarmState = "524290";   // alarmed, supervised
const char* const kNormalState = "524289";  // normal, supervised

TEST_F(EventsTest, EventsGoOutAndArriveWhileAnActionWaits) {
    ConnectDevice();
    http->Hold("TessaroService/UnlockDoor");  // a slow action
    http->Reply("TessaroService/UnlockDoor", kOk);
    Act("<Input ID=\"5\" Action=\"4\"/>");
    Round(3);
    ASSERT_EQ(http->InFlightFor("TessaroService/UnlockDoor"), 1u);
    http->Reply(kEvents, Rows({kAlarm}));
    host->Clear();
    device->PollEvents();
    Round(3);
    EXPECT_GE(Sent(kEvents), 1u);
    EXPECT_EQ(StatesOf(1), (std::vector<std::string>{kAlarmState})) << "the alarm waits behind the action";
    http->Release("TessaroService/UnlockDoor");
    http->Reply(kEvents, Rows({}));
    Settle();
    EXPECT_FALSE(host->AnyLogContains("error performing access control action"));
}

TEST_F(EventsTest, RowsDuringTheConnectWaitForTheListAndKeepTheirOrder) {
    Configure("Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
              "password=\"Sesame-42\"");
    ScriptServer();
    http->Hold("TessaroService/Doors?");  // the door list is slow
    device->Connect();
    Round(6);
    ASSERT_EQ(device->GetState(), 3);
    ASSERT_EQ(http->InFlightFor("TessaroService/Doors?"), 1u);
    http->ReplyOnce(kEvents, Rows({kAlarm, kNormal}));
    http->Reply(kEvents, Rows({}));
    host->Clear();
    device->PollEvents();
    EXPECT_EQ(Sent(kEvents), 1u) << "the events request waits for the discovery";
    EXPECT_EQ(Sent("TessaroService/ComponentsStates"), 0u) << "states are asked for once the list is whole";
    Round(3);
    EXPECT_TRUE(StatesOf(1).empty()) << "rows are handed out before the list is read";
    http->Release("TessaroService/Doors?");
    Settle();
    // The connect's last status document (every component, not yet polled), then the rows.
    EXPECT_EQ(StatesOf(1), (std::vector<std::string>{"0", kAlarmState, kNormalState}));
    EXPECT_LT(IndexOf("getting access control modules"), IndexOf("State=\"" + std::string(kAlarmState)));
    http->ClearRequests();
    device->PollEvents();
    EXPECT_EQ(Sent("TessaroService/ComponentsStates"), 1u);
}

TEST_F(EventsTest, SiteChangeRowsOfAReplyCauseOneReread) {
    ConnectDevice();
    std::vector<Items> rows;
    for (int i = 0; i < 10; ++i) {
        rows.push_back({{"ENUM", i % 2 ? "408" : "420"}});
        rows.push_back(i % 2 ? kNormal : kAlarm);
    }
    http->ReplyOnce(kEvents, Rows(rows));
    http->Reply(kEvents, Rows({}));
    http->ClearRequests();
    host->Clear();
    device->PollEvents();
    Settle();
    EXPECT_EQ(Sent("TessaroService/Inputs?"), 1u);
    EXPECT_EQ(Sent("TessaroService/Relays?"), 1u);
    EXPECT_EQ(Sent("TessaroService/Doors?"), 1u);
    std::vector<std::string> expected;
    for (int i = 0; i < 10; ++i) expected.push_back(i % 2 ? kNormalState : kAlarmState);
    EXPECT_EQ(StatesOf(1), expected);
}

TEST_F(EventsTest, ABurstDrainsAtOnceWithinItsBound) {
    ConnectDevice();
    for (int i = 0; i < 3; ++i) http->ReplyOnce(kEvents, Rows({i % 2 ? kNormal : kAlarm}));
    http->Reply(kEvents, Rows({}));
    http->ClearRequests();
    host->Clear();
    device->PollEvents();
    Settle();
    EXPECT_EQ(Sent(kEvents), 4u) << "three replies with rows, then the empty one";
    EXPECT_EQ(StatesOf(1).size(), 3u);
    // A service that always has more is asked at most that many times more per tick.
    http->Reply(kEvents, Rows({kAlarm}));
    http->ClearRequests();
    device->PollEvents();
    Settle();
    EXPECT_EQ(Sent(kEvents), 1u + CPoller::kDrainPolls);
}

// A states request fails in transfer while the events reply of the same poll is still
// coming: the device stops to reconnect and keeps its session for a resume; the events still
// reach the host, and nothing logs the session out.
TEST_F(EventsTest, EventsReplyUnderWayWhenTheDeviceStopsIsStillHandedOut) {
    ConnectDevice();
    http->Hold(kEvents);
    http->Reply(kEvents, Rows({kAlarm}));
    http->Reply("TessaroService/ComponentsStates", "", 18);  // a truncated reply
    http->Reply("TessaroService/Logout", kOk);
    host->Clear();
    device->PollEvents();
    Round();
    ASSERT_EQ(device->GetState(), -3);
    device->Stop();  // as the plug-in's reconnect does
    Round(2);
    EXPECT_TRUE(StatesOf(1).size() <= 1u);  // the stop reports every component
    http->Release(kEvents);
    Round(2);
    EXPECT_EQ(StatesOf(1).back(), kAlarmState);
    EXPECT_EQ(Sent("TessaroService/Logout"), 0u) << "the session is kept for the resume";
    EXPECT_TRUE(PumpUntilIdle(*http, *http));
}

TEST_F(EventsTest, RowsAlreadyInWhenTheDeviceStopsAreHandedOut) {
    ConnectDevice();
    http->Hold("TessaroService/Inputs?");  // a re-read that waits
    http->ReplyOnce(kEvents, Rows({{{"ENUM", "420"}}, kAlarm}));
    http->Reply(kEvents, Rows({}));
    host->Clear();
    device->PollEvents();
    Round(3);
    EXPECT_TRUE(StatesOf(1).empty());
    device->Stop();
    ASSERT_FALSE(StatesOf(1).empty());
    EXPECT_EQ(StatesOf(1).front(), kAlarmState);
    EXPECT_LT(IndexOf("State=\"" + std::string(kAlarmState)), IndexOf("Connected=\"1\""));
}

// A stop while a row waits in the middle of its hand-out (a door reads its record again after
// a door-change row): the stop hands the rest of that row out, once, from where it stopped:
// the door's document comes, and nothing of the row is handed out again.
TEST_F(EventsTest, AStopDuringARowsRecordsReadHandsTheRestOfThatRowOutOnce) {
    ConnectDevice();
    http->Reply("TessaroService/Doors?", "", 7);  // the re-read's door list fails: the row reads the record
    http->Hold("TessaroService/Doors/D1");
    http->ReplyOnce(kEvents, Rows({{{"ENUM", "410"}, {"UNIQUEID", "D1"}, {"P3TXT", "Front"}, {"OPENSTATE", "OPEN"}}}));
    http->Reply(kEvents, Rows({}));
    host->Clear();
    device->PollEvents();
    Round(4);
    ASSERT_EQ(http->InFlightFor("TessaroService/Doors/D1"), 1u) << "the row waits for the door's record";
    ASSERT_EQ(host->CountLogs(0, "Front - Old State"), 1u);
    ASSERT_TRUE(StatesOf(5).empty());
    device->Stop();
    std::vector<std::string> states = StatesOf(5);
    ASSERT_EQ(states.size(), 2u) << "the rest of the row, then the stop's device document";
    EXPECT_NE(std::stoull(states[0]) & kDoorOpen, 0u) << "the door's document";
    EXPECT_LT(IndexOf("<Input ID=\"5\" State="), IndexOf("Connected=\"1\""));
    EXPECT_EQ(host->CountLogs(0, "Front - Old State"), 1u) << "the row is not handed out again";
}

// The last events reply of a connection stopped for good is handed out at once; the lists
// its rows ask to read again are read by the next connect, and the next connection's first
// re-read reads only what its own rows ask for.
TEST_F(EventsTest, TheLastReplyOfAStoppedConnectionLeavesNoRereadForTheNext) {
    ConnectDevice();
    http->Hold(kEvents);
    http->ReplyOnce(kEvents, Rows({{{"ENUM", "408"}}, kAlarm}));
    http->Reply(kEvents, Rows({}));
    device->PollEvents();
    Round();
    device->Stop();  // connected: a stop for good
    http->Release(kEvents);
    Round(2);
    ASSERT_EQ(StatesOf(1).back(), kAlarmState);

    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3) << device->GetErrorText();
    const size_t inputs = Sent("TessaroService/Inputs?"), relays = Sent("TessaroService/Relays?"),
                 doors = Sent("TessaroService/Doors?");
    http->ReplyOnce(kEvents, Rows({{{"ENUM", "420"}}}));
    device->PollEvents();
    Settle();
    EXPECT_EQ(Sent("TessaroService/Inputs?"), inputs + 1);
    EXPECT_EQ(Sent("TessaroService/Relays?"), relays) << "only the inputs are read again";
    EXPECT_EQ(Sent("TessaroService/Doors?"), doors) << "only the inputs are read again";
}

TEST_F(EventsTest, DeletedDeviceSendsNothingOfItsLastReply) {
    ConnectDevice();
    http->Hold(kEvents);
    http->Reply(kEvents, Rows({kAlarm}));
    device->PollEvents();
    Round();
    device->Remove();
    host->Clear();
    http->Release(kEvents);
    Round(2);
    EXPECT_TRUE(host->Documents(kCategoryStatus).empty());
    EXPECT_EQ(host->CountLogs(50, "device 7 (10.1.2.3:8080) was deleted: 1 event rows of its last reply are not handed out"), 1u);
}

// The first "invalid operator session" under the device's own session takes the device to a
// new login; the rest of the document and the work queued meanwhile run under the new one,
// and a document that comes while the device is not connected is refused.
TEST_F(EventsTest, TheDevicesOwnSessionDiesOnce) {
    ConnectDevice();
    http->ReplyOnce("TessaroService/UnlockDoor", Fault("VOREDERAVED_NOT_LOGIN"));
    http->Reply("TessaroService/UnlockDoor", kOk);
    http->Reply("TessaroService/ActivateRelay", kOk);
    http->Reply(kEvents, Rows({}));
    http->ClearRequests();
    host->Clear();
    Act("<Input ID=\"5\" Action=\"4\"/><Input ID=\"5\" Action=\"4\"/><Input ID=\"2\" Action=\"32\"/>");
    Act("<Input ID=\"2\" Action=\"32\"/>");
    Round(5);  // the work left waits for the new session
    EXPECT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=KEY1&id=D1"}));
    EXPECT_EQ(host->CountLogs(50, "Session of device 7 (10.1.2.3:8080) is no longer known to the service"), 1u);
    EXPECT_EQ(device->GetState(), -3);
    const size_t lost = IndexOf("is no longer known");
    Act("<Input ID=\"2\" Action=\"32\"/>");  // arrives before the reconnect: refused at once
    EXPECT_EQ(host->CountLogs(50, "Cannot perform output action on device in 'Connection error' state"), 1u);
    device->PollEvents();
    Round(5);
    EXPECT_EQ(http->Paths("PUT").size(), 1u);
    EXPECT_TRUE(device->Busy());

    device->Stop();  // the plug-in's reconnect
    sessionKey = "KEY2";
    ScriptServer();
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    EXPECT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=KEY1&id=D1",
                                                            "TessaroService/UnlockDoor?sdKey=KEY2&id=D1",
                                                            "TessaroService/ActivateRelay?sdKey=KEY2&id=R1",
                                                            "TessaroService/ActivateRelay?sdKey=KEY2&id=R1"}));
    // No operator was reported logged in between the lost session and the new login.
    std::vector<SCaptured> messages = host->Messages();
    const size_t relogin = IndexOf("Connected=\"4\"");
    ASSERT_NE(relogin, SIZE_MAX);
    for (size_t i = lost; i < relogin; ++i)
        EXPECT_EQ(messages[i].text.find("<Operator ID=\"op1\" Connected=\"3\""), std::string::npos) << messages[i].text;
}

TEST_F(EventsTest, ALoginGrantedAfterTheDeviceStoppedIsEndedAtOnce) {
    Configure("Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
              "password=\"Sesame-42\"");
    ScriptServer();
    http->Reply("TessaroService/Logout", kOk);
    http->Hold("TessaroService/Login");
    device->Connect();
    Round(2);
    ASSERT_EQ(http->InFlightFor("TessaroService/Login"), 1u);
    device->Stop();  // e.g. the password changed
    EXPECT_EQ(http->InFlightFor("TessaroService/Login"), 1u) << "the login is left to finish";
    http->Release("TessaroService/Login");
    Round(3);
    EXPECT_EQ(PathsStarting("TessaroService/Logout"), std::vector<std::string>({"TessaroService/Logout?sdkey=KEY1"}));
    EXPECT_EQ(device->GetState(), 1);
    EXPECT_TRUE(PumpUntilIdle(*http, *http));
    EXPECT_TRUE(host->AnyLogContains("Operator 'admin' logged out successfully"));
}

// The host renames a relay three times in a row while the first rename is still being
// asked for: only the last name follows it, and the names the plug-in reports never go back,
// though the service's rename rows come after a re-read that already read the last name.
TEST_F(EventsTest, HostRenamesInARowNeverGoBack) {
    ConnectDevice();
    std::vector<std::string> names;  // the relay's name at each change the plug-in is told of
    plugin->onNotify = [&] { names.push_back(device->Components()[1]->Name()); };
    http->Hold("TessaroService/Relays/R1");
    http->Reply("TessaroService/Relays/R1", kOk);
    http->Reply(kEvents, Rows({}));
    for (const char* name : {"Gate 0", "Gate 1", "Gate 2"})
        Configure("Number=\"7\"", std::string("<Input ID=\"2\" Name=\"") + name + "\"/>");
    Round(2);
    http->Release("TessaroService/Relays/R1");
    Round(4);
    std::vector<std::string> renames;
    for (const SRecordedRequest& r : http->Requests())
        if (r.method == "PUT") renames.push_back(r.body.substr(r.body.find("<PrimaryName>")));
    ASSERT_EQ(renames.size(), 2u) << "one rename for the names given while the first was asked for";
    EXPECT_NE(renames[0].find("Gate 0"), std::string::npos);
    EXPECT_NE(renames[1].find("Gate 2"), std::string::npos);
    // The service's relay list has the last name, and a re-read (for another relay's row)
    // reads it; the row of the first rename comes only after that.
    http->Reply("TessaroService/Relays?", List("Relay", {{"R1", "Gate 2"}}));
    http->ReplyOnce(kEvents, Rows({{{"ENUM", "428"}, {"UNIQUEID", "R7"}, {"P3TXT", "Pump"}}}));
    device->PollEvents();
    Settle();
    ASSERT_EQ(device->Components()[1]->Name(), "Gate 2");
    for (const char* late : {"Gate 0", "Gate 2"}) {
        http->ReplyOnce(kEvents, Rows({{{"ENUM", "428"}, {"UNIQUEID", "R1"}, {"P3TXT", late}}}));
        device->PollEvents();
        Settle();
        EXPECT_EQ(device->Components()[1]->Name(), "Gate 2") << "after the row naming " << late;
    }
    ASSERT_FALSE(names.empty());
    for (size_t i = 1; i < names.size(); ++i)
        EXPECT_FALSE(names[i - 1] == "Gate 2" && names[i] != "Gate 2") << ::testing::PrintToString(names);
}

struct SPathFailure {
    const char* name;
    SScriptedReply reply;
    const char* line;
    int state;  // after it: a failed transfer is a lost connection
};

class EventsPathTest : public EventsTest, public ::testing::WithParamInterface<SPathFailure> {};

TEST_P(EventsPathTest, FailureAndRecoveryAreLoggedOnceEach) {
    ConnectDevice();
    http->Reply(kEvents, GetParam().reply);
    host->Clear();
    for (int i = 0; i < 3; ++i) {
        device->PollEvents();
        Settle();
    }
    EXPECT_EQ(host->CountLogs(50, std::string("Events of device 7 (10.1.2.3:8080) cannot be read: ") + GetParam().line), 1u)
        << ::testing::PrintToString(host->LogsAtLevel(50));
    EXPECT_EQ(host->CountLogs(50, "Events of device"), 1u);
    EXPECT_EQ(device->GetState(), GetParam().state);
    http->Reply(kEvents, Rows({}));
    if (GetParam().state != 3) {
        device->Stop();
        device->Connect();
        Settle();
    }
    for (int i = 0; i < 3; ++i) {
        device->PollEvents();
        Settle();
    }
    EXPECT_EQ(host->CountLogs(50, "Events of device 7 (10.1.2.3:8080) are read again"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, EventsPathTest,
    ::testing::Values(
        SPathFailure{"httpStatus", ScriptedReply("Internal Server Error", 0, 500), "HTTP status 500", 3},
        SPathFailure{"notXml", ScriptedReply("garbage garbage"), "the reply is not XML", 3},
        SPathFailure{"otherFault",
                     ScriptedReply("<StandardFault><Message>VOREDERAVED_COMMAND_INVALID</Message></StandardFault>"),
                     "the service answered 'Operator invalid command'", 3},
        SPathFailure{"overTheCap", ScriptedReply("", 23, 200, "reply larger than 67108864 bytes"),
                     "the transfer failed - reply larger than 67108864 bytes", -3}),
    [](const ::testing::TestParamInfo<SPathFailure>& info) { return std::string(info.param.name); });

// The rows of one reply are handed out in a plain loop: a reply far larger than any site
// sends needs no more stack in a Debug or sanitizer build than a small one.
TEST_F(EventsTest, AHundredThousandRowReplyIsHandedOut) {
    ConnectDevice();
    std::string rows;
    rows.reserve(100000 * 160);
    for (int i = 0; i < 99999; ++i)
        rows += RowXml({{"UNIQUEID", "X" + std::to_string(i)}, {"STATE", i % 2 ? "ALARM" : "NORMAL"}});
    rows += RowXml(kAlarm);
    http->ReplyOnce(kEvents, RowArray(rows));
    http->Reply(kEvents, Rows({}));
    host->Clear();
    device->PollEvents();
    Settle();
    EXPECT_EQ(StatesOf(1), (std::vector<std::string>{kAlarmState}));
}

}  // namespace
}  // namespace test
}  // namespace qv
