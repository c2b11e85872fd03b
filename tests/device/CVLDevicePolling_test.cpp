// CVLDevice polling: events and states requests, status groups, rediscovery codes, faults.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

// Both ends are included and there is no trailing comma, so Ids("I", 1, 3) gives "I1,I2,I3", the
// form the ids parameter of a states request takes. A range with from above to gives an empty
// string.
std::string Ids(const std::string& prefix, int from, int to) {
    std::string out;
    for (int i = from; i <= to; ++i) out += (out.empty() ? "" : ",") + prefix + std::to_string(i);
    return out;
}

// Numbering starts at 1 to match Ids: Entries("I", 2) gives I1 named "I 1" and I2 named "I 2". A
// test can therefore build its lists here and the request it expects with Ids.
std::vector<std::pair<std::string, std::string>> Entries(const std::string& prefix, int count) {
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 1; i <= count; ++i) out.push_back({prefix + std::to_string(i), prefix + " " + std::to_string(i)});
    return out;
}

// Tests script replies, call PollEvents, which sends the events and states requests, and then
// Settle, which delivers the replies. What a poll asks can be checked before Settle; what it
// changes can be checked only after it. Requests pile up in the recorder, so ClearRequests comes
// before the poll whose paths are counted.
class PollingTest : public DeviceTest {
protected:
    std::vector<std::string> StatePaths() const { return PathsStarting("TessaroService/ComponentsStates", "GETASYNC"); }
    // A reply with a status id and no component rows: it moves the group's status id without
    // touching a component's state.
    std::string StatesReply(const std::string& statusId) const { return Rows({{{"STATUSID", statusId}}}); }
    // One poll whose states reply names the input I1 in state (an events row first when given).
    void PollWithInput(const std::string& statusId, const char* state = "NORMAL", const char* eventState = nullptr) {
        // This answer stays scripted for later polls, whereas the events row below is given once.
        // Otherwise the alarm would come back at the next poll and change the input again.
        http->Reply("TessaroService/ComponentsStates",
                    Rows({{{"STATUSID", statusId}}, {{"UNIQUEID", "I1"}, {"STATE", state}}}));
        if (eventState) http->ReplyOnce("TessaroService/EventsAndStayAlive", Rows({{{"UNIQUEID", "I1"}, {"STATE", eventState}}}));
        http->ClearRequests();
        device->PollEvents();
        Settle();
    }
    // Relies on the input I1 being the first component, which holds with the default lists because
    // inputs are discovered first.
    uint64_t InputState() const { return device->Components().front()->State(); }
    // Counts what the host has collected so far, documents of earlier polls included, so tests
    // compare it with a count taken before.
    size_t StatusDocuments() const { return host->Documents(kCategoryStatus).size(); }
};

// A door brings a lock and a reader with it, so these lists make 20 + 10 + 5 * 3 = 45 components,
// of which 35 are asked for. They fit one group, hence one states request. Status id 0 asks from
// the start.
TEST_F(PollingTest, GroupsNameEveryComponentButLocksAndReaders) {
    inputs = List("Input", Entries("I", 20));
    relays = List("Relay", Entries("R", 10));
    doors = List("Door", Entries("D", 5));
    ConnectDevice();
    http->ClearRequests();
    device->PollEvents();
    EXPECT_EQ(PathsStarting("TessaroService/EventsAndStayAlive", "GETASYNC"),
              std::vector<std::string>({"TessaroService/EventsAndStayAlive?sdkey=KEY1"}));
    ASSERT_EQ(StatePaths().size(), 1u);
    std::string ids = Ids("I", 1, 20) + "," + Ids("R", 1, 10) + "," + Ids("D", 1, 5);
    EXPECT_EQ(StatePaths()[0], "TessaroService/ComponentsStates?sdkey=KEY1&ids=" + ids + "&statusid=0");
}

