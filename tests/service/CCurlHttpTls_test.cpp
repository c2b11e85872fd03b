// HTTPS verification against a local TLS server (openssl s_server on 127.0.0.1) with a
// throwaway CA made for the test: a trusted certificate connects, an untrusted one and a
// wrong host name are refused with the error recorded.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "service/CCurlHttp.h"
#include "support/TaskRun.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace {

int FreePort() {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

bool Accepts(int port) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return ok;
}

// One openssl s_server for a certificate; ends after a few connections, a minute, or when
// destroyed, whichever comes first.
class TlsServer {
public:
    TlsServer(const std::string& cert, const std::string& key) : m_port(FreePort()) {
        m_pid = fork();
        if (m_pid == 0) {
            std::string accept = "127.0.0.1:" + std::to_string(m_port);
            freopen("/dev/null", "w", stdout);
            freopen("/dev/null", "w", stderr);
            execlp("timeout", "timeout", "60", "openssl", "s_server", "-quiet", "-www", "-naccept", "8", "-accept",
                   accept.c_str(), "-cert", cert.c_str(), "-key", key.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!Accepts(m_port) && std::chrono::steady_clock::now() < end) usleep(10000);  // waiting for the listener
    }
    ~TlsServer() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    std::string Port() const { return std::to_string(m_port); }

private:
    int m_port;
    pid_t m_pid = -1;
};

class CurlHttpTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        ASSERT_NO_FATAL_FAILURE(s_certsDir.Make("zd_tls"));
        s_dir = s_certsDir.Path();
        const std::string d = s_dir;
        const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        std::string script =
            "cd " + d + " && printf 'subjectAltName=IP:127.0.0.1\\n' > good.ext && "
            "printf 'subjectAltName=DNS:wrong.example\\n' > wrong.ext && "
            "openssl req -x509" + key + " -keyout ca.key -out ca.pem -subj /CN=ZudodivoTestCA -days 2 && "
            "openssl req" + key + " -keyout good.key -out good.csr -subj /CN=127.0.0.1 && "
            "openssl x509 -req -in good.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out good.pem -days 2 -extfile good.ext && "
            "openssl req" + key + " -keyout wrong.key -out wrong.csr -subj /CN=wrong.example && "
            "openssl x509 -req -in wrong.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out wrong.pem -days 2 -extfile wrong.ext";
        s_ready = system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    static void TearDownTestSuite() {
        s_certsDir.Leave();
        curl_global_cleanup();
    }
    void SetUp() override {
        ASSERT_TRUE(s_ready) << "test certificates could not be made";
        const char* old = getenv(kCaBundleVariable);
        m_hadBundle = old != nullptr;
        if (old) m_oldBundle = old;
    }
    void TearDown() override {
        if (m_hadBundle)
            setenv(kCaBundleVariable, m_oldBundle.c_str(), 1);
        else
            unsetenv(kCaBundleVariable);
    }
    // One GET of the info path, pumped until its handler ran: the transfer result, with the
    // body and libcurl's detailed text of the transfer; -1 when no handler ran.
    struct SFetched {
        int result = -1;
        std::string body;
        std::string detail;
    };
    static SFetched FetchWith(CCurlHttp& http, const std::string& path = "TessaroService/Info") {
        SFetched out;
        bool done = false;
        SHttpRequest request;
        request.path = path;
        EXPECT_TRUE(http.Send(request, [&](const std::string& body, const std::string&, int result) {
            done = true;
            out.result = result;
            out.body = body;
            out.detail = http.GetLastErrorDetail();
        }));
        EXPECT_TRUE(test::PumpUntil(http, [&] { return done; }));
        return out;
    }
    static SFetched Fetch(const std::string& host, const std::string& port) {
        SHttpOptions options;
        options.connectTimeoutMs = 3000;
        options.totalTimeoutMs = 5000;
        CCurlHttp http(host, port, options);
        return FetchWith(http);
    }
    static std::string s_dir;
    inline static test::TempWorkDir s_certsDir;
    static bool s_ready;
    bool m_hadBundle = false;
    std::string m_oldBundle;
};

std::string CurlHttpTlsTest::s_dir;
bool CurlHttpTlsTest::s_ready = false;

TEST_F(CurlHttpTlsTest, VerifiesAgainstTheConfiguredBundle) {
    TlsServer server(s_dir + "/good.pem", s_dir + "/good.key");
    setenv(kCaBundleVariable, (s_dir + "/ca.pem").c_str(), 1);
    SFetched got = Fetch("https://127.0.0.1", server.Port());
    EXPECT_EQ(CURLE_OK, got.result) << got.detail;
    EXPECT_FALSE(got.body.empty());
    // A bare address switched to https by the device uses the same verification.
    CCurlHttp bare("127.0.0.1", server.Port());
    bare.SetSecure(true);
    got = FetchWith(bare, "x");
    EXPECT_EQ(CURLE_OK, got.result) << got.detail;
}

TEST_F(CurlHttpTlsTest, RefusesUntrustedAndWrongNameCertificates) {
    struct SCase {
        const char* name;
        const char* cert;
        bool trustTestCa;
    } cases[] = {
        {"untrusted issuer", "good", false},
        {"empty bundle variable keeps the system store", "good", false},
        {"wrong host name", "wrong", true},
    };
    for (const auto& c : cases) {
        TlsServer server(s_dir + "/" + c.cert + ".pem", s_dir + "/" + c.cert + ".key");
        if (c.trustTestCa)
            setenv(kCaBundleVariable, (s_dir + "/ca.pem").c_str(), 1);
        else if (std::string(c.name).find("empty") != std::string::npos)
            setenv(kCaBundleVariable, "", 1);
        else
            unsetenv(kCaBundleVariable);
        SFetched got = Fetch("https://127.0.0.1", server.Port());
        EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, got.result) << c.name;
        EXPECT_STREQ(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION), TransferErrorText(got.result)) << c.name;
        EXPECT_FALSE(got.detail.empty()) << c.name;
        EXPECT_TRUE(got.body.empty()) << c.name;
    }
}

}  // namespace
}  // namespace qv
