// The plug-in against the service simulator over loopback: connecting over HTTP and HTTPS,
// the reconnect back-off after failures and recovery when the service returns, and refused
// logins that must not be retried.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const std::vector<int> kConnectSequence = {2, 4, 3, 3};

// The states from the first connection attempt on (a new device first reports its stop, 1).
std::vector<int> FromFirstAttempt(const std::vector<int>& states, size_t n) {
    auto first = std::find(states.begin(), states.end(), 2);
    std::vector<int> out(first, states.end());
    if (out.size() > n) out.resize(n);
    return out;
}

// Index of the first failure: a reported -3, or a stop (1) after the device was connected.
int FirstFailure(const std::vector<int>& states) {
    bool connected = false;
    for (size_t i = 0; i < states.size(); ++i) {
        if (states[i] == -3 || (connected && states[i] == 1)) return static_cast<int>(i);
        if (states[i] == 3) connected = true;
    }
    return -1;
}

struct SSchemeCase {
    const char* name;
    bool https;
};

void PrintTo(const SSchemeCase& c, std::ostream* os) { *os << c.name; }

class ConnectTest : public SystemTest, public ::testing::WithParamInterface<SSchemeCase> {};

TEST_P(ConnectTest, IdentifiesLogsInListsAndReportsStatesInOrder) {
    SSimOptions options = Site();
    SDeviceSpec device;
    if (GetParam().https) {
        std::string command = std::string("bash '") + ZUDODIVO_CERT_SCRIPT + "' '" + m_workDir.Path() + "/certs' >/dev/null 2>&1";
        ASSERT_EQ(0, system(command.c_str()));
        options.https = true;
        options.certFile = m_workDir.Path() + "/certs/server.pem";
        options.keyFile = m_workDir.Path() + "/certs/server.key";
        ASSERT_EQ(0, setenv("ZUDODIVO_CA_BUNDLE", (m_workDir.Path() + "/certs/ca.pem").c_str(), 1));
    }
    SimProcess sim;
    ASSERT_TRUE(sim.Start(options)) << sim.Error();
    device.address = GetParam().https ? "https://127.0.0.1" : "127.0.0.1";
    device.port = GetParam().https ? sim.HttpsPort() : sim.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(device)));

    // the variable is read on every transfer: it stays set while the plug-in runs
    struct SUnset {
        ~SUnset() { unsetenv("ZUDODIVO_CA_BUNDLE"); }
    } unset;
    ASSERT_TRUE(WaitFor([&] { return FromFirstAttempt(States(1), 4).size() >= 4; }))
        << ::testing::PrintToString(States(1));
    EXPECT_EQ(kConnectSequence, FromFirstAttempt(States(1), 4));
    EXPECT_EQ(1, States(1).front()) << "a new device starts stopped";

    // identity, login, the three lists (asked for together: they may arrive in any order),
    // then polling: all over the configured scheme
    ASSERT_FALSE(sim.WaitForRequests("/TessaroService/EventsAndStayAlive", 1, 10000).empty());
    std::vector<std::string> order;
    for (const SSimLogEntry& entry : sim.RequestLog()) {
        EXPECT_EQ(GetParam().https ? "https" : "http", entry.scheme) << entry.target;
        std::string path = entry.target.substr(0, entry.target.find('?'));
        if (path.find("Features/") != std::string::npos) continue;  // each new component reads its own
        if (order.empty() || order.back() != path) order.push_back(path);
    }
    ASSERT_GE(order.size(), 5u);
    EXPECT_EQ((std::vector<std::string>{"/TessaroService/ismac", "/TessaroService/Login"}),
              std::vector<std::string>(order.begin(), order.begin() + 2));
    std::vector<std::string> lists(order.begin() + 2, order.begin() + 5);
    std::sort(lists.begin(), lists.end());
    EXPECT_EQ((std::vector<std::string>{"/TessaroService/Doors", "/TessaroService/Inputs", "/TessaroService/Relays"}),
              lists);
    EXPECT_EQ(1u, Requests(sim, "/TessaroService/Login").size());
    EXPECT_EQ(5u, Requests(sim, "/TessaroService/InputsFeatures/").size()) << "one for each new input";
    EXPECT_TRUE(HasLog(25, "getting access control modules - No Error "));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ConnectTest,
                         ::testing::Values(SSchemeCase{"http", false}, SSchemeCase{"https", true}),
                         [](const ::testing::TestParamInfo<SSchemeCase>& info) { return info.param.name; });

// Failures that must lead to the reconnect back-off, and how the service comes back.
struct SBackoffCase {
    const char* name;
    // Makes the service fail; returns false when it could not.
    std::function<bool(SimProcess&, SSimOptions&)> breakIt;
    // Makes it work again.
    std::function<bool(SimProcess&, SSimOptions&)> mendIt;
    int retries;          // attempts awaited before the service is mended
    bool identityFails;   // no login can follow while broken
};

void PrintTo(const SBackoffCase& c, std::ostream* os) { *os << c.name; }

class BackoffTest : public SystemTest, public ::testing::WithParamInterface<SBackoffCase> {};

TEST_P(BackoffTest, FailureReconnectsWithGrowingPausesAndRecovers) {
    SSimOptions options = Site();
    SimProcess sim;
    ASSERT_TRUE(sim.Start(options)) << sim.Error();
    int port = sim.HttpPort();
    options.extraArgs = {"--http-port", std::to_string(port)};
    ASSERT_TRUE(GetParam().breakIt(sim, options));
    SDeviceSpec device;
    device.port = port;
    StartPlugin(ConfigDocument(DeviceElement(device), 2));

    ASSERT_TRUE(WaitFor([&] { return FirstFailure(States(1)) >= 0; }, 25s)) << ::testing::PrintToString(States(1));
    size_t failedAt = Mark();
    // the reconnect sequence stops the device (1) and tries again by itself
    ASSERT_TRUE(WaitFor([&] {
        std::vector<int> s = States(1, failedAt);
        return std::count(s.begin(), s.end(), 2) >= GetParam().retries;
    }, 20s)) << ::testing::PrintToString(States(1));
    std::vector<int> all = States(1);
    EXPECT_EQ(1, all.at(FirstFailure(all) + (all[FirstFailure(all)] == -3 ? 1 : 0)))
        << "the reconnect sequence starts with a stop: " << ::testing::PrintToString(all);
    std::vector<int> during = States(1, failedAt);
    if (GetParam().identityFails) {
        EXPECT_EQ(0, std::count(during.begin(), during.end(), 4)) << "no login while the identity fails";
    }

    // The pauses between the attempts (1, 2, 4 ... units up to the cap) are the worker's: the
    // Backoff tests of the plug-in object check them on its own timing, not on this clock.

    size_t mendedAt = Mark();
    ASSERT_TRUE(GetParam().mendIt(sim, options)) << sim.Error();
    ASSERT_TRUE(WaitFor([&] {
        std::vector<int> s = States(1, mendedAt);
        return std::find(s.begin(), s.end(), 3) != s.end();
    }, 25s)) << ::testing::PrintToString(States(1, mendedAt));
    ASSERT_FALSE(sim.WaitForRequests("/TessaroService/EventsAndStayAlive", 1, 10000).empty());
}

bool Clear(SimProcess& sim, SSimOptions&) { return sim.ClearFaults(); }

INSTANTIATE_TEST_SUITE_P(
    Failures, BackoffTest,
    ::testing::Values(
        SBackoffCase{"unreachable", [](SimProcess& sim, SSimOptions&) { return sim.Stop() == 0; },
                     [](SimProcess& sim, SSimOptions& options) { return sim.Start(options); }, 3, true},
        SBackoffCase{"identity_garbage",
                     [](SimProcess& sim, SSimOptions&) { return sim.SetFault("TessaroService/ismac", "garbage"); },
                     Clear, 3, true},
        SBackoffCase{"identity_dropped",
                     [](SimProcess& sim, SSimOptions&) { return sim.SetFault("TessaroService/ismac", "drop"); },
                     Clear, 3, true},
        // A stalled events request runs into the transport's time limit once.
        SBackoffCase{"events_stall",
                     [](SimProcess& sim, SSimOptions&) {
                         return sim.SetFault("TessaroService/EventsAndStayAlive", "delay",
                                             {{"ms", "12000"}, {"count", "1"}});
                     },
                     [](SimProcess&, SSimOptions&) { return true; }, 1, false}),
    [](const ::testing::TestParamInfo<SBackoffCase>& info) { return info.param.name; });

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