// The first poll asks with status id 0 and is answered 1234, which the second poll must send back.
// The second answer repeats 1234, and the group has to survive that and ask with it again.
TEST_F(PollingTest, StatusIdMovesAndSameIdStays) {
    ConnectDevice();
    http->Reply("TessaroService/ComponentsStates", StatesReply("1234"));
    device->PollEvents();
    Settle();
    http->ClearRequests();
    device->PollEvents();
    ASSERT_EQ(StatePaths().size(), 1u);
    EXPECT_EQ(StatePaths()[0], "TessaroService/ComponentsStates?sdkey=KEY1&ids=I1,R1,D1&statusid=1234");
    Settle();  // answered with the same id again
    http->ClearRequests();
    device->PollEvents();
    EXPECT_EQ(StatePaths()[0], "TessaroService/ComponentsStates?sdkey=KEY1&ids=I1,R1,D1&statusid=1234");
}

// The service answering two groups with the same status id must not drop either group.
TEST_F(PollingTest, GroupsAnsweredWithOneStatusIdAreBothStillAsked) {
    // 330 inputs, a relay and a door are 332 ids. A group holds 320, so the first takes I1 to I320
    // and the second the remaining 12, crossing from inputs to the relay and the door.
    inputs = List("Input", Entries("I", 330));
    ConnectDevice();
    http->Reply("TessaroService/ComponentsStates", StatesReply("77"));
    device->PollEvents();
    ASSERT_EQ(StatePaths().size(), 2u);
    Settle();
    http->ClearRequests();
    device->PollEvents();
    std::vector<std::string> paths = StatePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0], "TessaroService/ComponentsStates?sdkey=KEY1&ids=" + Ids("I", 1, 320) + "&statusid=77");
    EXPECT_EQ(paths[1], "TessaroService/ComponentsStates?sdkey=KEY1&ids=" + Ids("I", 321, 330) +
                            ",R1,D1&statusid=77");
    // Each group then follows its own replies.
    http->ReplyOnce("TessaroService/ComponentsStates", StatesReply("80"));
    http->ReplyOnce("TessaroService/ComponentsStates", StatesReply("81"));
    // The two requests in flight went out with status id 77. Replies are matched when they are
    // delivered, so scripting them after the poll still works: the first group gets 80 and the
    // second 81.
    Settle();
    http->ClearRequests();
    device->PollEvents();
    paths = StatePaths();
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_NE(paths[0].find("&statusid=80"), std::string::npos);
    EXPECT_NE(paths[1].find("&statusid=81"), std::string::npos);
}

// Four groups of 320 cover 1280 components. Of the 1300 here, the last 20 are left out: I1281 to
// I1298, then R1 and D1. They are named in one line at level 25, with a space after the last id
// too.
TEST_F(PollingTest, ComponentsAboveTheLimitAreListedInOverflowLine) {
    inputs = List("Input", Entries("I", 1298));  // with one relay and one door: 1300
    ConnectDevice();
    device->PollEvents();
    EXPECT_EQ(StatePaths().size(), 4u);
    std::string expected = "Cannot obtain initial state for following components: ";
    for (int i = 1281; i <= 1298; ++i) expected += "I" + std::to_string(i) + " ";
    expected += "R1 D1 ";
    std::vector<std::string> lines = host->LogsAtLevel(25);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    ASSERT_EQ(StatePaths().size(), 4u);
    EXPECT_EQ(StatePaths()[3], "TessaroService/ComponentsStates?sdkey=KEY1&ids=" + Ids("I", 961, 1280) + "&statusid=0");
}

// The device is neither configured nor connected here, so the poll must return without sending a
// request.
TEST_F(PollingTest, NothingIsPolledUnlessConnected) {
    device->PollEvents();
    EXPECT_TRUE(http->Requests().empty());
}

// The code arrives as an ENUM row of the events reply. The lists are the kinds asked for again, in
// request order; an empty one means the code starts no rediscovery. With groupsEmptied the next
// poll starts over at status id 0, otherwise it goes on with the id last received.
struct SRediscoveryCase {
    const char* code;
    bool groupsEmptied;
    std::vector<std::string> lists;
};

class RediscoveryTest : public PollingTest, public ::testing::WithParamInterface<SRediscoveryCase> {};

