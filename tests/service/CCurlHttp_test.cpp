// The libcurl client against a local plain-HTTP server: blocking requests, non-blocking
// requests completed by Poll, time-outs, size cap, refused schemes, URL building.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "service/CCurlHttp.h"
#include "tests/service/LoopbackServer.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

struct SCurlGlobal {
    SCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~SCurlGlobal() { curl_global_cleanup(); }
};

SHttpOptions Quick() {
    SHttpOptions options;
    options.connectTimeoutMs = 2000;
    options.totalTimeoutMs = 5000;
    options.pollWaitMs = 10;
    return options;
}

struct SDelivery {
    std::string body;
    std::string context;
    int result = -100;
};

class CurlHttpTest : public ::testing::Test {
protected:
    std::shared_ptr<CCurlHttp> Client(const SHttpOptions& options = Quick()) {
        return std::make_shared<CCurlHttp>("127.0.0.1", server.Port(), options);
    }
    // Polls until the condition holds or the deadline passes.
    static bool PollUntil(CCurlHttp& http, const std::function<bool()>& done, milliseconds deadline = milliseconds(5000)) {
        steady_clock::time_point end = steady_clock::now() + deadline;
        while (!done()) {
            if (steady_clock::now() > end) return false;
            http.Poll();
        }
        return true;
    }
    static AsyncHandler Into(std::vector<SDelivery>& out) {
        return [&out](const std::string& body, const std::string& context, int result) {
            out.push_back(SDelivery{body, context, result});
        };
    }
    SCurlGlobal curl;
    test::LoopbackServer server;
};

TEST(CurlHttpUrl, BuildsTheUrlFromHostPortAndPath) {
    struct SCase {
        const char* host;
        const char* port;
        bool secureBefore;
        const char* url;
        bool secureAfter;
    } cases[] = {
        {"10.1.2.3", "8080", false, "http://10.1.2.3:8080/TessaroService/x?a=1", false},
        {"10.1.2.3", "8080", true, "https://10.1.2.3:8080/TessaroService/x?a=1", true},
        {"https://srv", "443", false, "https://srv:443/TessaroService/x?a=1", true},
        {"http://srv", "80", true, "http://srv:80/TessaroService/x?a=1", false},
        {"xhttps://srv", "1", false, "xhttps://srv:1/TessaroService/x?a=1", false},
        {"srv", "", false, "http://srv:/TessaroService/x?a=1", false},
    };
    for (const auto& c : cases) {
        CCurlHttp http(c.host, c.port);
        EXPECT_EQ(0, http.GetLastError());
        http.SetSecure(c.secureBefore);
        EXPECT_EQ(c.url, http.MakeUrl("TessaroService/x?a=1")) << c.host;
        EXPECT_EQ(c.secureAfter, http.IsSecure()) << c.host;
    }
}

TEST_F(CurlHttpTest, BlockingGetReturnsTheBodyWhateverTheStatus) {
    auto http = Client();
    std::string body = "stale";
    EXPECT_EQ(0, http->Get("TessaroService/Info?x=1", body));
    EXPECT_EQ("reply to /TessaroService/Info?x=1", body);
    EXPECT_EQ(0, http->GetLastError());
    EXPECT_EQ(curl_easy_strerror(CURLE_OK), http->GetLastErrorText());
    EXPECT_EQ(0, http->Get("status500", body));
    EXPECT_EQ("<StandardFault><Message>VOREDERAVED_COMMANDTIMEOUT</Message></StandardFault>", body);
    ASSERT_EQ(2u, server.Requests().size());
    EXPECT_EQ("GET", server.Requests()[0].method);
}

TEST_F(CurlHttpTest, PutSendsTheXmlBodyAndOnlyThenAContentType) {
    auto http = Client();
    std::string reply;
    const std::string xml = "<Door><Name>Front</Name></Door>" + std::string(3000, ' ');
    EXPECT_EQ(0, http->Put("TessaroService/Door?id=1", xml, reply));
    EXPECT_EQ("reply to /TessaroService/Door?id=1", reply);
    EXPECT_EQ(0, http->Put("TessaroService/Empty", "", reply));
    std::vector<test::SServedRequest> seen = server.Requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("PUT", seen[0].method);
    EXPECT_EQ(xml, seen[0].body);
    EXPECT_EQ("application/xml", seen[0].headers["content-type"]);
    EXPECT_EQ(0u, seen[0].headers.count("expect"));
    EXPECT_EQ("PUT", seen[1].method);
    EXPECT_EQ("0", seen[1].headers["content-length"]);
    EXPECT_EQ(0u, seen[1].headers.count("content-type"));
}

