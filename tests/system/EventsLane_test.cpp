// The events of a device are not held or lost by its own work, through the real library and
// the simulator: an access event during a run of slow actions under a service that forgets
// idle sessions, a burst of site changes on a large site, an events reply still coming when
// a states request fails, logins given up by setting changes, and a burst of events.
// Every test judges order and bounds (what arrived, how many requests), never a duration.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <sstream>
#include <string>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const uint64_t kAccessGranted = 0x4000;

class EventsLaneTest : public SystemTest {
protected:
    // Starts one device on the simulator and waits for its first complete connect.
    void Connect(SimProcess& sim, int components) {
        SDeviceSpec device;
        device.port = sim.HttpPort();
        StartPlugin(ConfigDocument(DeviceElement(device)));
        ASSERT_TRUE(WaitForState(1, 3, 0, 60s)) << ::testing::PrintToString(States(1));
        ASSERT_TRUE(WaitForConfig([components](const std::vector<SHostComponent>& c) {
            return static_cast<int>(c.size()) == components;
        }, 1, 0, 60s)) << LastConfig();
    }
    bool HolderArrived(const std::string& holder, size_t from = 0) const {
        for (const std::string& h : Holders(from))
            if (h == holder) return true;
        return false;
    }
};

// A site with many components: doors (each also a lock and a reader), relays and inputs.
std::string LargeSite(int doors, int relays, int inputs) {
    std::ostringstream out;
    out << "server name=\"Large\" version=\"7.2.1\"\nuser name=admin password=secret\n";
    out << "door id=10 name=\"Door 10\"\n";
    for (int i = 1; i < doors; ++i) out << "door id=D" << i << " name=\"Door " << i << "\"\n";
    for (int i = 0; i < relays; ++i) out << "relay id=R" << i << " name=\"Relay " << i << "\"\n";
    for (int i = 0; i < inputs; ++i) out << "input id=I" << i << " name=\"Input " << i << "\"\n";
    return out.str();
}

// Slow actions (each answered 2 s late) under a service that forgets a session idle for 6 s:
// the events polls go on beside them, keep the session alive, and bring the access event.
TEST_F(EventsLaneTest, AccessEventDuringSlowActionsArrivesWithoutAReconnect) {
    SSimOptions options = Site();
    options.extraArgs = {"--session-idle-seconds", "6"};
    SimProcess sim;
    ASSERT_TRUE(sim.Start(options)) << sim.Error();
    Connect(sim, 13);
    const int relay = HostId(1, kRelay, "20");
    ASSERT_GT(relay, 0);
    size_t mark = Mark();
    ASSERT_TRUE(sim.SetFault("TessaroService/ActivateRelay", "delay", {{"ms", "2000"}, {"count", "4"}}));
    std::string actions;
    for (int i = 0; i < 4; ++i) actions += InputAction(relay, 32);
    Act(ActionDocument(1, "ID=\"op1\" Username=\"admin\" Password=\"secret\"", actions));
    ASSERT_FALSE(sim.WaitForRequests("/TessaroService/ActivateRelay", 1, 15000).empty());
    ASSERT_TRUE(sim.InjectEvent(Access("Jane Roe")));
    ASSERT_TRUE(WaitFor([&] { return HolderArrived("Jane Roe", mark); }, 30s)) << "the access event never arrived";
    EXPECT_LT(Requests(sim, "/TessaroService/ActivateRelay").size(), 4u) << "it waited for the actions";
    ASSERT_EQ(sim.WaitForRequests("/TessaroService/ActivateRelay", 4, 30000).size(), 4u);
    ASSERT_TRUE(WaitFor([&] { return Requests(sim, "/TessaroService/EventsAndStayAlive").size() > 0; }));
    EXPECT_EQ(Requests(sim, "/TessaroService/Login").size(), 1u) << "the session was lost and made again";
    std::vector<int> states = States(1, mark);
    EXPECT_EQ(std::count(states.begin(), states.end(), 1), 0) << ::testing::PrintToString(states);
    EXPECT_FALSE(HasLog(50, "is no longer known to the service"));
}

