// CVLDevice connect sequence: identity, login, first discovery, status documents.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

TEST_F(DeviceTest, ConnectReportsConnectingAuthenticatingConnectedTwice) {
    ConnectDevice();
    EXPECT_EQ(ConnectedStates(), std::vector<int>({2, 4, 3, 3}));
    EXPECT_EQ(transportsMade, 1);
    EXPECT_EQ(madeFor, "10.1.2.3:8080");
    EXPECT_EQ(device->GetSettings().Name, "Site North");
    EXPECT_EQ(device->GetSettings().Firmware, "4.2");
    // The three lists go out together after the login, then the records of what they name,
    // in the lists' order (a new input and a new relay read their features).
    std::vector<std::string> gets = http->Paths("GET");
    ASSERT_GE(gets.size(), 8u);
    EXPECT_EQ(gets[0].rfind("TessaroService/Login?", 0), 0u);
    EXPECT_EQ(std::vector<std::string>(gets.begin() + 1, gets.begin() + 8),
              std::vector<std::string>({"TessaroService/Inputs?sdKey=KEY1", "TessaroService/Relays?sdKey=KEY1",
                                        "TessaroService/Doors?sdKey=KEY1", "TessaroService/InputsFeatures/I1?sdkey=KEY1",
                                        "TessaroService/RelaysFeatures/R1?sdkey=KEY1",
                                        "TessaroService/Doors/D1?sdKey=KEY1",
                                        "TessaroService/DoorsFeatures/D1?sdkey=KEY1"}));
    EXPECT_NE(gets[0].find("&SourceId="), std::string::npos);  // the device's own login
    EXPECT_EQ(plugin->notifications, 1);
    EXPECT_EQ(host->LogsAtLevel(25).size() >= 1 && host->AnyLogContains("getting access control modules - No Error "),
              true);
    EXPECT_TRUE(NoPasswordLogged());
    // The new door reads its records with the new session's key, as the new input and relay do.
    EXPECT_EQ(PathsStarting("TessaroService/Doors/D1?sdKey=KEY1").size(), 1u);
    EXPECT_EQ(PathsStarting("TessaroService/DoorsFeatures/D1?sdkey=KEY1").size(), 1u);
}

TEST_F(DeviceTest, ConnectWithoutAnyListLogsErrorLine) {
    inputs = relays = doors = Fault("VOREDERAVED_COMMAND_INVALID");
    ConnectDevice();
    EXPECT_TRUE(host->AnyLogContains("Error getting access control modules - "));
    EXPECT_EQ(plugin->notifications, 1);  // notified, found or not
    EXPECT_EQ(ConnectedStates(), std::vector<int>({2, 4, 3, 3}));
}

TEST_F(DeviceTest, IdentityTransferFailureFlipsSchemeOnEachAttempt) {
    Configure("Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"80\" username=\"admin\" password=\"Sesame-42\"");
    http->Reply("TessaroService/ismac", "", 7);
    std::vector<bool> secure;
    for (int attempt = 0; attempt < 3; ++attempt) {
        device->Stop();  // the transport is kept by the test's factory, like a reconnect with it
        device->Connect();
        Settle();
        EXPECT_EQ(device->GetState(), -3);
        secure.push_back(http->IsSecure());
    }
    EXPECT_EQ(secure, std::vector<bool>({true, false, true}));
    EXPECT_TRUE(host->AnyLogContains("failed to connect to device :"));
    EXPECT_TRUE(PathsStarting("TessaroService/Login").empty());
}

TEST_F(DeviceTest, UnusableIdentityReplyIsConnectionError) {
    const std::string bodies[] = {"not xml <", "<Other/>", Fault("VOREDERAVED_NOT_LOGIN")};
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body);
        host->Clear();
        http->Reply("TessaroService/ismac", body);
        device->Connect();
        Settle();
        EXPECT_EQ(device->GetState(), -3);
        EXPECT_EQ(ConnectedStates(), std::vector<int>({2, -3}));
        EXPECT_TRUE(PathsStarting("TessaroService/Login").empty());
    }
}

TEST_F(DeviceTest, TransportThatCannotStartIsInternalError) {
    device = CVLDevice::Create(kNumber, plugin,
                               [](const std::string&, const std::string&) { return std::shared_ptr<IHttp>(); });
    device->Connect();
    EXPECT_EQ(device->GetState(), -3);
    EXPECT_EQ(device->GetErrorCode(), -11);
    EXPECT_TRUE(host->AnyLogContains("error connecting to device - Internal error"));
}