TEST_F(CurlHttpTest, FailedTransfersReportLibcurlsCodeAndText) {
    struct SCase {
        const char* name;
        std::string host;
        std::string port;
        const char* path;
        CURLcode code;
    } cases[] = {
        {"no reply", "127.0.0.1", server.Port(), "drop", CURLE_GOT_NOTHING},
        {"ftp scheme", "ftp://127.0.0.1", server.Port(), "x", CURLE_UNSUPPORTED_PROTOCOL},
        {"dict scheme", "dict://127.0.0.1", server.Port(), "x", CURLE_UNSUPPORTED_PROTOCOL},
        {"gopher scheme", "gopher://127.0.0.1", server.Port(), "x", CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const auto& c : cases) {
        CCurlHttp http(c.host, c.port, Quick());
        std::string body = "stale";
        EXPECT_EQ(c.code, http.Get(c.path, body)) << c.name;
        EXPECT_EQ(c.code, http.GetLastError()) << c.name;
        EXPECT_EQ(curl_easy_strerror(c.code), http.GetLastErrorText()) << c.name;
        EXPECT_EQ("", body) << c.name;
    }
    EXPECT_EQ(1u, server.Requests().size());  // only the dropped one reached the server
}

TEST_F(CurlHttpTest, RefusedConnectionIsReported) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    std::string port = std::to_string(ntohs(address.sin_port));
    close(probe);  // bound, never listening: nothing answers there
    CCurlHttp http("127.0.0.1", port, Quick());
    std::string body;
    EXPECT_EQ(CURLE_COULDNT_CONNECT, http.Get("x", body));
}

TEST_F(CurlHttpTest, TotalTimeOutEndsAStalledRequest) {
    SHttpOptions options = Quick();
    options.totalTimeoutMs = 300;
    auto http = Client(options);
    std::string body;
    steady_clock::time_point start = steady_clock::now();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, http->Get("stall", body));
    EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
    std::vector<SDelivery> got;
    http->GetAsync("stall/async", "ctx", Into(got));
    ASSERT_TRUE(PollUntil(*http, [&] { return !got.empty(); }));
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, got[0].result);
}

TEST_F(CurlHttpTest, ConnectTimeOutEndsAConnectionNobodyAccepts) {
    // A listener with a full backlog that never accepts: further handshakes get no answer.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    SHttpOptions options = Quick();
    options.connectTimeoutMs = 300;
    options.totalTimeoutMs = 20000;
    CCurlHttp http("127.0.0.1", std::to_string(ntohs(address.sin_port)), options);
    std::string body;
    steady_clock::time_point start = steady_clock::now();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, http.Get("x", body));
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
    for (int fd : fillers) close(fd);
    close(listener);
}

TEST_F(CurlHttpTest, ReplyLargerThanTheCapFailsTheTransfer) {
    SHttpOptions options = Quick();
    options.maxBodyBytes = 100000;
    auto http = Client(options);
    std::string body;
    EXPECT_EQ(0, http->Get("big/100000", body));
    EXPECT_EQ(100000u, body.size());
    EXPECT_EQ(CURLE_WRITE_ERROR, http->Get("big/100001", body));
    EXPECT_NE(std::string::npos, http->GetLastErrorDetail().find("100000"));
    std::vector<SDelivery> got;
    http->GetAsync("big/300000", "", Into(got));
    ASSERT_TRUE(PollUntil(*http, [&] { return !got.empty(); }));
    EXPECT_EQ(CURLE_WRITE_ERROR, got[0].result);
    EXPECT_LE(got[0].body.size(), 100000u);
}

