// A connection through a network blip, through the real plug-in and the simulator: a failed
// transfer keeps the session and the device resumes it when the server answers again (every
// event the server queued for it arrives, once and in order, with no new login); a server
// that lost its sessions meanwhile gets one new login and the line of what may be missing;
// a gateway's HTTP 502 is the loss of the server, and an action says its status; an events
// reply cut short after the server took its events says they may be missing.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <string>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const int kActivate = 0x20;
const char* const kEvents = "TessaroService/EventsAndStayAlive";
const char* const kGivenUp = "that the server handed out in the events reply given up at ";

class BlipTest : public SimDeviceTest {
protected:
    bool Connected(size_t from) const {
        std::vector<int> s = States(1, from);
        return !s.empty() && s.back() == 3;
    }
};

TEST_F(BlipTest, ABlipResumesTheSessionAndLosesNoEvent) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(sim.ClearRequestLog());
    // The next events request fails on the way (a gateway answers for the server); the events
    // the server queues for the session meanwhile stay queued.
    ASSERT_TRUE(sim.SetFault(kEvents, "status", {{"status", "502"}, {"count", "1"}}));
    const size_t mark = Mark();
    const int count = 20;
    for (int i = 0; i < count; ++i) ASSERT_TRUE(sim.InjectEvent(Access("Card " + std::to_string(i))));
    ASSERT_TRUE(WaitFor([&] { return Holders(mark).size() >= static_cast<size_t>(count); }, 30s))
        << Holders(mark).size() << " arrived; states " << ::testing::PrintToString(States(1, mark));
    std::vector<std::string> holders = Holders(mark);
    ASSERT_EQ(holders.size(), static_cast<size_t>(count)) << "none twice";
    for (int i = 0; i < count; ++i) EXPECT_EQ(holders[i], "Card " + std::to_string(i)) << "at " << i;
    ASSERT_TRUE(WaitFor([&] { return Connected(mark); }));
    EXPECT_EQ((std::vector<int>{1, 2, 4, 3}), States(1, mark)) << "the loss, then the resume";
    EXPECT_EQ(0u, Count("/TessaroService/Login"));
    EXPECT_EQ(0u, Count("/TessaroService/Logout"));
    EXPECT_EQ(0u, Count("/TessaroService/Inputs?")) << "no rediscovery";
    EXPECT_EQ(1, sim.SessionCount());
    EXPECT_EQ(0u, CountLogs(50, kGivenUp, mark)) << "the gateway's answer: the server never had the request";
}

TEST_F(BlipTest, AnEventsReplyCutShortSaysItsEventsMayBeMissingAndTheSessionGoesOn) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    ASSERT_TRUE(sim.ClearRequestLog());
    // The server takes the queued events off its queue for the next events request and sends
    // half of its reply: those events are nowhere else.
    ASSERT_TRUE(sim.SetFault(kEvents, "truncate", {{"count", "1"}}));
    const size_t mark = Mark();
    const int count = 10;
    std::vector<std::string> injected;
    for (int i = 0; i < count; ++i) {
        injected.push_back("Card " + std::to_string(i));
        ASSERT_TRUE(sim.InjectEvent(Access(injected.back())));
    }
    ASSERT_TRUE(WaitForLog(50, kGivenUp, mark));
    ASSERT_TRUE(WaitFor([&] { return Connected(mark); }, 30s)) << ::testing::PrintToString(States(1, mark));
    injected.push_back("After");
    ASSERT_TRUE(sim.InjectEvent(Access(injected.back())));
    ASSERT_TRUE(WaitFor([&] {
        std::vector<std::string> holders = Holders(mark);
        return !holders.empty() && holders.back() == "After";
    }));
    // What arrived is what the cut reply did not carry: the last ones, in order, none twice.
    const std::vector<std::string> holders = Holders(mark);
    ASSERT_LE(holders.size(), injected.size());
    EXPECT_EQ(std::vector<std::string>(injected.end() - static_cast<std::ptrdiff_t>(holders.size()), injected.end()),
              holders);
    EXPECT_EQ(1u, CountLogs(50, kGivenUp, mark));
    EXPECT_EQ(1u, CountLogs(50, "cannot be read: the transfer failed", mark));
    EXPECT_EQ(0u, Count("/TessaroService/Login")) << "resumed";
}

TEST_F(BlipTest, AServerThatLostItsSessionsGetsOneNewLoginAndTheLineOfWhatMayBeMissing) {
    SSimOptions options = Site();
    ASSERT_NO_FATAL_FAILURE(Connect(options));
    const int port = sim.HttpPort();
    const size_t mark = Mark();
    ASSERT_EQ(0, sim.Stop());  // the server goes away: the next poll fails
    ASSERT_TRUE(WaitForState(1, 1, mark));
    options.extraArgs = {"--http-port", std::to_string(port)};
    ASSERT_TRUE(sim.Start(options)) << sim.Error();  // back, without the sessions it had
    ASSERT_TRUE(WaitFor([&] { return Connected(mark); }, 30s)) << ::testing::PrintToString(States(1, mark));
    EXPECT_EQ(1u, Count("/TessaroService/Login")) << "one login, at the first attempt the server answers";
    EXPECT_EQ(1u, CountLogs(50, "queued for its old session at the server may be missing between ", mark));
    EXPECT_EQ(0u, CountLogs(50, "is no longer known to the service", mark));
    EXPECT_EQ(1, sim.SessionCount());
}

TEST_F(BlipTest, AGatewaysErrorIsTheLossOfTheServerAndAnActionSaysItsStatus) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int relay = HostId(1, kRelay, "20");
    ASSERT_TRUE(sim.SetFault("TessaroService/ActivateRelay", "status", {{"status", "502"}}));
    size_t mark = Mark();
    Act(ActionDocument(1, "ID=\"op1\" Username=\"admin\" Password=\"secret\"", InputAction(relay, kActivate)));
    ASSERT_TRUE(WaitForLog(50, "error performing access control action: Connection error - HTTP status 502", mark));
    EXPECT_FALSE(HasLog(50, "Invalid data format", mark));
    ASSERT_TRUE(WaitFor([&] {
        for (const SRecordedMessage& m : Messages())
            if (m.text.find("<Input ID=\"" + std::to_string(relay) + "\" Error=\"-3\"/>") != std::string::npos)
                return true;
        return false;
    }));
    // The events request through the gateway: the host sees the loss at the next poll.
    mark = Mark();
    ASSERT_TRUE(sim.SetFault(kEvents, "status", {{"status", "502"}}));
    ASSERT_TRUE(WaitForState(1, 1, mark));
    EXPECT_TRUE(WaitForLog(50, "cannot be read: the transfer failed - HTTP status 502", mark));
    ASSERT_TRUE(sim.ClearFaults());
    ASSERT_TRUE(WaitFor([&] { return Connected(mark); }, 30s)) << ::testing::PrintToString(States(1, mark));
    EXPECT_EQ(1u, Count("/TessaroService/Login")) << "resumed: the login of the start only";
}

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
