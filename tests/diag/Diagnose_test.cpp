// The harness's diagnostic mode against the service simulator: a good login, a wrong
// password, a self-signed certificate, a certificate for another host name, an integration
// the service does not license, a port where nothing listens, bad arguments, the JSON report,
// and that no password, session key or encrypted credential reaches the output. Each case
// runs the harness program in a temporary directory of its own (also its TMPDIR), with a
// sentinel "zudodivo.xml" beside it that must stay untouched, and checks the steps, the hint,
// that the password never shows, that the private directory is gone and that nothing was
// sent that changes the server.
#if defined(ZUDODIVO_HARNESS)

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HarnessRun.h"
#include "service/Credentials.h"
#include "service/IntegrationId.h"
#include "support/LoopbackPort.h"
#include "support/SimProcess.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace diag_test {
namespace {

using test::SimProcess;
using test::SSimOptions;

const char* const kSentinel = "<Orlin Delta=\"0\"><!-- the site's own configuration --></Orlin>\n";

class Diagnose : public HarnessRunTest {
protected:
    static void SetUpTestSuite() {
        if (!s_certsDir.Create("zudodivo-diag-certs")) return;
        s_certs = s_certsDir.Path();
        if (system(("sh " + ShellQuote(ZUDODIVO_CERT_SCRIPT) + " " + ShellQuote(s_certs) + " >/dev/null 2>&1").c_str()) != 0)
            s_certs.clear();
    }
    static void TearDownTestSuite() {
        s_certsDir.Leave();
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(HarnessRunTest::SetUp());
        std::ofstream(m_dir + "/zudodivo.xml") << kSentinel;
    }
    void TearDown() override {
        m_sim.Stop();
        HarnessRunTest::TearDown();
    }

    // certificate: "" for HTTP only, else the test certificate's name ("selfsigned", ...).
    void StartSim(const std::string& certificate = "", const std::string& siteText = "") {
        SSimOptions options;
        if (siteText.empty())
            options.siteFile = SimProcess::SitePath("test.site");
        else
            options.siteText = siteText;
        options.maxSeconds = 60;
        if (!certificate.empty()) {
            ASSERT_FALSE(s_certs.empty()) << "no test certificates";
            options.https = true;
            options.certFile = s_certs + "/" + certificate + ".pem";
            options.keyFile = s_certs + "/" + certificate + ".key";
        }
        ASSERT_TRUE(m_sim.Start(options)) << m_sim.Error();
    }

    SCommandRun RunDiagnosis(const std::string& server, int port, const std::string& user, const std::string& password,
                         const std::string& extraEnvironment = "", const std::string& extraArguments = "") {
        std::ofstream(m_dir + "/password") << password << "\n";
        return RunHarness(" --diagnose --server " + ShellQuote(server) + " --port " + std::to_string(port) +
                              " --user " + ShellQuote(user) + " --password-file password --timeout 20 --settle 5"
                              " --color never" + extraArguments,
                          extraEnvironment);
    }

    // What every run must leave behind: the sentinel as it was, no private directory (beside
    // the files the test put there itself).
    void ExpectNothingLeft(const SCommandRun& run, const std::string& password,
                           std::vector<std::string> ownFiles = {}) {
        EXPECT_EQ(ReadFile(m_dir + "/zudodivo.xml"), kSentinel);
        ownFiles.push_back("password");
        ownFiles.push_back("zudodivo.xml");
        std::sort(ownFiles.begin(), ownFiles.end());
        EXPECT_EQ(Entries(), ownFiles);
        EXPECT_EQ(run.output.find(password), std::string::npos) << run.output;
    }