TEST_P(RediscoveryTest, ListsTheKindsOfTheCode) {
    ConnectDevice();
    http->Reply("TessaroService/ComponentsStates", StatesReply("55"));
    device->PollEvents();
    // Both requests of the poll are already out, so the rediscovery starts while a states reply
    // with id 55 is still due. Kept groups take over 55; emptied ones must not, or the next poll
    // would skip the initial states.
    http->Reply("TessaroService/EventsAndStayAlive", Rows({{{"ENUM", GetParam().code}}}));
    http->ClearRequests();
    int before = plugin->notifications;
    Settle();
    std::vector<std::string> lists;
    // The question mark in the prefix keeps out the reads of single records, such as
    // InputsFeatures/I1 or Doors/D1, which a rediscovery may send as well.
    for (const std::string& p : http->Paths("GET"))
        for (const char* kind : {"Inputs", "Relays", "Doors"})
            if (p.rfind(std::string("TessaroService/") + kind + "?", 0) == 0) lists.push_back(kind);
    EXPECT_EQ(lists, GetParam().lists);
    // A rediscovery notifies the plugin once, whether it read one list or three.
    EXPECT_EQ(plugin->notifications, before + (GetParam().lists.empty() ? 0 : 1));
    // Emptied groups are made again and asked for from the start; kept ones go on.
    http->ClearRequests();
    device->PollEvents();
    ASSERT_EQ(StatePaths().size(), 1u);
    EXPECT_EQ(StatePaths()[0].find("&statusid=0") != std::string::npos, GetParam().groupsEmptied) << StatePaths()[0];
}

INSTANTIATE_TEST_SUITE_P(
    Codes, RediscoveryTest,
    ::testing::Values(SRediscoveryCase{"408", true, {"Inputs", "Relays", "Doors"}},
                      SRediscoveryCase{"417", true, {"Inputs", "Relays", "Doors"}},
                      SRediscoveryCase{"432", true, {"Inputs", "Relays", "Doors"}},
                      SRediscoveryCase{"420", false, {"Inputs"}},
                      SRediscoveryCase{"428", false, {"Relays"}},
                      SRediscoveryCase{"410", false, {"Doors"}},
                      SRediscoveryCase{"999", false, {}}),
    [](const ::testing::TestParamInfo<SRediscoveryCase>& info) { return std::string("code") + info.param.code; });

TEST_F(PollingTest, FullRediscoveryRebuildsGroupsOnNextPoll) {
    ConnectDevice();
    device->PollEvents();
    http->Reply("TessaroService/Inputs", List("Input", {{"I1", "Hall PIR"}, {"I2", "New"}}));
    http->Reply("TessaroService/EventsAndStayAlive", Rows({{{"ENUM", "408"}}}));
    http->Reply("TessaroService/ComponentsStates", StatesReply("55"));
    Settle();  // the states reply of the old groups only hands out its rows
    http->ClearRequests();
    device->PollEvents();
    ASSERT_EQ(StatePaths().size(), 1u);
    // I2 comes last, after the relay and the door: a new component is appended to the list, and
    // the rebuilt groups follow the list's order, not the kinds.
    EXPECT_EQ(StatePaths()[0], "TessaroService/ComponentsStates?sdkey=KEY1&ids=I1,R1,D1,I2&statusid=0");
}

TEST_F(PollingTest, InputFoundByPartialRediscoveryJoinsGroupsOnlyWhenRebuilt) {
    ConnectDevice();
    device->PollEvents();
    // The first poll has to be completed so that the groups exist before I2 is found. Code 420
    // leaves them as they are, so I2 becomes a component, the sixth, without being asked for.
    Settle();
    http->Reply("TessaroService/Inputs", List("Input", {{"I1", "Hall PIR"}, {"I2", "New"}}));
    http->Reply("TessaroService/EventsAndStayAlive", Rows({{{"ENUM", "420"}}}));
    device->PollEvents();
    Settle();
    EXPECT_EQ(device->Components().size(), 6u);
    http->ClearRequests();
    device->PollEvents();
    ASSERT_EQ(StatePaths().size(), 1u);
    EXPECT_EQ(StatePaths()[0].find("I2"), std::string::npos);
}

