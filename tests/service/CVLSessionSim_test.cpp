// Session login and logout against the service simulator over the real transport: the
// simulator decrypts the credentials, so a wrong cipher detail fails these tests. The login
// runs as a task pumped through the client; the logout goes out without being waited for.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "service/CCurlHttp.h"
#include "service/CVLSession.h"
#include "support/CapturingHost.h"
#include "support/SimProcess.h"
#include "support/TaskRun.h"

namespace qv {
namespace {

class SessionSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (access(test::SimProcess::BinaryPath().c_str(), X_OK) != 0) GTEST_SKIP() << "zudodivo-sim not built";
        curl_global_init(CURL_GLOBAL_DEFAULT);
        test::SSimOptions options;
        options.siteFile = test::SimProcess::SitePath("test.site");
        options.maxSeconds = 60;
        ASSERT_TRUE(sim.Start(options)) << sim.Error();
        http = std::make_shared<CCurlHttp>("127.0.0.1", std::to_string(sim.HttpPort()));
    }
    void TearDown() override { curl_global_cleanup(); }
    // Runs the session's login over the client; the status, or -100 when it never ended.
    int LogIn(CVLSession& session) {
        std::optional<int> status = test::RunTaskFor(session.Login(), *http);
        return status ? *status : -100;
    }
    test::ScopedHost host;
    test::SimProcess sim;
    std::shared_ptr<CCurlHttp> http;
};

TEST_F(SessionSimTest, LogsInAndOutWithEncryptedCredentials) {
    std::string key;
    {
        CVLSession session(http, "admin", "secret", true);
        ASSERT_EQ(0, LogIn(session)) << session.GetStatusText();
        EXPECT_EQ(0, session.GetStatus());
        key = session.GetSessionKey();
        EXPECT_FALSE(key.empty());
        EXPECT_EQ("17", session.GetOperatorId());
        EXPECT_EQ(1, sim.SessionCount());
    }
    // The logout is in flight; pumping the client carries it to the server.
    EXPECT_EQ(1u, http->InFlight());
    EXPECT_TRUE(test::PumpUntil(*http, [&] { return http->InFlight() == 0; }));
    EXPECT_EQ(1u, sim.WaitForRequests("/TessaroService/Logout", 1).size());
    EXPECT_EQ(0, sim.SessionCount());
    EXPECT_FALSE(host->AnyMessageContains(key));
}

TEST_F(SessionSimTest, MapsTheSimulatorsRefusals) {
    struct SCase {
        const char* user;
        const char* password;
        int status;
    } cases[] = {
        {"admin", "wrong", -4},
        {"nobody", "secret", -4},
        {"guard", "guard pass", 0},
    };
    for (const auto& c : cases) {
        CVLSession session(http, c.user, c.password, false);
        EXPECT_EQ(c.status, LogIn(session)) << c.user << ": " << session.GetStatusText();
    }
    EXPECT_TRUE(test::PumpUntil(*http, [&] { return http->InFlight() == 0; }));  // the guard's logout
    sim.Stop();
    CVLSession session(http, "admin", "secret", true);
    EXPECT_EQ(-3, LogIn(session));
    EXPECT_EQ(-3, session.GetStatus());
}

}  // namespace
}  // namespace qv
