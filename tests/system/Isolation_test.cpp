// No server can hold another device: device B's server answers one request only after the
// plug-in's time-out, at each step where a request can stall, while device A's door events
// go on reaching the host. Each case checks, by the order in which the host received them,
// that all of A's events came before B's stalled request ended (the plug-in gives up on it
// after 10 s), that A never left state 3 and that A's server saw one login.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <algorithm>
#include <functional>
#include <string>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const int kA = 1;
const int kB = 2;
const char* const kStallMs = "11000";  // past the plug-in's 10 s limit of every request
const size_t kNone = static_cast<size_t>(-1);

typedef std::vector<SRecordedMessage> Record;

class IsolationTest;

// One request of B that stalls: what makes B send it once B is connected (nothing when B's
// own connect sends it), and the index of the first message that shows it has ended.
struct SStallCase {
    const char* name;
    const char* prefix;
    bool beforeConnect;
    std::function<void(IsolationTest&)> trigger;
    std::function<size_t(const Record&, size_t from)> ended;
};

std::ostream& operator<<(std::ostream& out, const SStallCase& c) { return out << c.name; }

class IsolationTest : public SystemTest, public ::testing::WithParamInterface<SStallCase> {
public:
    // Index of the n-th status item of B (from index from on) whose "Connected" passes test.
    static size_t BStateIndex(const Record& messages, size_t from, const std::function<bool(int)>& test, int n = 1) {
        for (const SStatusItem& item : StatusItems(messages, from))
            if (item.number == kB && item.hasConnected && test(item.connected) && --n == 0) return item.index;
        return kNone;
    }

    static size_t LogIndex(const Record& messages, size_t from, const std::string& text) {
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].IsLog() && messages[i].level == 50 && messages[i].text.find(text) != std::string::npos) return i;
        return kNone;
    }


    void ActOnB(int action) {
        Act(ActionDocument(kB, "ID=\"op1\" Username=\"guard\" Password=\"guard pass\"",
                           InputAction(HostId(kB, kDoor, "10"), action)));
    }
    void RenameBsDoor() {
        std::ostringstream devices;
        devices << "<Device Number=\"" << kB << "\"><Input ID=\"" << HostId(kB, kDoor, "10")
                << "\" Name=\"Renamed front\"/></Device>";
        Configure(ConfigDocument(devices.str(), 2, 1));
    }
    SimProcess a, b;
};

const SStallCase kCases[] = {
    {"Login", "TessaroService/Login", true, nullptr,
     [](const Record& m, size_t from) {
         // the state that follows "Authenticating"
         size_t authenticating = IsolationTest::BStateIndex(m, from, [](int s) { return s == 4; });
         if (authenticating == kNone) return kNone;
         return IsolationTest::BStateIndex(m, authenticating + 1, [](int s) { return s != 4; });
     }},
    {"InputList", "TessaroService/Inputs", true, nullptr,
     [](const Record& m, size_t from) { return IsolationTest::BStateIndex(m, from, [](int s) { return s == 3; }, 2); }},
    {"DoorRecord", "TessaroService/Doors/", true, nullptr,
     [](const Record& m, size_t from) { return IsolationTest::BStateIndex(m, from, [](int s) { return s == 3; }, 2); }},
    {"DoorFeatures", "TessaroService/DoorsFeatures", true, nullptr,
     [](const Record& m, size_t from) { return IsolationTest::BStateIndex(m, from, [](int s) { return s == 3; }, 2); }},
    {"ActionAfterOperatorLogin", "TessaroService/UnlockDoor", false, [](IsolationTest& t) { t.ActOnB(4); },
     [](const Record& m, size_t from) { return IsolationTest::LogIndex(m, from, "error performing access control action"); }},
    {"OperatorLogin", "TessaroService/Login", false, [](IsolationTest& t) { t.ActOnB(4); },
     [](const Record& m, size_t from) { return IsolationTest::LogIndex(m, from, "Failed to login as operator guard"); }},
    {"RenamePut", "TessaroService/Doors/10", false, [](IsolationTest& t) { t.RenameBsDoor(); },
     [](const Record& m, size_t from) { return IsolationTest::LogIndex(m, from, "Rename of 10 to 'Renamed front' failed"); }},
    {"Rediscovery", "TessaroService/Inputs", false, [](IsolationTest& t) { ASSERT_TRUE(t.b.ConfigChange(408)); },
     [](const Record& m, size_t from) { return IsolationTest::LogIndex(m, from, "Error getting the input list of device"); }},
};