TEST_F(CurlHttpTest, NonBlockingGetCompletesThroughPoll) {
    auto http = Client();
    std::vector<SDelivery> got;
    http->GetAsync("TessaroService/Events?sdkey=K", "events", Into(got));
    EXPECT_EQ(0, http->GetLastError());
    EXPECT_EQ("No Error", http->GetLastErrorText());
    ASSERT_TRUE(PollUntil(*http, [&] { return !got.empty(); }));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("reply to /TessaroService/Events?sdkey=K", got[0].body);
    EXPECT_EQ("events", got[0].context);
    EXPECT_EQ(0, got[0].result);
    EXPECT_EQ(0u, http->PendingCount());
}

TEST_F(CurlHttpTest, DuplicateUrlInFlightIsDropped) {
    auto http = Client();
    std::vector<SDelivery> first, second;
    http->GetAsync("stall/states", "a", Into(first));
    http->GetAsync("stall/states", "b", Into(second));
    EXPECT_EQ(1u, http->PendingCount());
    ASSERT_TRUE(PollUntil(*http, [&] { return server.Requests().size() == 1; }));
    server.Release();
    ASSERT_TRUE(PollUntil(*http, [&] { return !first.empty(); }));
    EXPECT_EQ("a", first[0].context);
    EXPECT_TRUE(second.empty());
    EXPECT_EQ(1u, server.Requests().size());
}

TEST_F(CurlHttpTest, FinishedReplyIsNotHeldBackByAStalledOne) {
    auto http = Client();
    std::vector<SDelivery> stalled, fast;
    http->GetAsync("stall/states", "states", Into(stalled));
    http->GetAsync("events", "events", Into(fast));
    ASSERT_TRUE(PollUntil(*http, [&] { return !fast.empty(); }));
    EXPECT_EQ("reply to /events", fast[0].body);
    EXPECT_TRUE(stalled.empty());
    EXPECT_EQ(1u, http->PendingCount());
    server.Release();
    ASSERT_TRUE(PollUntil(*http, [&] { return !stalled.empty(); }));
    EXPECT_EQ("released", stalled[0].body);
    EXPECT_EQ(1u, fast.size());
}

TEST_F(CurlHttpTest, EveryFinishedTransferIsDeliveredWhileHandlersStartNewOnes) {
    auto http = Client();
    std::vector<std::string> order;
    std::vector<SDelivery> again, follow;
    const int kCount = 5;
    for (int i = 0; i < kCount; ++i) {
        std::string path = "r" + std::to_string(i);
        http->GetAsync(path, path, [&, path](const std::string&, const std::string& context, int result) {
            order.push_back(context);
            http->GetAsync(path, "again", Into(again));             // same URL: still listed, dropped
            http->GetAsync("follow/" + path, "follow", Into(follow));  // a new one starts
        });
    }
    ASSERT_TRUE(PollUntil(*http, [&] { return server.Requests().size() >= kCount; }));
    ASSERT_TRUE(PollUntil(*http, [&] { return order.size() == kCount && follow.size() == kCount; }));
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(0u, http->PendingCount());
    EXPECT_EQ(2u * kCount, server.Requests().size());
}

TEST_F(CurlHttpTest, HandlerMayReleaseTheLastOtherHolderOfTheClient) {
    auto http = Client();
    std::weak_ptr<CCurlHttp> watch = http;
    std::vector<SDelivery> got;
    std::shared_ptr<CCurlHttp> owner = http;
    http->GetAsync("one", "", [&](const std::string& body, const std::string&, int result) {
        got.push_back(SDelivery{body, "", result});
        owner.reset();
    });
    CCurlHttp* raw = http.get();
    http.reset();
    steady_clock::time_point end = steady_clock::now() + milliseconds(5000);
    while (got.empty() && steady_clock::now() < end) raw->Poll();
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(watch.expired());
}

TEST_F(CurlHttpTest, DestroyingTheClientCallsNoPendingHandler) {
    std::vector<SDelivery> got;
    {
        auto http = Client();
        http->GetAsync("stall/a", "", Into(got));
        http->GetAsync("stall/b", "", Into(got));
        ASSERT_TRUE(PollUntil(*http, [&] { return server.Requests().size() == 2; }));
    }
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace qv
