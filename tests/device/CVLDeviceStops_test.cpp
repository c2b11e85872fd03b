// CVLDevice across stops and retries: a host rename the service had not answered when the device
// stopped, the states-fault line while a list is retried, events beside a stalled list retry,
// and an identity request that cannot start.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

const char* const kOk = "<ServiceCommandResult>ok</ServiceCommandResult>";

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
    const auto door = device->Components()[4];
    const bool sentAgain = !http->Paths("PUT").empty() &&
                           http->Requests().back().body.find("Main entrance") != std::string::npos;
    EXPECT_TRUE(door->Name() == "Main entrance" || sentAgain)
        << "the host's new name is gone: name " << door->Name() << ", no rename PUT after reconnect";
}

INSTANTIATE_TEST_SUITE_P(Cases, StoppedRenameTest,
                         ::testing::Values(SStoppedRename{"InFlight", false}, SStoppedRename{"Queued", true}),
                         [](const ::testing::TestParamInfo<SStoppedRename>& info) { return info.param.name; });

TEST_F(DeviceTest, StatesFaultLineOnceWhileAListIsRetried) {
    relays = "";
    ConnectDevice();
    http->Reply("TessaroService/Relays", "", 7);  // the relay list keeps failing (transfer error)
    http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
    http->Reply("TessaroService/ComponentsStates", Fault("VOREDERAVED_COMMAND_INVALID"));
    host->Clear();
    for (int i = 0; i < 4; ++i) {
        device->PollEvents();
        Settle();
    }
    EXPECT_EQ(host->CountLogs(50, "Cannot get initial state"), 1u) << "one line per poll";
}


// A transport that never answers requests whose path starts with a prefix (a stalled endpoint).
class StallingHttp : public RecordingHttp {
public:
    bool Send(const SHttpRequest& request, AsyncHandler handler) override {
        if (!stall.empty() && request.path.compare(0, stall.size(), stall) == 0) {
            held.push_back(std::move(handler));
            return true;
        }
        return RecordingHttp::Send(request, std::move(handler));
    }
    size_t InFlight() const override { return RecordingHttp::InFlight() + held.size(); }
    void CancelAll() override {
        held.clear();
        RecordingHttp::CancelAll();
    }
    std::string stall;
    std::vector<AsyncHandler> held;
};

class StalledRetryTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        stalling = std::make_shared<StallingHttp>();
        http = stalling;
        device = CVLDevice::Create(kNumber, plugin, [this](const std::string&, const std::string&) {
            return std::static_pointer_cast<IHttp>(http);
        });
    }
    std::shared_ptr<StallingHttp> stalling;
};

TEST_F(StalledRetryTest, EventsAreNotHeldByTheRetryOfAStalledList) {
    relays = "";  // the relay list fails at login and is retried at the polls
    ConnectDevice();
    stalling->stall = "TessaroService/Relays";  // from now on the relay list never answers
    http->Reply("TessaroService/EventsAndStayAlive", Rows({{{"UNIQUEID", "I1"}, {"STATE", "ALARM"}}}));
    http->Reply("TessaroService/ComponentsStates", Rows({}));
    host->Clear();
    device->PollEvents();
    for (int i = 0; i < 20; ++i) device->PumpTransport();
    ASSERT_EQ(stalling->held.size(), 1u);  // the retry waits for its reply (up to 10 s in the field)
    EXPECT_FALSE(host->Documents(kCategoryStatus).empty()) << "the input's alarm waits behind the list retry";
}


// The same fault without a list retry: one line too.
TEST_F(DeviceTest, StatesFaultLineOnceOnItsOwn) {
    ConnectDevice();
    http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
    http->Reply("TessaroService/ComponentsStates", Fault("VOREDERAVED_COMMAND_INVALID"));
    host->Clear();
    for (int i = 0; i < 4; ++i) {
        device->PollEvents();
        Settle();
    }
    EXPECT_EQ(host->CountLogs(50, "Cannot get initial state"), 1u);
}

// A retry that is answered: the events flow too.
TEST_F(StalledRetryTest, EventsFlowWhileARetryIsAnswered) {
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
