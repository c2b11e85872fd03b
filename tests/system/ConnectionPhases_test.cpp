// A device in one phase at a time, through the real plug-in and the simulator: an action
// document that comes while the device reconnects is refused at once and never carried out
// later; an action accepted before the service forgot the session goes out under the new one
// when the re-login is quick, and is given up with a line and its result when the re-login's
// reading is long; a login slower than the back-off's step connects at its first attempt.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <string>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const int kUnlock = 0x4, kActivate = 0x20;
const char* const kDeviceUser = "ID=\"op1\" Username=\"admin\" Password=\"secret\"";
const char* const kLostLine = "is no longer known to the service; logging in again";

class PhasesTest : public SimDeviceTest {
protected:
    // The index of the first message from index from on containing the text (SIZE_MAX: none).
    size_t IndexOf(const std::string& text, size_t from = 0) const {
        std::vector<SRecordedMessage> messages = Messages();
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].text.find(text) != std::string::npos) return i;
        return SIZE_MAX;
    }
    // The device reached state 3 twice (logged in, then its site read) from index from on.
    bool Reconnected(size_t from) const {
        std::vector<int> s = States(1, from);
        return std::count(s.begin(), s.end(), 3) >= 2;
    }
};

TEST_F(PhasesTest, AnActionWhileTheDeviceReconnectsIsRefusedAtOnceAndNeverCarriedOut) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int door = HostId(1, kDoor, "10");
    ASSERT_TRUE(sim.SetFault("TessaroService/Login", "delay", {{"ms", "3000"}}));  // the re-login takes a while
    const size_t mark = Mark();
    ASSERT_TRUE(sim.ExpireSessions());
    ASSERT_TRUE(WaitForLog(50, kLostLine, mark));
    ASSERT_TRUE(WaitForState(1, 1, mark));  // the host was told "Not Connected"
    const size_t fed = Mark();
    Act(ActionDocument(1, kDeviceUser, InputAction(door, kUnlock)));
    ASSERT_TRUE(WaitForLog(50, "Cannot perform output action on device in '", fed));
    ASSERT_TRUE(WaitFor([&] { return Reconnected(fed); }, 20s)) << ::testing::PrintToString(States(1, fed));
    // Some polls of the new connection later, the unlock has still not reached the service.
    const size_t polls = Count("/TessaroService/EventsAndStayAlive");
    ASSERT_TRUE(WaitFor([&] { return Count("/TessaroService/EventsAndStayAlive") >= polls + 3; }));
    EXPECT_EQ(0u, Count("/TessaroService/UnlockDoor"));
}

// Two actions of one document: the service answers the first that it does not know the
// session; the second waits for the new login.
struct SHeldCase {
    const char* name;
    int readingDelayMs;  // the re-login's list and record reads each take this long
    bool sent;           // the second action goes out under the new session
};

void PrintTo(const SHeldCase& c, std::ostream* os) { *os << c.name; }

class HeldActionTest : public PhasesTest, public ::testing::WithParamInterface<SHeldCase> {};