    static std::string s_certs;
    inline static test::TempWorkDir s_certsDir;
    SimProcess m_sim;
};

std::string Diagnose::s_certs;

TEST_F(Diagnose, GoodLoginListsComponentsWithStatesAndChangesNothing) {
    StartSim();
    SCommandRun run = RunDiagnosis("127.0.0.1", m_sim.HttpPort(), "admin", "secret");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"[ ok ] reach the server at 127.0.0.1:", "identified itself as \"Test Site\", version 7.2.1",
                             "plug-in zudodivo 19.09.1.0, libcurl ", ", integration identifier ",
                             "[ ok ] log in as admin: Connection Successful (3)",
                             "[ ok ] read the component list: 13 components",
                             "Door \"Front door\" (#10), service id 10: INPUT NORMAL|LOCKED|DISARMED|READER ENABLED|"
                             "DOOR CLOSED|INPUT SUPERVISED",
                             "Relay \"Siren\" (#7), service id 21: ACTIVATED",
                             "Input \"Window zone\" (#5), service id 40: INPUT ALARMED|INPUT SUPERVISED"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    EXPECT_EQ(run.output.find("[FAIL]"), std::string::npos) << run.output;
    ExpectNothingLeft(run, "secret");
    std::vector<test::SSimLogEntry> requests = m_sim.RequestLog();
    EXPECT_FALSE(requests.empty());
    for (const test::SSimLogEntry& entry : requests) EXPECT_EQ(entry.method, "GET") << entry.target;  // no action, no rename
    EXPECT_EQ(m_sim.SessionCount(), 0) << "the diagnosis must log out";
}

// The JSON report carries what a support ticket needs, on one line of its own.
TEST_F(Diagnose, JsonReportCarriesVersionsServerStepsAndComponents) {
    StartSim();
    SCommandRun run = RunDiagnosis("127.0.0.1", m_sim.HttpPort(), "admin", "secret", "", " --json 2>/dev/null");
    EXPECT_EQ(run.status, 0) << run.output;
    ASSERT_FALSE(run.output.empty());
    EXPECT_EQ(run.output.front(), '{') << run.output;
    EXPECT_EQ(run.output.find('\n'), run.output.size() - 1) << "one line: " << run.output;
    for (const std::string& text :
         {std::string("\"date\":\"20"), std::string("\"plugin\":{\"library\":\"") + ZUDODIVO_LIBRARY + "\"",
          std::string("\"version\":\"19.09.1.0\",\"libcurl\":\""), std::string("\"tls\":\""),
          std::string("\"integrationId\":\"") + kIntegrationId + "\"",
          std::string("\"address\":\"127.0.0.1\",\"port\":\"") + std::to_string(m_sim.HttpPort()) + "\"",
          std::string("\"name\":\"Test Site\",\"version\":\"7.2.1\""),
          std::string("{\"name\":\"log in as admin\",\"result\":\"passed\",\"detail\":\"Connection Successful (3)\""),
          std::string("{\"name\":\"read the component list\",\"result\":\"passed\",\"detail\":\"13 components\""),
          std::string("\"kind\":\"Door\",\"name\":\"Front door\",\"serviceId\":\"10\",\"state\":"),
          std::string("\"kind\":\"Relay\",\"name\":\"Siren\",\"serviceId\":\"21\",\"state\":64,\"stateNames\":\"ACTIVATED\""),
          std::string("\"result\":\"passed\",\"exitStatus\":0}")})
        EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    EXPECT_EQ(run.output.find("[ ok ]"), std::string::npos) << "readable lines in the JSON output\n" << run.output;
    ExpectNothingLeft(run, "secret");
}

// No password, session key or encrypted credential in either report, also with every message
// printed (--verbose): the service hands out a session key the test knows, and the test
// encrypts the credentials as the plug-in does.
TEST_F(Diagnose, ReportsNeverShowPasswordSessionKeyOrEncryptedCredentials) {
    const std::string password = "Pass+word/1";
    const std::string sessionKey = "5e55104b3a7c4d2e9f0a1b2c3d4e5f60";
    StartSim("", "server name=\"Test Site\" version=\"7.2.1\"\nuser name=admin password=" + password +
                     "\ndoor id=10 name=\"Front door\"\n");
    // The login answers with the known key; the service does not know it, so the lists fail
    // and their lines reach the report too.
    ASSERT_TRUE(m_sim.SetFault("TessaroService/Login", "status",
                               {{"status", "200"},
                                {"body", test::LoginOk(sessionKey, "100")}}));
    std::vector<std::string> secrets = {password, sessionKey};
    for (const std::string& plain : {std::string("admin"), password}) {
        std::string encrypted;
        ASSERT_TRUE(EncryptString(plain, password, encrypted));
        secrets.push_back(encrypted);
        EscapeForQuery(encrypted);
        secrets.push_back(encrypted);
    }
    for (const char* arguments : {" --verbose", " --json --verbose"}) {
        SCOPED_TRACE(arguments);
        SCommandRun run = RunDiagnosis("127.0.0.1", m_sim.HttpPort(), "admin", password, "", arguments);
        EXPECT_EQ(run.status, 1) << run.output;
        EXPECT_NE(run.output.find("Operator 'admin' Login successful"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("getting access control modules"), std::string::npos) << run.output;
        for (const std::string& secret : secrets) EXPECT_EQ(run.output.find(secret), std::string::npos) << secret << "\n" << run.output;
        ExpectNothingLeft(run, password);
    }
    bool loggedIn = false;
    for (const test::SSimLogEntry& entry : m_sim.RequestLog())
        loggedIn = loggedIn || entry.target.find("/TessaroService/Login?") == 0;
    EXPECT_TRUE(loggedIn);
}

TEST_F(Diagnose, FailuresNameTheStepTheStatusAndAHint) {
    const std::string unlicensed = "server name=\"Test Site\" version=\"7.2.1\" "
                                   "integration=00000000-1111-2222-3333-444444444444\nuser name=admin password=secret\n";
    struct Case {
        const char* name;
        std::string certificate;  // "": HTTP
        std::string site;         // "": test.site
        std::string server, user, password;
        bool closedPort;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"wrong password", "", "", "127.0.0.1", "admin", "not-the-password", false,
         {"[ ok ] reach the server at 127.0.0.1:", "[FAIL] log in as admin: Invalid username and/or password (-4)",
          "plug-in: Login failed on device 127.0.0.1", "hint: the server refused the user name or the password"},
         {"read the component list", "components:", "not licensed"}},
        {"not licensed", "", unlicensed, "127.0.0.1", "admin", "secret", false,
         {"identified itself as \"Test Site\", version 7.2.1",
          "[FAIL] log in as admin: integration not licensed: the service refused this integration's identifier "
          "(status -4)",
          "plug-in: Operator 'admin' Login failed - VOREDERAVED_INVALID_LOGIN: the connected program is not licensed",
          "hint: the user name and the password were not the problem"},
         {"Invalid username and/or password", "read the component list"}},
        {"self-signed certificate", "selfsigned", "", "https://127.0.0.1", "admin", "secret", false,
         {"[FAIL] reach the server at https://127.0.0.1:", "Connection error (-3)",
          "plug-in: failed to connect to device :", "libcurl: SSL certificate problem: self-signed certificate",
          "hint: the server presents a self-signed certificate", "ZUDODIVO_CA_BUNDLE"},
         {"log in as admin:", "components:", "issued for another name"}},
        {"certificate for another host name", "wronghost", "", "https://127.0.0.1", "admin", "secret", false,
         {"[FAIL] reach the server at https://127.0.0.1:", "Connection error (-3)",
          "plug-in: failed to connect to device :", "libcurl: SSL: no alternative certificate subject name matches",
          "hint: the server's certificate was issued for another name than 127.0.0.1:"},
         {"log in as admin:", "self-signed"}},
        {"unreachable port", "", "", "127.0.0.1", "admin", "secret", true,
         {"[FAIL] reach the server at 127.0.0.1:", "Connection error (-3)",
          "plug-in: failed to connect to device :Couldn't connect to server", "libcurl: Failed to connect to 127.0.0.1 port",
          "hint: nothing answers at 127.0.0.1:"},
         {"log in as admin:", "using default config"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.Stop();
        if (!c.closedPort) StartSim(c.certificate, c.site);
        int port = c.closedPort ? test::UnusedLoopbackPort() : !c.certificate.empty() ? m_sim.HttpsPort() : m_sim.HttpPort();
        // A trust store that holds another CA: the self-signed certificate is not trusted.
        SCommandRun run = RunDiagnosis(c.server, port, c.user, c.password,
                                       "ZUDODIVO_CA_BUNDLE=" + ShellQuote(s_certs + "/ca.pem"));
        EXPECT_EQ(run.status, 1) << run.output;
        for (const std::string& text : c.expected) EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        for (const std::string& text : c.absent) EXPECT_EQ(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        ExpectNothingLeft(run, c.password);
    }
}

// A trust store that cannot be read is named as such, not as an untrusted server.
TEST_F(Diagnose, UnreadableTrustStoreIsNamed) {
    StartSim("selfsigned");
    SCommandRun run = RunDiagnosis("https://127.0.0.1", m_sim.HttpsPort(), "admin", "secret",
                                   "ZUDODIVO_CA_BUNDLE=" + ShellQuote(m_dir + "/no-such-ca.pem"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("hint: the trust store cannot be read"), std::string::npos) << run.output;
    ExpectNothingLeft(run, "secret");
}

// With the certificate's CA in the trust store the same HTTPS server is reached and logged in,
// also when the trust store is named relative to the directory the harness starts in.
TEST_F(Diagnose, TrustedCertificateThroughTheCaBundleConnects) {
    ASSERT_FALSE(s_certs.empty());
    StartSim("server");
    std::ofstream(m_dir + "/ca.pem") << ReadFile(s_certs + "/ca.pem");
    struct Case {
        const char* name;
        std::string bundle;
        std::string shown;  // the trust store line
    } cases[] = {
        {"absolute", s_certs + "/ca.pem", "trust store: " + s_certs + "/ca.pem from ZUDODIVO_CA_BUNDLE"},
        {"relative", "ca.pem", "trust store: " + m_dir + "/ca.pem from ZUDODIVO_CA_BUNDLE (given as ca.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCommandRun run = RunDiagnosis("https://127.0.0.1", m_sim.HttpsPort(), "admin", "secret",
                                       "ZUDODIVO_CA_BUNDLE=" + ShellQuote(c.bundle));
        EXPECT_EQ(run.status, 0) << run.output;
        EXPECT_NE(run.output.find(c.shown), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("[ ok ] log in as admin: Connection Successful (3)"), std::string::npos) << run.output;
        ExpectNothingLeft(run, "secret", {"ca.pem"});
    }
}

// Bad arguments are usage errors (exit 2) and nothing is contacted: the simulator that the
// address and the port name sees no request.
TEST_F(Diagnose, UsageErrorsFailBeforeAnyConnection) {
    StartSim();
    const std::string port = std::to_string(m_sim.HttpPort());
    const std::string portInAddress = " --diagnose --server 127.0.0.1:" + port + " --user admin --password-file password";
    std::ofstream(m_dir + "/password") << "secret\n";
    struct Case {
        std::string arguments;
        const char* message;
    } cases[] = {
        {portInAddress, "the port does not belong in the address: give it with --port"},
        {" --diagnose --server http://127.0.0.1:" + port + " --user admin --password-file password",
         "the port does not belong in the address"},
        {" --diagnose --server 127.0.0.1/TessaroService --port " + port + " --user admin --password-file password",
         "without a path"},
        {" --diagnose --server '127.0.0.1 x' --port " + port + " --user admin --password-file password",
         "letters, digits, dots, hyphens and underscores only"},
        {" --diagnose --server https:// --port " + port + " --user admin --password-file password",
         "no host name or address"},
        {" --diagnose --server 127.0.0.1 --port abc --user admin --password-file password",
         "--port abc: the port is a number from 1 to 65535"},
        {" --diagnose --server 127.0.0.1 --port 0 --user admin --password-file password", "from 1 to 65535"},
        {" --diagnose --server 127.0.0.1 --port 65536 --user admin --password-file password", "from 1 to 65535"},
        {" --diagnose --server 127.0.0.1 --port ' " + port + "' --user admin --password-file password",
         "from 1 to 65535"},
        {" --diagnose --user admin", "--diagnose needs --server ADDRESS and --user NAME"},
        {" --diagnose --server 127.0.0.1 --user admin --password pw", "--password is not accepted"},
        {" --diagnose --server 127.0.0.1 --user admin --workdir x", "--diagnose takes no documents"},
        {" --server 127.0.0.1", "belong to --diagnose"},
        {" --diagnose --server 127.0.0.1 --user admin --password-file missing-file", "cannot read password file"},
    };
    for (const Case& c : cases) {
        SCommandRun run = RunHarness(c.arguments + " </dev/null");
        EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
        EXPECT_EQ(run.output.find("something answers"), std::string::npos) << c.arguments << ": " << run.output;
    }
    EXPECT_TRUE(m_sim.RequestLog().empty()) << "a request reached the simulator";
    // An IPv6 address in brackets is an address (nothing listens there: a step fails, exit 1).
    SCommandRun ipv6 = RunDiagnosis("[::1]", test::UnusedLoopbackPort(), "admin", "secret");
    EXPECT_EQ(ipv6.status, 1) << ipv6.output;
}

}  // namespace
}  // namespace diag_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS
