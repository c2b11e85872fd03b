// Work in flight when a device stops: deleted, disabled or changed while its connect, its
// discovery or an action waits for a stalled server, no step of the old work runs after the
// stop (nothing of it reaches the host but the one outcome of the action it gave up), the old
// session's logout is its last request, and Close returns promptly while requests are in
// flight on several devices.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <string>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const int kB = 2;
const char* const kLongStallMs = "30000";

enum class EStop { Delete, Disable, Change };

struct SCancelCase {
    const char* name;
    const char* prefix;  // the request of B that is in flight when B stops
    bool beforeConnect;
    bool action;         // an action (with an operator login) sends it
    EStop stop;
    size_t logouts;      // logouts the stop sends (none before the device's login answered)
};

std::ostream& operator<<(std::ostream& out, const SCancelCase& c) { return out << c.name; }

class CancellationTest : public SystemTest, public ::testing::WithParamInterface<SCancelCase> {
protected:
    SDeviceSpec Spec(SimProcess& sim) {
        SDeviceSpec spec;
        spec.number = kB;
        spec.port = sim.HttpPort();
        return spec;
    }
    // Lines of the old work that must not come after the stop (a new connection after a
    // change writes its own discovery line; the stop gives up the action with a line).
    static bool OldWorkLine(const SRecordedMessage& m, bool reconnects) {
        static const char* const lines[] = {"error performing access control action", "Login failed on device",
                                            "Failed to login as operator", "getting access control modules"};
        if (!m.IsLog() || GivenUpLine(m)) return false;
        for (const char* line : lines)
            if (m.text.find(line) != std::string::npos)
                return !reconnects || std::string(line) != "getting access control modules";
        return false;
    }
    // The stop's one outcome of the action it gave up: under way, or not yet sent.
    static bool GivenUpLine(const SRecordedMessage& m) {
        return m.IsLog() && ((m.text.find("the request was given up: device 2 (") != std::string::npos &&
                              m.text.find(") stopped") != std::string::npos) ||
                             (m.text.find("of device 2 (") != std::string::npos &&
                              m.text.find("not sent: the device stopped") != std::string::npos));
    }
};

const SCancelCase kCases[] = {
    {"DeletedDuringLogin", "TessaroService/Login", true, false, EStop::Delete, 0},
    {"ChangedDuringLogin", "TessaroService/Login", true, false, EStop::Change, 0},
    {"DisabledDuringDiscovery", "TessaroService/Relays", true, false, EStop::Disable, 1},
    {"DeletedDuringDiscovery", "TessaroService/Doors/", true, false, EStop::Delete, 1},
    {"DisabledDuringAction", "TessaroService/UnlockDoor", false, true, EStop::Disable, 2},
    {"ChangedDuringAction", "TessaroService/UnlockDoor", false, true, EStop::Change, 2},
    {"DeletedDuringOperatorLogin", "TessaroService/Login", false, true, EStop::Delete, 1},
};

