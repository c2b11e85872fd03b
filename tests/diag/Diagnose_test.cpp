// The harness's diagnostic mode against the service simulator: a good login, a wrong
// password, an untrusted certificate and a port where nothing listens. Each case runs the
// harness program in a temporary directory of its own (also its TMPDIR), with a sentinel
// "zudodivo.xml" beside it that must stay untouched, and checks the steps, the hint, that the
// password never shows, that the private directory is gone and that nothing was sent that
// changes the server.
#if defined(ZUDODIVO_HARNESS)

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CommandRun.h"
#include "support/SimProcess.h"

namespace qv {
namespace {

using test::RunCommand;
using test::SCommandRun;
using test::ShellQuote;
using test::SimProcess;
using test::SSimOptions;

const char* const kSentinel = "<Orlin Delta=\"0\"><!-- the site's own configuration --></Orlin>\n";

// A loopback port with nothing listening on it (bound, read and released).
int ClosedPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

class Diagnose : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zudodivo-diag-certs-XXXXXX";
        if (!mkdtemp(pattern)) return;
        s_certs = pattern;
        if (system(("sh " + ShellQuote(ZUDODIVO_CERT_SCRIPT) + " " + ShellQuote(s_certs) + " >/dev/null 2>&1").c_str()) != 0)
            s_certs.clear();
    }
    static void TearDownTestSuite() {
        if (!s_certs.empty()) RunCommand("rm -rf " + ShellQuote(s_certs));
    }

    void SetUp() override {
        char pattern[] = "/tmp/zudodivo-diag-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        std::ofstream(m_dir + "/zudodivo.xml") << kSentinel;
    }
    void TearDown() override {
        m_sim.Stop();
        RunCommand("rm -rf " + ShellQuote(m_dir));
    }

    void StartSim(bool selfSigned) {
        SSimOptions options;
        options.siteFile = SimProcess::SitePath("test.site");
        options.maxSeconds = 60;
        if (selfSigned) {
            ASSERT_FALSE(s_certs.empty()) << "no test certificates";
            options.https = true;
            options.certFile = s_certs + "/selfsigned.pem";
            options.keyFile = s_certs + "/selfsigned.key";
        }
        ASSERT_TRUE(m_sim.Start(options)) << m_sim.Error();
    }

    SCommandRun RunDiagnosis(const std::string& server, int port, const std::string& user, const std::string& password,
                         const std::string& extraEnvironment = "") {
        std::ofstream(m_dir + "/password") << password << "\n";
        return RunCommand("cd " + ShellQuote(m_dir) + " && TMPDIR=" + ShellQuote(m_dir) + " " + extraEnvironment + " " +
                          ShellQuote(ZUDODIVO_HARNESS) + " --library " + ShellQuote(ZUDODIVO_LIBRARY) +
                          " --diagnose --server " + ShellQuote(server) + " --port " + std::to_string(port) +
                          " --user " + ShellQuote(user) + " --password-file password --timeout 20 --settle 5"
                          " --color never");
    }

    // What every run must leave behind: the sentinel as it was, no private directory.
    void ExpectNothingLeft(const SCommandRun& run, const std::string& password) {
        EXPECT_EQ(ReadFile(m_dir + "/zudodivo.xml"), kSentinel);
        std::vector<std::string> entries = Entries(m_dir);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, (std::vector<std::string>{"password", "zudodivo.xml"}));
        EXPECT_EQ(run.output.find(password), std::string::npos) << run.output;
    }

    static std::string s_certs;
    std::string m_dir;
    SimProcess m_sim;
};

std::string Diagnose::s_certs;

