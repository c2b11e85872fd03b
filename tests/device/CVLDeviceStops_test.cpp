// CVLDevice across stops and retries: a host rename the service had not answered when the device
// stopped, the states-fault line while a list is retried, events beside a stalled list retry,
// and an identity request that cannot start.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

struct SStoppedRename {
    const char* name;
    bool behindAction;  // the rename waits behind an action instead of being in flight
};

class StoppedRenameTest : public DeviceTest, public ::testing::WithParamInterface<SStoppedRename> {};

TEST_P(StoppedRenameTest, HostRenameSurvivesAStopBeforeItsReply) {
    ConnectDevice();
    if (GetParam().behindAction) {
        Element document("<AccessDevices><Device Number=\"7\"><Operator ID=\"op1\" Username=\"admin\" "
                         "Password=\"Sesame-42\"/><Input ID=\"5\" Action=\"4\"/></Device></AccessDevices>");
        device->PerformActions(document.get()->FirstChildElement("Device"));
    }
    Configure("Number=\"7\"", "<Input ID=\"5\" Name=\"Main entrance\"/>");
    ASSERT_TRUE(device->Busy());
    device->Stop();  // e.g. the connection was lost and the plug-in reconnects
    Settle();

    ScriptServer();
    http->Reply("TessaroService/Doors/D1", kOk);
    http->ClearRequests();
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    // The name is kept locally through the stop and the discovery, and asked for again.
    const auto door = device->Components()[4];
    EXPECT_EQ(door->Name(), "Main entrance");
    std::vector<std::string> renames;
    for (const SRecordedRequest& r : http->Requests())
        if (r.method == "PUT" && r.path.rfind("TessaroService/Doors/D1?", 0) == 0) renames.push_back(r.body);
    ASSERT_EQ(renames.size(), 1u) << "no rename PUT after the reconnect";
    EXPECT_NE(renames[0].find("<PrimaryName>Main entrance</PrimaryName>"), std::string::npos) << renames[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedRenameTest,
                         ::testing::Values(SStoppedRename{"InFlight", false}, SStoppedRename{"Queued", true}),
                         [](const ::testing::TestParamInfo<SStoppedRename>& info) { return info.param.name; });

// A states fault repeated on every poll is logged once, also while a failed list is asked
// for again beside the polls.
class StatesFaultLineTest : public DeviceTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StatesFaultLineTest, LoggedOnce) {
    const bool listRetried = GetParam();
    if (listRetried) relays = "";
    ConnectDevice();
    if (listRetried) http->Reply("TessaroService/Relays", "", 7);  // keeps failing (transfer error)
    http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
    http->Reply("TessaroService/ComponentsStates", Fault("VOREDERAVED_COMMAND_INVALID"));
    host->Clear();
    http->ClearRequests();
    for (int i = 0; i < 4; ++i) {
        device->PollEvents();
        Settle();
    }
    EXPECT_EQ(host->CountLogs(50, "Cannot get initial state"), 1u) << "one line per poll";
    EXPECT_EQ(PathsStarting("TessaroService/Relays?").size(), listRetried ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StatesFaultLineTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "WhileAListIsRetried" : "OnItsOwn");
                         });

TEST_F(DeviceTest, EventsAreNotHeldByTheRetryOfAStalledList) {
    relays = "";  // the relay list fails at login and is retried at the polls
    ConnectDevice();
    http->Hold("TessaroService/Relays");  // from now on the relay list never answers
    http->Reply("TessaroService/EventsAndStayAlive", Rows({{{"UNIQUEID", "I1"}, {"STATE", "ALARM"}}}));
    http->Reply("TessaroService/ComponentsStates", Rows({}));
    host->Clear();
    device->PollEvents();
    for (int i = 0; i < 20; ++i) device->PumpTransport();
    ASSERT_EQ(http->InFlightFor("TessaroService/Relays"), 1u);  // the retry waits (up to 10 s in the field)
    EXPECT_FALSE(host->Documents(kCategoryStatus).empty()) << "the input's alarm waits behind the list retry";
}



// A retry that fails in transfer says why as the first read does: the transport's detail.
TEST_F(DeviceTest, AFailedRetrySaysTheTransfersDetail) {
    relays = "";
    ConnectDevice();
    http->Reply("TessaroService/Relays", ScriptedReply("<html>Bad Gateway</html>", 22, 502, "HTTP status 502"));
    http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
    http->Reply("TessaroService/ComponentsStates", Rows({}));
    device->PollEvents();
    Settle();
    ASSERT_EQ(Sent("TessaroService/Relays"), 2u) << "the list was asked for again";
    EXPECT_EQ(device->GetErrorText(), "HTTP status 502");
}

// A retry that is answered: the events flow too.
TEST_F(DeviceTest, EventsFlowWhileARetryIsAnswered) {
    relays = "";
    ConnectDevice();
    http->Reply("TessaroService/EventsAndStayAlive", Rows({{{"UNIQUEID", "I1"}, {"STATE", "ALARM"}}}));
    http->Reply("TessaroService/ComponentsStates", Rows({}));
    host->Clear();
    device->PollEvents();
    for (int i = 0; i < 20; ++i) device->PumpTransport();
    EXPECT_FALSE(host->Documents(kCategoryStatus).empty());
}

TEST_F(DeviceTest, IdentityRequestThatCannotStartIsAFailedConnect) {
    Configure("Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
              "password=\"Sesame-42\"");
    http->FailNextSend();
    device->Connect();
    Settle();
    EXPECT_EQ(device->GetState(), -3) << "reported -3 to the host, but the tick never acts on this state";
}
}  // namespace
}  // namespace test
}  // namespace qv