TEST_F(PollingTest, RowsAfterARediscoveryReachComponentsItFound) {
    ConnectDevice();
    http->Reply("TessaroService/Inputs", List("Input", {{"I1", "Hall PIR"}, {"I2", "New"}}));
    // The row for I2 stands behind the code that makes the device discover I2. Applied at once, it
    // would find no component and the alarm would be lost, so the rest of the reply must wait for
    // the input list.
    http->Reply("TessaroService/EventsAndStayAlive",
                Rows({{{"ENUM", "420"}}, {{"UNIQUEID", "I2"}, {"STATE", "ALARM"}}}));
    device->PollEvents();
    Settle();
    ASSERT_EQ(device->Components().size(), 6u);
    std::shared_ptr<CModule> added = device->Components().back();
    ASSERT_EQ(added->DeviceId(), "I2");
    EXPECT_EQ(added->State(), kInputAlarmed | kInputSupervised);
}

// A nonzero transfer is a failure of the request itself, and then the body is empty. State 3 is
// connected; state -3 means the connection counts as lost.
struct SEventsFaultCase {
    const char* what;
    std::string body;
    int transfer;
    int state;
};

class EventsFaultTest : public PollingTest, public ::testing::WithParamInterface<SEventsFaultCase> {};

TEST_P(EventsFaultTest, SetsStateAndWakes) {
    ConnectDevice();
    // Drops the documents of the connect, so that the check for connected states below sees just
    // what the failed poll reports.
    host->Clear();
    http->Reply("TessaroService/EventsAndStayAlive", GetParam().body, GetParam().transfer);
    device->PollEvents();
    // Read after the poll is sent, so that wakes caused by sending do not count. A lost connection
    // wakes the host once; a fault that leaves the device connected does not wake it.
    int wakes = host->Wakes();
    Settle();
    EXPECT_EQ(device->GetState(), GetParam().state);
    EXPECT_EQ(host->Wakes(), wakes + (GetParam().state == -3 ? 1 : 0));
    EXPECT_TRUE(ConnectedStates().empty());  // the reconnect's stop reports, not the handler
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventsFaultTest,
    ::testing::Values(SEventsFaultCase{"transfer", "", 7, -3},
                      SEventsFaultCase{"unknownSession", Fault("VOREDERAVED_UNKNOWN_WEB_SDK_ID"), 0, -3},
                      SEventsFaultCase{"noServer", Fault("VOREDERAVED_NO_SERVER_CONNECTION"), 0, -3},
                      SEventsFaultCase{"otherFault", Fault("VOREDERAVED_COMMAND_INVALID"), 0, 3},
                      SEventsFaultCase{"notXml", "<<", 0, 3}),
    [](const ::testing::TestParamInfo<SEventsFaultCase>& info) { return std::string(info.param.what); });

TEST_F(PollingTest, StatesFaultIsLoggedOnceWhileTheCodeStays) {
    ConnectDevice();
    http->Reply("TessaroService/ComponentsStates", Fault("VOREDERAVED_COMMAND_INVALID"));
    // The same fault comes back at three polls and gives one line. Unlike a failed transfer,
    // scripted further down, it leaves the device connected.
    for (int i = 0; i < 3; ++i) {
        device->PollEvents();
        Settle();
    }
    EXPECT_EQ(device->GetState(), 3);
    std::vector<std::string> lines = host->LogsAtLevel(50);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Cannot get initial state for device 10.1.2.3: " +
                                                         std::string(StatusText(-9))),
              1);
    http->Reply("TessaroService/ComponentsStates", "", 7);
    device->PollEvents();
    Settle();
    EXPECT_EQ(device->GetState(), -3);
}

// Rename rows whose lists cannot be read again (so their names are taken) make one
// notification of the plug-in and one wake at the end of their reply.
TEST_F(PollingTest, ComponentRenamesAreFoldedIntoOneNotificationAndWake) {
    ConnectDevice();
    http->Reply("TessaroService/Inputs", "", 7);
    http->Reply("TessaroService/Relays", "", 7);
    const int before = plugin->notifications;
    const int wakes = host->Wakes();
    http->ReplyOnce("TessaroService/EventsAndStayAlive",
                    Rows({{{"ENUM", "428"}, {"UNIQUEID", "R1"}, {"P3TXT", "Gate"}},
                          {{"ENUM", "420"}, {"UNIQUEID", "I1"}, {"P3TXT", "Hall"}}}));
    http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
    device->PollEvents();
    Settle();
    std::vector<std::string> summary = ComponentSummary();
    EXPECT_NE(std::find(summary.begin(), summary.end(), "2:0:R1:Gate"), summary.end()) << ::testing::PrintToString(summary);
    EXPECT_NE(std::find(summary.begin(), summary.end(), "1:1:I1:Hall"), summary.end()) << ::testing::PrintToString(summary);
    EXPECT_EQ(plugin->notifications, before + 1);
    EXPECT_EQ(host->Wakes(), wakes + 1);
    device->PollEvents();
    Settle();
    EXPECT_EQ(plugin->notifications, before + 1);
}