TEST_F(Diagnose, GoodLoginListsComponentsWithStatesAndChangesNothing) {
    StartSim(false);
    SCommandRun run = RunDiagnosis("127.0.0.1", m_sim.HttpPort(), "admin", "secret");
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* line : {"[ ok ] reach the server at 127.0.0.1:", "identified itself as \"Test Site\", version 7.2.1",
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

TEST_F(Diagnose, FailuresNameTheStepTheStatusAndAHint) {
    struct Case {
        const char* name;
        bool https;
        std::string server, user, password;
        bool closedPort;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    } cases[] = {
        {"wrong password", false, "127.0.0.1", "admin", "not-the-password", false,
         {"[ ok ] reach the server at 127.0.0.1:", "[FAIL] log in as admin: Invalid username and/or password (-4)",
          "plug-in: Login failed on device 127.0.0.1", "hint: the server refused the user name or the password"},
         {"read the component list", "components:"}},
        {"untrusted certificate", true, "https://127.0.0.1", "admin", "secret", false,
         {"[FAIL] reach the server at https://127.0.0.1:", "Connection error (-3)",
          "plug-in: failed to connect to device :", "hint: the server's certificate is not trusted",
          "ZUDODIVO_CA_BUNDLE"},
         {"log in as admin:", "components:"}},
        {"unreachable port", false, "127.0.0.1", "admin", "secret", true,
         {"[FAIL] reach the server at 127.0.0.1:", "Connection error (-3)",
          "plug-in: failed to connect to device :Couldn't connect to server", "hint: nothing answers at 127.0.0.1:"},
         {"log in as admin:", "using default config"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim.Stop();
        if (!c.closedPort) StartSim(c.https);
        int port = c.closedPort ? ClosedPort() : c.https ? m_sim.HttpsPort() : m_sim.HttpPort();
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
    StartSim(true);
    SCommandRun run = RunDiagnosis("https://127.0.0.1", m_sim.HttpsPort(), "admin", "secret",
                                   "ZUDODIVO_CA_BUNDLE=" + ShellQuote(m_dir + "/no-such-ca.pem"));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("hint: the trust store cannot be read"), std::string::npos) << run.output;
    ExpectNothingLeft(run, "secret");
}

// With the certificate's CA in the trust store the same HTTPS server is reached and logged in.
TEST_F(Diagnose, TrustedCertificateThroughTheCaBundleConnects) {
    ASSERT_FALSE(s_certs.empty());
    SSimOptions options;
    options.siteFile = SimProcess::SitePath("test.site");
    options.https = true;
    options.certFile = s_certs + "/server.pem";
    options.keyFile = s_certs + "/server.key";
    ASSERT_TRUE(m_sim.Start(options)) << m_sim.Error();
    SCommandRun run = RunDiagnosis("https://127.0.0.1", m_sim.HttpsPort(), "admin", "secret",
                               "ZUDODIVO_CA_BUNDLE=" + ShellQuote(s_certs + "/ca.pem"));
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("[ ok ] log in as admin: Connection Successful (3)"), std::string::npos) << run.output;
    ExpectNothingLeft(run, "secret");
}

TEST_F(Diagnose, UsageErrorsFailBeforeAnyConnection) {
    struct Case {
        const char* arguments;
        const char* message;
    } cases[] = {
        {" --diagnose --user admin", "--diagnose needs --server ADDRESS and --user NAME"},
        {" --diagnose --server 127.0.0.1 --user admin --password pw", "--password is not accepted"},
        {" --diagnose --server 127.0.0.1 --user admin --workdir x", "--diagnose takes no documents"},
        {" --server 127.0.0.1", "belong to --diagnose"},
        {" --diagnose --server 127.0.0.1 --user admin --password-file missing-file", "cannot read password file"},
    };
    for (const Case& c : cases) {
        SCommandRun run = RunCommand("cd " + ShellQuote(m_dir) + " && " + ShellQuote(ZUDODIVO_HARNESS) + " --library " +
                                     ShellQuote(ZUDODIVO_LIBRARY) + c.arguments + " </dev/null");
        EXPECT_EQ(run.status, 2) << c.arguments << ": " << run.output;
        EXPECT_NE(run.output.find(c.message), std::string::npos) << c.arguments << ": " << run.output;
    }
}

}  // namespace
}  // namespace qv

#endif  // ZUDODIVO_HARNESS
