// Faults of the service seen end to end: the real library through the harness loader, two
// simulators (one misbehaving, one healthy). The plug-in must keep serving the healthy device,
// never trust a bad certificate, and recover by itself once the fault is gone.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include "system/SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const char* const kEvents = "TessaroService/EventsAndStayAlive";

class TwoSitesTest : public SystemTest {
protected:
    // Starts both simulators and the plug-in with device 1 on the first, 2 on the second,
    // and waits until both are logged in and polling.
    void StartBoth() {
        ASSERT_TRUE(m_bad.Start(Site())) << m_bad.Error();
        ASSERT_TRUE(m_good.Start(Site())) << m_good.Error();
        SDeviceSpec one, two;
        one.port = m_bad.HttpPort();
        two.number = 2;
        two.port = m_good.HttpPort();
        StartPlugin(ConfigDocument(DeviceElement(one) + DeviceElement(two), 1));
        ASSERT_TRUE(WaitForState(1, 3)) << ::testing::PrintToString(States(1));
        ASSERT_TRUE(WaitForState(2, 3)) << ::testing::PrintToString(States(2));
        ASSERT_FALSE(m_bad.WaitForRequests(std::string("/") + kEvents, 1, 10000).empty());
    }

    // The healthy device is still polled: new requests reach its simulator.
    void ExpectHealthyServed() {
        ASSERT_TRUE(m_good.ClearRequestLog());
        EXPECT_GE(m_good.WaitForRequests(std::string("/") + kEvents, 2, 10000).size(), 2u)
            << "the healthy device stopped polling";
    }

    // After the faults are cleared device 1 is logged in and polling again.
    void ExpectRecovered() {
        ASSERT_TRUE(m_bad.ClearFaults());
        ASSERT_TRUE(m_bad.ClearRequestLog());
        EXPECT_GE(m_bad.WaitForRequests(std::string("/") + kEvents, 2, 20000).size(), 2u)
            << "the device did not come back";
        EXPECT_TRUE(WaitFor([&] { return !States(1).empty() && States(1).back() == 3; }, 20s))
            << ::testing::PrintToString(States(1));
        EXPECT_TRUE(m_session->LoopRunning());
    }

    SimProcess m_bad;
    SimProcess m_good;
};

struct SFaultCase {
    const char* name;
    const char* path;
    const char* kind;
    SimParams params;
};

void PrintTo(const SFaultCase& c, std::ostream* out) { *out << c.name; }

class ServerFaultTest : public TwoSitesTest, public ::testing::WithParamInterface<SFaultCase> {};

TEST_P(ServerFaultTest, OtherDeviceKeepsRunningAndFaultyOneRecovers) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const SFaultCase& c = GetParam();
    ASSERT_TRUE(m_bad.ClearRequestLog());
    ASSERT_TRUE(m_bad.SetFault(c.path, c.kind, c.params));
    // the fault is met at least twice (the reply and the retry after it)
    ASSERT_GE(m_bad.WaitForRequests(std::string("/") + c.path, 2, 30000).size(), 2u);
    ExpectHealthyServed();
    ExpectRecovered();
}

const SFaultCase kFaultCases[] = {
    {"DropMidReply", kEvents, "drop", {}},
    {"Http500", kEvents, "status", {{"status", "500"}}},
    {"Garbage", kEvents, "garbage", {{"bytes", "300"}}},
    {"TruncatedBody", kEvents, "truncate", {{"bytes", "5000"}}},
    {"OversizedBody", kEvents, "oversize", {{"bytes", "200000000"}}},
    {"StatesGarbage", "TessaroService/ComponentsStates", "garbage", {}},
    {"StallPastTimeout", kEvents, "delay", {{"ms", "11000"}, {"count", "2"}}},
    {"SessionRefused", kEvents, "expired", {}},
};

INSTANTIATE_TEST_SUITE_P(Faults, ServerFaultTest, ::testing::ValuesIn(kFaultCases),
                         [](const ::testing::TestParamInfo<SFaultCase>& info) { return std::string(info.param.name); });

TEST_F(TwoSitesTest, ExpiredSessionKeyLeadsToNewLogin) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    ASSERT_TRUE(m_bad.ClearRequestLog());
    ASSERT_TRUE(m_bad.ExpireSessions());
    EXPECT_FALSE(m_bad.WaitForRequests("/TessaroService/Login", 1, 20000).empty()) << "no new login";
    ExpectHealthyServed();
    ExpectRecovered();
}

TEST_F(TwoSitesTest, ServerRestartOnSamePortIsRejoined) {
    ASSERT_NO_FATAL_FAILURE(StartBoth());
    const int port = m_bad.HttpPort();
    ASSERT_EQ(0, m_bad.Stop());
    const size_t mark = Mark();
    EXPECT_TRUE(WaitFor([&] {
        std::vector<int> states = States(1, mark);
        return !states.empty() && states.back() != 3;
    }, 30s)) << "the lost server was not reported";
    ExpectHealthyServed();
    SSimOptions options = Site();
    options.extraArgs = {"--http-port", std::to_string(port)};
    ASSERT_TRUE(m_bad.Start(options)) << m_bad.Error();
    EXPECT_FALSE(m_bad.WaitForRequests("/TessaroService/Login", 1, 30000).empty());
    ExpectRecovered();
}

// A certificate the plug-in must refuse: never a login over it, the other device unharmed.
struct SCertCase {
    const char* name;
    const char* cert;  // file stem in the certificate directory
};

void PrintTo(const SCertCase& c, std::ostream* out) { *out << c.name; }

class BadCertificateTest : public SystemTest, public ::testing::WithParamInterface<SCertCase> {};

TEST_P(BadCertificateTest, IsRefusedAndOtherDeviceServed) {
    std::string command = std::string("bash '") + ZUDODIVO_CERT_SCRIPT + "' '" + m_workDir.Path() + "/certs' >/dev/null 2>&1";
    ASSERT_EQ(0, system(command.c_str()));
    ASSERT_EQ(0, setenv("ZUDODIVO_CA_BUNDLE", (m_workDir.Path() + "/certs/ca.pem").c_str(), 1));
    SSimOptions bad = Site();
    bad.https = true;
    bad.certFile = m_workDir.Path() + "/certs/" + GetParam().cert + ".pem";
    bad.keyFile = m_workDir.Path() + "/certs/" + GetParam().cert + ".key";
    SimProcess tls, good;
    ASSERT_TRUE(tls.Start(bad)) << tls.Error();
    ASSERT_TRUE(good.Start(Site())) << good.Error();
    SDeviceSpec one, two;
    one.address = "https://127.0.0.1";
    one.port = tls.HttpsPort();
    two.number = 2;
    two.port = good.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(one) + DeviceElement(two), 1));
    ASSERT_TRUE(WaitForState(2, 3));
    // several connection attempts pass (back-off of one second)
    ASSERT_TRUE(WaitFor([&] { return States(1).size() >= 4; }, 20s)) << ::testing::PrintToString(States(1));
    unsetenv("ZUDODIVO_CA_BUNDLE");
    for (int state : States(1)) EXPECT_NE(3, state);
    EXPECT_TRUE(tls.RequestLog().empty()) << "a request went over an untrusted connection";
    ASSERT_TRUE(good.ClearRequestLog());
    EXPECT_GE(good.WaitForRequests(std::string("/") + kEvents, 2, 10000).size(), 2u);
}

const SCertCase kCertCases[] = {{"UntrustedCa", "selfsigned"}, {"WrongHostName", "wronghost"}};
INSTANTIATE_TEST_SUITE_P(Tls, BadCertificateTest, ::testing::ValuesIn(kCertCases),
                         [](const ::testing::TestParamInfo<SCertCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