TEST_P(IsolationTest, HealthyDeviceKeepsItsEventsWhileAnotherServerStalls) {
    const SStallCase& c = GetParam();
    ASSERT_TRUE(a.Start(Site())) << a.Error();
    ASSERT_TRUE(b.Start(Site())) << b.Error();
    if (c.beforeConnect) {
        ASSERT_TRUE(b.SetFault(c.prefix, "delay", {{"ms", kStallMs}, {"count", "1"}}));
    }
    SDeviceSpec one, two;
    one.number = kA;
    one.port = a.HttpPort();
    two.number = kB;
    two.port = b.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(one) + DeviceElement(two)));
    ASSERT_TRUE(WaitForState(kA, 3)) << ::testing::PrintToString(States(kA));
    ASSERT_TRUE(WaitFor([&] { return HostId(kA, kDoor, "10") > 0; }));
    const int doorA = HostId(kA, kDoor, "10");

    const std::string stalled = std::string("/") + c.prefix;
    size_t stallMark = 0;
    size_t before = 0;
    if (!c.beforeConnect) {
        ASSERT_TRUE(WaitFor([&] { return IsolationTest::BStateIndex(Messages(), 0, [](int s) { return s == 3; }, 2) != kNone; }))
            << ::testing::PrintToString(States(kB));
        ASSERT_TRUE(WaitFor([&] { return HostId(kB, kDoor, "10") > 0; }));
        before = Requests(b, stalled).size();
        ASSERT_TRUE(b.SetFault(c.prefix, "delay", {{"ms", kStallMs}, {"count", "1"}}));
        stallMark = Mark();
        c.trigger(*this);
    }
    // B's request is at its server, which holds it.
    ASSERT_GE(b.WaitForRequests(stalled, before + 1, 15000).size(), before + 1);

    // A's door events, one after the other, each reaching the host.
    size_t lastArrival = 0;
    const char* const openStates[] = {"OPEN", "CLOSE", "OPEN"};
    const uint64_t bits[] = {0x400, 0x1000, 0x400};
    for (size_t i = 0; i < 3; ++i) {
        size_t mark = Mark();
        ASSERT_TRUE(a.InjectEvent({{"UNIQUEID", "10"}, {"OPENSTATE", openStates[i]}}));
        ASSERT_TRUE(WaitForBits(kA, doorA, bits[i], mark)) << "event " << i << " of device A";
        for (const SStatusItem& item : StatusItems(Messages(), mark))
            if (item.number == kA && !item.hasConnected) lastArrival = std::max(lastArrival, item.index);
    }

    // B's request then ends (the plug-in gives up on it), after all of A's events.
    ASSERT_TRUE(WaitFor([&] { return c.ended(Messages(), stallMark) != kNone; }, 20s)) << "the stall never ended";
    const size_t end = c.ended(Messages(), stallMark);
    EXPECT_LT(lastArrival, end) << "B's stall ended with: " << Messages()[end].text;

    std::vector<int> statesA = States(kA);
    auto connected = std::find(statesA.begin(), statesA.end(), 3);
    ASSERT_NE(connected, statesA.end());
    EXPECT_TRUE(std::all_of(connected, statesA.end(), [](int s) { return s == 3; }))
        << ::testing::PrintToString(statesA);
    EXPECT_EQ(1u, Requests(a, "/TessaroService/Login").size());
}

INSTANTIATE_TEST_SUITE_P(StalledRequestOfB, IsolationTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SStallCase>& info) { return info.param.name; });

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
