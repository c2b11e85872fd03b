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
#include "support/LoopbackPort.h"
#include "tests/service/CurlKit.h"

namespace qv {
namespace {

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
    TlsServer(const std::string& cert, const std::string& key) : m_port(test::UnusedLoopbackPort()) {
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

class CurlHttpTlsTest : public test::WithTestCertificates<::testing::Test> {
protected:
    // One GET of the path, pumped until its handler ran.
    static test::SDelivery FetchWith(CCurlHttp& http, const std::string& path = "TessaroService/Info") {
        SHttpRequest request;
        request.path = path;
        return test::SendAndPump(http, request);
    }
    static test::SDelivery Fetch(const std::string& host, const std::string& port) {
        SHttpOptions options;
        options.connectTimeoutMs = 3000;
        options.totalTimeoutMs = 5000;
        CCurlHttp http(host, port, options);
        return FetchWith(http);
    }
    static TlsServer Serve(const std::string& certificate) { return TlsServer(Certificate(certificate), Key(certificate)); }
};

TEST_F(CurlHttpTlsTest, VerifiesAgainstTheConfiguredBundle) {
    TlsServer server = Serve("server");
    TrustTestCa();
    test::SDelivery got = Fetch("https://127.0.0.1", server.Port());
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
        {"untrusted issuer", "server", false},
        {"empty bundle variable keeps the system store", "server", false},
        {"wrong host name", "wronghost", true},
    };
    for (const auto& c : cases) {
        TlsServer server = Serve(c.cert);
        if (c.trustTestCa)
            TrustTestCa();
        else if (std::string(c.name).find("empty") != std::string::npos)
            setenv(kCaBundleVariable, "", 1);
        else
            unsetenv(kCaBundleVariable);
        test::SDelivery got = Fetch("https://127.0.0.1", server.Port());
        EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, got.result) << c.name;
        EXPECT_STREQ(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION), TransferErrorText(got.result)) << c.name;
        EXPECT_FALSE(got.detail.empty()) << c.name;
        EXPECT_TRUE(got.body.empty()) << c.name;
    }
}

}  // namespace
}  // namespace qv