TEST_P(CancellationTest, NothingOfTheOldWorkRunsAfterTheStop) {
    const SCancelCase& c = GetParam();
    // Device 1 on a healthy server is the clock: its polls count the worker's ticks.
    SimProcess clock, b;
    ASSERT_TRUE(clock.Start(Site())) << clock.Error();
    ASSERT_TRUE(b.Start(Site())) << b.Error();
    if (c.beforeConnect) {
        ASSERT_TRUE(b.SetFault(c.prefix, "delay", {{"ms", kLongStallMs}, {"count", "1"}}));
    }
    SDeviceSpec spec = Spec(b);
    SDeviceSpec clockSpec;
    clockSpec.port = clock.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(clockSpec) + DeviceElement(spec)));
    const std::string stalled = std::string("/") + c.prefix;
    size_t before = 0;
    if (c.action) {
        ASSERT_TRUE(WaitForState(kB, 3));
        ASSERT_TRUE(WaitFor([&] { return HostId(kB, kDoor, "10") > 0; }));
        before = Requests(b, stalled).size();
        ASSERT_TRUE(b.SetFault(c.prefix, "delay", {{"ms", kLongStallMs}, {"count", "1"}}));
        Act(ActionDocument(kB, "ID=\"op1\" Username=\"guard\" Password=\"guard pass\"",
                           InputAction(HostId(kB, kDoor, "10"), 4)));
    }
    ASSERT_GE(b.WaitForRequests(stalled, before + 1, 15000).size(), before + 1) << "the request never went out";
    // The clock device has finished its own connect: what follows is about B alone.
    ASSERT_TRUE(WaitFor([&] {
        int threes = 0;
        for (int s : States(1)) threes += s == 3;
        return threes >= 2;
    }));
    const size_t requestsAtStop = b.RequestLog().size();

    size_t stopMark = Mark();
    if (c.stop == EStop::Delete) {
        Configure(ConfigDocument("<Device Number=\"2\" Delete=\"1\"/>", 2, 1));
    } else if (c.stop == EStop::Disable) {
        spec.enabled = 0;
        Configure(ConfigDocument(DeviceElement(spec), 2, 1));
    } else {
        ASSERT_TRUE(b.ClearFaults());
        spec.name = "Site renamed";
        spec.user = "guard";
        spec.password = "guard pass";
        Configure(ConfigDocument(DeviceElement(spec), 2, 1));
    }
    ASSERT_TRUE(WaitForState(kB, 1, stopMark)) << ::testing::PrintToString(States(kB, stopMark));

    if (c.stop == EStop::Change) {
        // The new settings connect again, with nothing of the old chain in between, also past
        // the time the stalled request would have failed (six ticks of the clock device).
        const size_t polls = Requests(clock, "/TessaroService/EventsAndStayAlive").size();
        ASSERT_TRUE(WaitFor([&] { return Requests(clock, "/TessaroService/EventsAndStayAlive").size() >= polls + 6; },
                            30s));
        ASSERT_TRUE(WaitFor([&] {
            int threes = 0;
            for (int s : States(kB, stopMark)) threes += s == 3;
            return threes >= 2;
        })) << ::testing::PrintToString(States(kB, stopMark));
        EXPECT_EQ((std::vector<int>{1, 2, 4, 3, 3}), States(kB, stopMark));
    } else {
        // Past the time the stalled request would have failed (six ticks of the clock device),
        // the old connection's logouts are all that followed the stop, besides the polls,
        // which go out whatever the device's work is doing and may be under way when it stops.
        const size_t polls = Requests(clock, "/TessaroService/EventsAndStayAlive").size();
        ASSERT_TRUE(WaitFor([&] { return Requests(clock, "/TessaroService/EventsAndStayAlive").size() >= polls + 6; },
                            30s));
        std::vector<SSimLogEntry> log = b.RequestLog();
        size_t logouts = 0;
        for (size_t i = requestsAtStop; i < log.size(); ++i) {
            if (log[i].target.rfind("/TessaroService/EventsAndStayAlive?", 0) == 0 ||
                log[i].target.rfind("/TessaroService/ComponentsStates?", 0) == 0)
                continue;
            EXPECT_EQ(0u, log[i].target.rfind("/TessaroService/Logout?", 0)) << log[i].target;
            ++logouts;
        }
        EXPECT_EQ(c.logouts, logouts);
        EXPECT_EQ((std::vector<int>{1}), States(kB, stopMark));
    }
    std::vector<SRecordedMessage> messages = Messages();
    size_t givenUp = 0, results = 0;
    for (size_t i = stopMark; i < messages.size(); ++i) {
        EXPECT_FALSE(OldWorkLine(messages[i], c.stop == EStop::Change)) << messages[i].text;
        givenUp += GivenUpLine(messages[i]);
        if (messages[i].text.find("<Operator ID=\"op1\"><Input ID=") != std::string::npos) {
            ++results;
            EXPECT_NE(std::string::npos, messages[i].text.find("Error=\"-3\"")) << messages[i].text;
        }
    }
    EXPECT_EQ(c.action ? 1u : 0u, givenUp) << "the action's one outcome";
    EXPECT_EQ(c.action ? 1u : 0u, results) << "the operator's action result";
}

INSTANTIATE_TEST_SUITE_P(WorkInFlight, CancellationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SCancelCase>& info) { return info.param.name; });

// Close with a request in flight on every device: the loop ends long before the stalled
// requests would, and each server got its device's logout.
TEST_F(SystemTest, CloseIsPromptWithRequestsInFlightOnEveryDevice) {
    SimProcess sims[3];
    std::string devices;
    const char* const stalls[] = {"TessaroService/Relays", "TessaroService/DoorsFeatures",
                                  "TessaroService/EventsAndStayAlive"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sims[i].Start(Site())) << sims[i].Error();
        ASSERT_TRUE(sims[i].SetFault(stalls[i], "delay", {{"ms", kLongStallMs}, {"count", "1"}}));
        SDeviceSpec spec;
        spec.number = i + 1;
        spec.port = sims[i].HttpPort();
        devices += DeviceElement(spec);
    }
    StartPlugin(ConfigDocument(devices));
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(sims[i].WaitForRequests(std::string("/") + stalls[i], 1, 15000).empty()) << stalls[i];
    m_session->Close();
    EXPECT_TRUE(m_session->WaitLoopEnded(8s)) << "IOCTL code 1 did not return while requests were in flight";
    for (SimProcess& sim : sims) EXPECT_TRUE(WaitFor([&] { return sim.SessionCount() == 0; }, 5s));
}

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