TEST_P(HeldActionTest, GoesOutUnderTheNewSessionOrIsGivenUpWithinItsLimit) {
    ASSERT_NO_FATAL_FAILURE(Connect());
    const int door = HostId(1, kDoor, "10"), relay = HostId(1, kRelay, "20");
    ASSERT_TRUE(sim.SetFault("TessaroService/UnlockDoor", "expired", {{"count", "1"}}));
    if (GetParam().readingDelayMs > 0) {
        const std::string ms = std::to_string(GetParam().readingDelayMs);
        ASSERT_TRUE(sim.SetFault("TessaroService/Inputs?", "delay", {{"ms", ms}, {"count", "1"}}));
        ASSERT_TRUE(sim.SetFault("TessaroService/InputsFeatures", "delay", {{"ms", ms}}));
    }
    const size_t mark = Mark();
    Act(ActionDocument(1, kDeviceUser, InputAction(door, kUnlock) + InputAction(relay, kActivate)));
    ASSERT_TRUE(WaitForLog(50, kLostLine, mark));
    ASSERT_TRUE(WaitFor([&] { return Reconnected(mark); }, 40s)) << ::testing::PrintToString(States(1, mark));
    ASSERT_TRUE(sim.ClearFaults());
    const size_t polls = Count("/TessaroService/EventsAndStayAlive");
    ASSERT_TRUE(WaitFor([&] { return Count("/TessaroService/EventsAndStayAlive") >= polls + 2; }));
    const std::string givenUp = "Action Activate on Relay " + std::to_string(relay) +
                                " (20) of device 1 (127.0.0.1:" + std::to_string(sim.HttpPort()) +
                                ") not sent: the device could not send it within 10 s of its document";
    if (GetParam().sent) {
        EXPECT_EQ(1u, Count("/TessaroService/ActivateRelay"));
        EXPECT_FALSE(HasLog(50, givenUp, mark));
        return;
    }
    EXPECT_EQ(0u, Count("/TessaroService/ActivateRelay")) << "given up, and never sent later";

    ASSERT_TRUE(HasLog(50, givenUp, mark));
    // It is given up while the re-login still reads the site, with the operator's result.
    const size_t line = IndexOf(givenUp, mark);
    EXPECT_LT(line, IndexOf("getting access control modules", mark));
    EXPECT_NE(SIZE_MAX, IndexOf("<Operator ID=\"op1\"><Input ID=\"" + std::to_string(relay) + "\" Error=\"-8\"/>", mark));
}

INSTANTIATE_TEST_SUITE_P(Relogins, HeldActionTest,
                         ::testing::Values(SHeldCase{"Quick", 0, true}, SHeldCase{"LongReading", 6000, false}),
                         [](const ::testing::TestParamInfo<SHeldCase>& info) { return info.param.name; });

// The service forgets the session and every login then answers late, but within the 10-s
// limit: the device connects at its first attempt whatever the back-off's step.
struct SSlowLoginCase {
    const char* name;
    int loginMs;
    int secondsPerConnect;
};

void PrintTo(const SSlowLoginCase& c, std::ostream* os) { *os << c.name; }

class SlowLoginTest : public PhasesTest, public ::testing::WithParamInterface<SSlowLoginCase> {};

TEST_P(SlowLoginTest, ConnectsAtTheFirstAttemptWithOneLogin) {
    ASSERT_NO_FATAL_FAILURE(Connect(Site(), GetParam().secondsPerConnect));
    ASSERT_TRUE(sim.SetFault("TessaroService/Login", "delay", {{"ms", std::to_string(GetParam().loginMs)}}));
    ASSERT_TRUE(sim.ClearRequestLog());
    const size_t mark = Mark();
    ASSERT_TRUE(sim.ExpireSessions());
    ASSERT_TRUE(WaitForLog(50, kLostLine, mark));
    ASSERT_TRUE(WaitFor([&] { return Reconnected(mark); }, 30s)) << ::testing::PrintToString(States(1, mark));
    // A while after: still the one login, no logout, no second loss.
    const size_t polls = Count("/TessaroService/EventsAndStayAlive");
    ASSERT_TRUE(WaitFor([&] { return Count("/TessaroService/EventsAndStayAlive") >= polls + 3; }));
    EXPECT_EQ(1u, Count("/TessaroService/Login"));
    EXPECT_EQ(0u, Count("/TessaroService/Logout")) << "the session the service forgot is not logged out";
    EXPECT_EQ(1u, CountLogs(50, kLostLine, mark));
    EXPECT_EQ((std::vector<int>{1, 2, 4, 3, 3}), States(1, mark));
}

INSTANTIATE_TEST_SUITE_P(Logins, SlowLoginTest,
                         ::testing::Values(SSlowLoginCase{"SevenSecondsStepFive", 7000, 5},
                                           SSlowLoginCase{"TwoAndAHalfSecondsStepThirty", 2500, 30}),
                         [](const ::testing::TestParamInfo<SSlowLoginCase>& info) { return info.param.name; });

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