TEST_F(DeviceTest, RefusedLoginLeavesSessionStatus) {
    Configure("Enabled=\"1\" ipAddress=\"10.1.2.3\" username=\"admin\" password=\"Sesame-42\"");
    ScriptServer();
    http->Reply("TessaroService/Login", Fault("VOREDERAVED_INVALID_PASSWORD"));
    host->Clear();
    device->Connect();
    Settle();
    EXPECT_EQ(device->GetState(), -4);
    EXPECT_EQ(ConnectedStates(), std::vector<int>({2, 4, -4}));
    EXPECT_TRUE(host->AnyLogContains("Login failed on device 10.1.2.3 - VOREDERAVED_INVALID_PASSWORD"));
    EXPECT_TRUE(PathsStarting("TessaroService/Inputs").empty());
    EXPECT_TRUE(NoPasswordLogged());
    // Polling and actions stay off until the settings change.
    device->PollEvents();
    EXPECT_EQ(http->PendingCount(), 0u);
}

// A connect under way, or a connection that stands, is never started again (the back-off
// timer and the tick may both ask): the one login of the attempt connects.
struct SUnderWayCase {
    const char* name;
    int rounds;  // replies delivered before the second Connect (-1: connected)
    int state;
};

void PrintTo(const SUnderWayCase& c, std::ostream* os) { *os << c.name; }

class ConnectUnderWayTest : public DeviceTest, public ::testing::WithParamInterface<SUnderWayCase> {};

TEST_P(ConnectUnderWayTest, IsNeverStartedAgain) {
    if (GetParam().rounds < 0) {
        ConnectDevice();
    } else {
        Configure("Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
                  "password=\"Sesame-42\"");
        ScriptServer();
        device->Connect();
        for (int i = 0; i < GetParam().rounds; ++i) device->PumpTransport();
    }
    ASSERT_EQ(device->GetState(), GetParam().state);
    const std::vector<int> before = ConnectedStates();
    device->Connect();
    EXPECT_EQ(ConnectedStates(), before) << "nothing reported";
    Settle();
    EXPECT_EQ(device->GetState(), 3);
    EXPECT_EQ(PathsStarting("TessaroService/ismac").size(), 1u);
    EXPECT_EQ(PathsStarting("TessaroService/Login").size(), 1u);
    EXPECT_TRUE(PathsStarting("TessaroService/Logout").empty());
}

INSTANTIATE_TEST_SUITE_P(Phases, ConnectUnderWayTest,
                         ::testing::Values(SUnderWayCase{"Identifying", 0, 2}, SUnderWayCase{"LoggingIn", 1, 4},
                                           SUnderWayCase{"ReadingTheSite", 2, 3}, SUnderWayCase{"Connected", -1, 3}),
                         [](const ::testing::TestParamInfo<SUnderWayCase>& info) { return info.param.name; });

// A connect after a connection lost in transfer, without a stop between (the back-off asks
// again), resumes the session it held: no login, no logout, the events flow again.
TEST_F(DeviceTest, AConnectAfterALostConnectionResumesItsSession) {
    ConnectDevice();
    http->Reply("TessaroService/EventsAndStayAlive", "", 7);
    device->PollEvents();
    Settle();
    ASSERT_EQ(device->GetState(), -3);
    http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
    http->ClearRequests();
    device->Connect();
    Settle();
    EXPECT_EQ(device->GetState(), 3);
    EXPECT_TRUE(PathsStarting("TessaroService/Logout").empty());
    EXPECT_TRUE(PathsStarting("TessaroService/Login").empty());
    EXPECT_EQ(PathsStarting("TessaroService/EventsAndStayAlive?sdkey=KEY1").size(), 1u);
}

// Stops the device from inside a notification, as a reply handler may cause.
class StoppingObserver : public IEventObserver {
public:
    void OnNotify() override {
        if (std::shared_ptr<CVLDevice> d = device.lock()) d->Stop();
    }
    std::weak_ptr<CVLDevice> device;
};

TEST_F(DeviceTest, PumpSurvivesHandlerThatDropsTheOnlyTransport) {
    auto stopper = std::make_shared<StoppingObserver>();
    std::weak_ptr<RecordingHttp> made;
    device = CVLDevice::Create(kNumber, stopper, [&](const std::string&, const std::string&) {
        auto fresh = std::make_shared<RecordingHttp>();
        fresh->Reply("TessaroService/ismac", Rows({{{"CONNECTIONNAME", "n"}}}));
        fresh->Reply("TessaroService/Login", LoginOk("KEY1"));
        fresh->Reply("TessaroService/Inputs", inputs);
        fresh->Reply("TessaroService/Relays", relays);
        fresh->Reply("TessaroService/Doors", doors);
        fresh->Reply("TessaroService/EventsAndStayAlive", Rows({{{"ENUM", "408"}}}));
        made = fresh;
        return std::static_pointer_cast<IHttp>(fresh);
    });
    stopper->device = device;
    device->Connect();
    ASSERT_FALSE(made.expired());
    // The login's notification stops the device; the old transport goes once its logout is out.
    for (int i = 0; i < 20 && !made.expired(); ++i) device->PumpTransport();
    EXPECT_EQ(device->GetState(), 1);
    EXPECT_TRUE(made.expired());
    EXPECT_FALSE(device->HasWorkInFlight());
}

}  // namespace
}  // namespace test
}  // namespace qv
