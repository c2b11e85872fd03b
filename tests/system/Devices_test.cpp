// Several devices in one plug-in, each on a simulator of its own: refused and unreadable
// logins stay down without retries while a healthy device keeps working, and configuration
// documents enable, disable, change, add and delete devices while the plug-in runs.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

class DevicesTest : public SystemTest {
protected:
    size_t Polls(SimProcess& sim) { return Requests(sim, "/TessaroService/EventsAndStayAlive").size(); }
    size_t Logins(SimProcess& sim) { return Requests(sim, "/TessaroService/Login").size(); }
    // Waits until the healthy simulator has seen n more polls: a clock of worker ticks.
    bool WaitPolls(SimProcess& sim, size_t n) {
        size_t start = Polls(sim);
        return WaitFor([&] { return Polls(sim) >= start + n; });
    }
};

TEST_F(DevicesTest, FailingDevicesDoNotDisturbOthersAndConfigurationTakesEffectAtOnce) {
    SimProcess good, refusing, garbled;
    for (SimProcess* sim : {&good, &refusing, &garbled}) ASSERT_TRUE(sim->Start(Site())) << sim->Error();
    ASSERT_TRUE(garbled.SetFault("TessaroService/Login", "garbage"));
    SDeviceSpec one, two, three;
    one.port = good.HttpPort();
    two.number = 2;
    two.port = refusing.HttpPort();
    two.password = "wrong";
    three.number = 3;
    three.port = garbled.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(one) + DeviceElement(two) + DeviceElement(three)));

    ASSERT_TRUE(WaitForState(1, 3));
    ASSERT_TRUE(WaitForState(2, -4)) << ::testing::PrintToString(States(2));
    ASSERT_TRUE(WaitFor([&] { return !States(3).empty() && States(3).back() < 0; }))
        << ::testing::PrintToString(States(3));
    const int garbledState = States(3).back();
    EXPECT_NE(-3, garbledState) << "an unreadable login reply is no connection failure";
    EXPECT_TRUE(WaitForLog(50, "Login failed on device 127.0.0.1 - "));

    // no retry that could lock the account, while device 1 polls on
    ASSERT_TRUE(WaitPolls(good, 3));
    EXPECT_EQ(1u, Logins(refusing));
    EXPECT_EQ(1u, Logins(garbled));
    EXPECT_EQ(-4, States(2).back());
    EXPECT_EQ(garbledState, States(3).back());
    size_t mark = Mark();
    ASSERT_TRUE(good.InjectEvent({{"ENUM", "300"}, {"UNIQUEID", "20"}, {"STATE", "ACTIVATED"}}));
    EXPECT_TRUE(WaitForBits(1, HostId(1, kRelay, "20"), 0x40, mark));

    // a changed password stops device 2 and it connects again
    mark = Mark();
    two.password = "secret";
    Configure(ConfigDocument(DeviceElement(two), 2, 1));
    ASSERT_TRUE(WaitForState(2, 3, mark)) << ::testing::PrintToString(States(2, mark));
    EXPECT_EQ(1, States(2, mark).front());
    EXPECT_EQ(2u, Logins(refusing));

    // disabling device 1: it stops and is left alone; enabling it again connects it
    mark = Mark();
    one.enabled = 0;
    Configure(ConfigDocument(DeviceElement(one), 2, 1));
    ASSERT_TRUE(WaitForState(1, 1, mark));
    ASSERT_TRUE(WaitFor([&] { return good.SessionCount() == 0; })) << "the stopped device logs out";
    size_t polls = Polls(good);
    ASSERT_TRUE(WaitPolls(refusing, 3));
    EXPECT_EQ(polls, Polls(good));
    EXPECT_EQ((std::vector<int>{1}), States(1, mark));
    mark = Mark();
    one.enabled = 1;
    Configure(ConfigDocument(DeviceElement(one), 2, 1));
    ASSERT_TRUE(WaitForState(1, 3, mark));

    // deleting device 3 and adding device 4: the host's configuration and the file follow
    mark = Mark();
    SDeviceSpec four;
    four.number = 4;
    four.port = garbled.HttpPort();
    ASSERT_TRUE(garbled.ClearFaults());
    Configure(ConfigDocument("<Device Number=\"3\" Delete=\"1\"/>" + DeviceElement(four), 2, 1));
    ASSERT_TRUE(WaitForState(4, 3, mark)) << ::testing::PrintToString(States(4, mark));
    ASSERT_TRUE(WaitFor([&] {
        std::string text = LastConfig(mark);
        return text.find("Number=\"4\"") != std::string::npos && text.find("Number=\"3\"") == std::string::npos;
    }));
    ASSERT_TRUE(WaitFor([&] {
        std::string file = ReadFile("zudodivo.xml");
        return file.find("Number=\"4\"") != std::string::npos && file.find("Number=\"3\"") == std::string::npos;
    }));
    EXPECT_EQ(1u, Logins(garbled) - 1) << "device 3 never logged in again after its unreadable reply";
    EXPECT_TRUE(States(3, mark).size() <= 1u);
}

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