// Ten site changes at once on a 1,000-component site, then an access event: the changes cost
// one re-read of the lists (two when a poll falls among them), and the event still comes.
TEST_F(EventsLaneTest, SiteChangesOnALargeSiteAreReadOnceAndTheNextEventComes) {
    SSimOptions options = Site();
    options.siteFile.clear();
    options.siteText = LargeSite(200, 200, 200);
    SimProcess sim;
    ASSERT_TRUE(sim.Start(options)) << sim.Error();
    Connect(sim, 1000);
    const size_t listsBefore = Requests(sim, "/TessaroService/Inputs?").size();
    size_t mark = Mark();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(sim.ConfigChange(i % 3 == 0 ? 408 : i % 3 == 1 ? 417 : 432));
    ASSERT_TRUE(sim.InjectEvent(Access("After the changes")));
    ASSERT_TRUE(WaitFor([&] { return HolderArrived("After the changes", mark); }, 60s));
    const size_t rereads = Requests(sim, "/TessaroService/Inputs?").size() - listsBefore;
    EXPECT_GE(rereads, 1u);
    EXPECT_LE(rereads, 2u) << "each site change read the lists again";
    EXPECT_EQ(Requests(sim, "/TessaroService/Relays?").size(), Requests(sim, "/TessaroService/Inputs?").size());
}

// A states request fails in transfer while the events reply of the same poll is still
// coming: the device reconnects, and the events the service handed out still arrive.
TEST_F(EventsLaneTest, EventsReplyStillComingWhenAStatesRequestFailsArrives) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    Connect(sim, 13);
    // States go out at the ticks only: right after one the next tick is two seconds away, and
    // the event and the faults are in place before it.
    const size_t polls = Requests(sim, "/TessaroService/ComponentsStates").size();
    ASSERT_GT(sim.WaitForRequests("/TessaroService/ComponentsStates", polls + 1, 15000).size(), polls);
    size_t mark = Mark();
    ASSERT_TRUE(sim.SetFault("TessaroService/EventsAndStayAlive", "delay", {{"ms", "800"}, {"count", "1"}}));
    ASSERT_TRUE(sim.SetFault("TessaroService/ComponentsStates", "truncate", {{"count", "1"}}));
    ASSERT_TRUE(sim.InjectEvent(Access("Still coming")));
    ASSERT_TRUE(WaitFor([&] { return HolderArrived("Still coming", mark); }, 30s))
        << "lost with the stop: " << ::testing::PrintToString(States(1, mark));
    ASSERT_TRUE(WaitForState(1, 1, mark)) << "the failed states request did not reconnect";
    EXPECT_EQ(Holders(mark), (std::vector<std::string>{"Still coming"})) << "once";
    ASSERT_TRUE(WaitForState(1, 3, mark, 30s));
}

// Setting changes during slow logins: every session the service grants is ended, and
// after them the service holds just the device's one.
TEST_F(EventsLaneTest, LoginsGivenUpBySettingChangesLeaveOneSessionAtTheService) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    ASSERT_TRUE(sim.SetFault("TessaroService/Login", "delay", {{"ms", "1500"}, {"count", "7"}}));
    SDeviceSpec device;
    device.port = sim.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(device)));
    const int changes = 6;
    for (int i = 0; i < changes; ++i) {
        ASSERT_EQ(sim.WaitForRequests("/TessaroService/Login", i + 1, 20000).size(), static_cast<size_t>(i + 1));
        // another service user: a change of the settings stops the device during its login
        device.user = i % 2 ? "admin" : "guard";
        device.password = i % 2 ? "secret" : "guard pass";
        const size_t mark = Mark();
        Configure(ConfigDocument(DeviceElement(device), 2, 1));
        ASSERT_TRUE(WaitForState(1, 1, mark, 15s));
    }
    ASSERT_TRUE(WaitForState(1, 3, 0, 30s));
    EXPECT_TRUE(WaitFor([&] { return sim.SessionCount() == 1; }, 20s))
        << sim.SessionCount() << " sessions left at the service";
    EXPECT_EQ(Requests(sim, "/TessaroService/Logout").size(), static_cast<size_t>(changes));
}

// 3,000 events queued at once reach the host once each and in their order.
TEST_F(EventsLaneTest, ABurstOfEventsArrivesOnceAndInOrder) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    Connect(sim, 13);
    size_t mark = Mark();
    const int count = 3000;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(sim.InjectEvent(Access("Card " + std::to_string(i))));
    ASSERT_TRUE(WaitFor([&] { return Holders(mark).size() >= static_cast<size_t>(count); }, 60s))
        << Holders(mark).size() << " arrived";
    std::vector<std::string> holders = Holders(mark);
    ASSERT_EQ(holders.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) ASSERT_EQ(holders[i], "Card " + std::to_string(i)) << "at " << i;
    EXPECT_TRUE(WaitForBits(1, HostId(1, kReader, "10"), kAccessGranted, mark));
}

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