// A service that answers every component on every poll sends the same reply but for its
// status id: once one changed nothing, the next are not read again, but their status ids
// are asked for.
TEST_F(PollingTest, StatusIdOfARepeatedStatesReplyIsAskedForNext) {
    ConnectDevice();
    ASSERT_EQ(device->Components().front()->DeviceId(), "I1");
    // The first reply sets the input's state, the second changes nothing, and the third differs
    // from it in its status id alone. The rows of the third may be skipped, but its id must still
    // reach the next request.
    PollWithInput("1");
    PollWithInput("2");
    PollWithInput("3");
    http->ClearRequests();
    device->PollEvents();
    ASSERT_EQ(StatePaths().size(), 1u);
    EXPECT_EQ(StatePaths()[0], "TessaroService/ComponentsStates?sdkey=KEY1&ids=I1,R1,D1&statusid=3");
}

// An events row that changed the input makes the repeated states reply after it count: the
// input is back to what the service says, with its document.
TEST_F(PollingTest, RepeatedStatesReplyCountsAgainAfterAnEventChangedItsComponent) {
    ConnectDevice();
    PollWithInput("1");
    PollWithInput("2");
    PollWithInput("3");
    const uint64_t normal = InputState();
    ASSERT_EQ(normal, kInputNormal | kInputSupervised);
    const size_t documents = StatusDocuments();
    // The states reply differs from the previous one just in its status id, so it would be passed
    // over as a repeat. The alarm applied before it has to cancel that, or the input would stay
    // alarmed.
    PollWithInput("4", "NORMAL", "ALARM");  // the events reply is handed out first
    EXPECT_EQ(InputState(), normal);
    EXPECT_EQ(StatusDocuments(), documents + 2);  // alarmed, then normal again
    PollWithInput("5");
    PollWithInput("6");
    EXPECT_EQ(StatusDocuments(), documents + 2);
}

// A states reply that differs from the kept one in a row, with nothing else changed, is read:
// the input's alarm reaches the host. (In Debug builds a skipped reply is handed out too, and
// must change nothing: a skip of this one would fail there as well.)
TEST_F(PollingTest, AStatesReplyThatDiffersInARowFromTheKeptOneIsRead) {
    ConnectDevice();
    PollWithInput("1");
    PollWithInput("2");  // kept: it changed nothing
    const size_t documents = StatusDocuments();
    PollWithInput("3", "ALARM");
    EXPECT_EQ(InputState(), kInputAlarmed | kInputSupervised);
    EXPECT_EQ(StatusDocuments(), documents + 1);
}

// A new connection reads its states afresh: the components were reset by the stop.
TEST_F(PollingTest, RepeatedStatesReplyCountsAgainAfterAReconnect) {
    ConnectDevice();
    PollWithInput("1");
    PollWithInput("2");
    device->Stop();
    EXPECT_EQ(InputState(), 0u);
    ConnectDevice();
    // Apart from its status id this reply equals the one before the stop. If the device still took
    // it for a repeat after reconnecting, the input would keep the state 0 that Stop gave it.
    PollWithInput("3");
    EXPECT_EQ(InputState(), kInputNormal | kInputSupervised);
}

TEST_F(PollingTest, StatesReplyIsTracedAtTraceLevel) {
    ConnectDevice();
    host->SetTraceLevel(25);
    http->Reply("TessaroService/ComponentsStates", StatesReply("9"));
    device->PollEvents();
    Settle();
    EXPECT_TRUE(host->AnyLogContains("name=state,dir=in,xml={ArrayOfVorederAvedDataRow}"));
}

}  // namespace
}  // namespace test
}  // namespace qv
