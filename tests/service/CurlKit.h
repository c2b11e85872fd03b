// Helpers of the libcurl client's tests: libcurl's global state for a suite, the test
// certificates with the trust-store variable put back after each test, what one handler call
// was given, and one request sent and pumped until its handler ran. Thread: the test's.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "service/CCurlHttp.h"
#include "support/SimProcess.h"
#include "support/TaskRun.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace test {

// The result of a delivery whose handler never ran.
const int kNotDelivered = -100;

// What one handler call was given, and the client's detailed error text and HTTP status
// while it ran.
struct SDelivery {
    std::string body;
    std::string context;
    int result = kNotDelivered;
    std::string detail;
    int httpStatus = 0;
    bool delivered = false;  // GetLastRequestDelivered while it ran
};

// A handler that appends each call to out, with the client's detailed text and HTTP status
// when http is given.
inline AsyncHandler Into(std::vector<SDelivery>& out, CCurlHttp* http = nullptr) {
    return [&out, http](const std::string& body, const std::string& context, int result) {
        out.push_back(SDelivery{body, context, result, http ? http->GetLastErrorDetail() : std::string(),
                                http ? http->GetLastHttpStatus() : 0, http && http->GetLastRequestDelivered()});
    };
}

// Sends one request and pumps the client until its handler ran: what the handler was given,
// or a delivery with kNotDelivered when it never ran. The handler must not run inside Send.
inline SDelivery SendAndPump(CCurlHttp& http, const SHttpRequest& request,
                             std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    std::vector<SDelivery> got;
    EXPECT_TRUE(http.Send(request, Into(got, &http))) << request.path;
    EXPECT_TRUE(got.empty()) << "handler ran inside Send: " << request.path;
    if (!PumpUntil(http, [&] { return !got.empty(); }, deadline)) return SDelivery();
    EXPECT_EQ(1u, got.size()) << request.path;
    return got[0];
}

// libcurl's global initialisation around the tests of a fixture's suite. Base is
// ::testing::Test or a ::testing::TestWithParam.
template <class Base>
class WithCurl : public Base {
public:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }
};

// The test certificates of scripts/make_test_certs.sh (a CA, "server" for 127.0.0.1 signed by
// it, "selfsigned", and "wronghost" signed by it for another name), made once for the suite in
// a directory of its own; each test finds ZUDODIVO_CA_BUNDLE as it was and leaves it so.
template <class Base>
class WithTestCertificates : public WithCurl<Base> {
public:
    static void SetUpTestSuite() {
        WithCurl<Base>::SetUpTestSuite();
        s_made = s_dir.Create("zudodivo-tls") && SimProcess::MakeTestCerts(s_dir.Path());
    }
    static void TearDownTestSuite() {
        s_dir.Leave();
        WithCurl<Base>::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        ASSERT_TRUE(s_made) << "test certificates could not be made";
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

    static std::string Certificate(const std::string& name) { return s_dir.Path() + "/" + name + ".pem"; }
    static std::string Key(const std::string& name) { return s_dir.Path() + "/" + name + ".key"; }
    static void TrustTestCa() { setenv(kCaBundleVariable, Certificate("ca").c_str(), 1); }

private:
    inline static TempWorkDir s_dir;
    inline static bool s_made = false;
    bool m_hadBundle = false;
    std::string m_oldBundle;
};

}  // namespace test
}  // namespace qv
