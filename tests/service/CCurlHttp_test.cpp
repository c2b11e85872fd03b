// The libcurl client against a local plain-HTTP server: GET and PUT started with Send and
// completed by Poll, time-outs, size cap, refused schemes, duplicates, cancellation, several
// clients side by side, URL building.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "service/CCurlHttp.h"
#include "support/LoopbackPort.h"
#include "support/TaskRun.h"
#include "tests/service/CurlKit.h"
#include "tests/service/LoopbackServer.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::Into;
using test::SDelivery;
using test::SendAndPump;

// Runs CCurlHttp against real sockets on the loopback interface and checks what its handlers
// receive. A test builds a request with Get or Put and starts it with Send, GetAsync or
// SendAndPump; the handler runs later, from Poll, which PollUntil repeats until a condition holds
// or its deadline passes. The path picks the server's behaviour: stall paths are answered with
// "released" after Release, drop gets no reply, and big/N returns N bytes. Tests that call Release
// first wait until the server has recorded the requests, so that the transfers are known to be
// under way.
SHttpOptions Quick() {
    SHttpOptions options;
    options.connectTimeoutMs = 2000;
    options.totalTimeoutMs = 5000;
    options.pollWaitMs = 10;
    return options;
}

// The context comes back to the handler together with the reply, which lets a test tell apart two
// requests for the same URL, such as "a" and "sent" in the duplicate test.
SHttpRequest Get(const std::string& path, const std::string& context = "") {
    SHttpRequest request;
    request.path = path;
    request.context = context;
    return request;
}

// The put flag alone makes this a PUT; an empty body does not turn it back into a GET, as the
// TessaroService/Empty request shows.
SHttpRequest Put(const std::string& path, const std::string& body) {
    SHttpRequest request;
    request.put = true;
    request.path = path;
    request.body = body;
    return request;
}

// A listener on 127.0.0.1 (free port) that never accepts; the kernel completes up to backlog
// handshakes, and receiveBuffer (when given) bounds what each such connection takes in.
class CIdleListener {
public:
    // The port in m_address is still zero when bind runs, so the kernel picks a free one. A
    // failure is not thrown: callers must check Listening() before they use Address() or Port().
    explicit CIdleListener(int backlog, int receiveBuffer = 0) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        // This has to come before listen: accepted connections take their buffer size from the
        // listening socket, and the window offered to the client is settled during the handshake,
        // which the kernel completes without accept.
        if (receiveBuffer > 0) setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        // The steps run in this order and stop at the first failure. getsockname comes last and
        // overwrites m_address, replacing port zero with the one the kernel chose.
        m_listening = bind(m_fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) == 0 &&
                      listen(m_fd, backlog) == 0 &&
                      getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length) == 0;
    }
    ~CIdleListener() { close(m_fd); }
    bool Listening() const { return m_listening; }
    const sockaddr_in& Address() const { return m_address; }
    // m_address keeps the port in network byte order, as connect wants it; here it is turned into
    // host order for building a URL.
    int Port() const { return ntohs(m_address.sin_port); }

private:
    int m_fd = -1;
    sockaddr_in m_address{};
    bool m_listening = false;
};

// gtest builds a new fixture for each test, so the server and its list of requests start empty
// every time and exact request counts can be checked.
class CurlHttpTest : public test::WithCurl<::testing::Test> {
protected:
    // Shared ownership matters to the test in which a handler releases the last holder; the other
    // tests only use it as a plain owner.
    std::shared_ptr<CCurlHttp> Client(const SHttpOptions& options = Quick()) {
        return std::make_shared<CCurlHttp>("127.0.0.1", server.Port(), options);
    }
    // Pumps until the condition holds or the deadline passes.
    static bool PollUntil(CCurlHttp& http, const std::function<bool()>& done, milliseconds deadline = milliseconds(10000)) {
        // The result is false when the deadline passes first, so callers wrap this in ASSERT_TRUE
        // to stop before they index a vector that is still empty.
        return test::PumpUntil(http, done, deadline);
    }
    // As a fixture member the server outlives the clients a test body creates, so those are
    // destroyed while it is still there.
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

// An HTTP error status is not a transfer failure: the result stays 0 and the body is handed over,
// so the caller can read the fault text inside it.
TEST_F(CurlHttpTest, GetHandsOverTheBodyWhateverTheStatus) {
    auto http = Client();
    SDelivery got = SendAndPump(*http, Get("TessaroService/Info?x=1", "info"));
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("reply to /TessaroService/Info?x=1", got.body);
    EXPECT_EQ("info", got.context);
    EXPECT_EQ(0, http->GetLastError());
    EXPECT_EQ("No Error", http->GetLastErrorText());
    EXPECT_STREQ(curl_easy_strerror(CURLE_OK), TransferErrorText(0));
    // The same client is used again, which also shows that the second reply replaces the first and
    // is not appended to it.
    got = SendAndPump(*http, Get("status500"));
    EXPECT_EQ(0, got.result);
    EXPECT_EQ("<StandardFault><Message>VOREDERAVED_COMMANDTIMEOUT</Message></StandardFault>", got.body);
    std::vector<test::SServedRequest> seen = server.Requests();
    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ("GET", seen[0].method);
    EXPECT_EQ("GET", seen[1].method);
    EXPECT_EQ(0u, http->InFlight());
}

TEST_F(CurlHttpTest, PutSendsTheXmlBodyAndOnlyThenAContentType) {
    auto http = Client();
    // The padding brings the body to 31 + 3000 = 3031 bytes. Depending on its version, libcurl
    // adds an Expect: 100-continue header to uploads of this size by itself, so the check for
    // "expect" below has something to catch.
    const std::string xml = "<Door><Name>Front</Name></Door>" + std::string(3000, ' ');
    const std::string other = "<Relay><Name>Gate</Name></Relay>";
    // Started together, each PUT keeps its own body and headers.
    std::vector<SDelivery> got;
    ASSERT_TRUE(http->Send(Put("TessaroService/Door?id=1", xml), Into(got)));
    ASSERT_TRUE(http->Send(Put("TessaroService/Empty", ""), Into(got)));
    ASSERT_TRUE(http->Send(Put("TessaroService/Relay?id=2", other), Into(got)));
    // The count is exact because no Poll has run yet: Send only starts a transfer and leaves its
    // completion to the pump.
    EXPECT_EQ(3u, http->InFlight());
    // The three may finish in any order, so replies are looked up by their text and served
    // requests by their target, not by position.
    ASSERT_TRUE(PollUntil(*http, [&] { return got.size() == 3; }));
    std::map<std::string, std::string> replies;
    for (const SDelivery& d : got) {
        EXPECT_EQ(0, d.result) << d.body;
        replies[d.body] = d.body;
    }
    EXPECT_EQ(1u, replies.count("reply to /TessaroService/Door?id=1"));
    EXPECT_EQ(1u, replies.count("reply to /TessaroService/Empty"));
    EXPECT_EQ(1u, replies.count("reply to /TessaroService/Relay?id=2"));

    std::map<std::string, test::SServedRequest> seen;
    for (const test::SServedRequest& request : server.Requests()) seen[request.target] = request;
    // This must hold before the lookups below, because operator[] on the map would quietly insert
    // an empty request for a missing target.
    ASSERT_EQ(3u, seen.size());
    for (const char* target : {"/TessaroService/Door?id=1", "/TessaroService/Relay?id=2"}) {
        const test::SServedRequest& put = seen[target];
        EXPECT_EQ("PUT", put.method) << target;
        EXPECT_EQ("application/xml", put.headers.at("content-type")) << target;
        EXPECT_EQ(0u, put.headers.count("expect")) << target;
    }
    EXPECT_EQ(xml, seen["/TessaroService/Door?id=1"].body);
    EXPECT_EQ(other, seen["/TessaroService/Relay?id=2"].body);
    // An empty PUT still states its length as 0, so the server does not wait for a body, and it
    // carries no content type because there is no content to describe.
    const test::SServedRequest& empty = seen["/TessaroService/Empty"];
    EXPECT_EQ("PUT", empty.method);
    EXPECT_EQ("0", empty.headers.at("content-length"));
    EXPECT_EQ(0u, empty.headers.count("content-type"));
    EXPECT_EQ("", empty.body);
}

// Covers failures that libcurl reports through the handler. The client hands on libcurl's own
// code, so the text for it can be compared with curl_easy_strerror.
TEST_F(CurlHttpTest, FailedTransfersReportLibcurlsCodeAndText) {
    struct SCase {
        const char* name;
        std::string host;
        std::string port;
        const char* path;
        // The ftp, dict and gopher cases use the live server's port, so their failure comes from
        // the refused scheme and not from an unreachable address.
        CURLcode code;
    } cases[] = {
        {"no reply", "127.0.0.1", server.Port(), "drop", CURLE_GOT_NOTHING},
        {"refused connection", "127.0.0.1", std::to_string(test::UnusedLoopbackPort()), "x", CURLE_COULDNT_CONNECT},
        {"ftp scheme", "ftp://127.0.0.1", server.Port(), "x", CURLE_UNSUPPORTED_PROTOCOL},
        {"dict scheme", "dict://127.0.0.1", server.Port(), "x", CURLE_UNSUPPORTED_PROTOCOL},
        {"gopher scheme", "gopher://127.0.0.1", server.Port(), "x", CURLE_UNSUPPORTED_PROTOCOL},
    };
    for (const auto& c : cases) {
        // Both methods run through each case, each with a client of its own, so that no error
        // state is carried over from the case before.
        for (bool put : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (put ? " (PUT)" : " (GET)"));
            CCurlHttp http(c.host, c.port, Quick());
            SDelivery got = SendAndPump(http, put ? Put(c.path, "<x/>") : Get(c.path));
            EXPECT_EQ(c.code, got.result);
            EXPECT_STREQ(curl_easy_strerror(c.code), TransferErrorText(got.result));
            EXPECT_FALSE(got.detail.empty());
            EXPECT_EQ("", got.body);
            // The request was started: the failure belongs to the transfer, not to Send.
            EXPECT_EQ(0, http.GetLastError());
            EXPECT_EQ(0u, http.InFlight());
            EXPECT_EQ("", http.GetLastErrorDetail());  // only readable while the handler runs
        }
    }
    // Five cases with two methods make ten transfers, but only "drop" gets as far as a served
    // request, once as GET and once as PUT.
    EXPECT_EQ(2u, server.Requests().size());  // only the dropped ones reached the server
}

// Whether a failed request had reached the server: a reply it may have sent cannot be asked
// for again (an events reply's rows are off the service's queue).
TEST_F(CurlHttpTest, AFailedTransferTellsWhetherTheServerHadItsRequest) {
    // Its connections take a few bytes only: the rest of a large request stays
    // unacknowledged with the client.
    CIdleListener idle(4, 2048);
    // Without a listener the "never read" case would be refused at once and end with another code
    // than the expected time-out.
    ASSERT_TRUE(idle.Listening());
    const std::string unread = std::to_string(idle.Port());

    struct SCase {
        const char* name;
        std::string port;
        SHttpRequest request;
        int result;      // -1: any failure
        // True only when a transfer failed after the server had its whole request. A transfer that
        // succeeded reports false, which is why "answered" and the status500 case both expect
        // false.
        bool delivered;
    } cases[] = {
        {"answered", server.Port(), Get("x"), 0, false},
        {"an error status is an answer", server.Port(), Get("status500"), 0, false},
        {"closed without a reply after reading it", server.Port(), Get("drop"), CURLE_GOT_NOTHING, true},
        {"read and never answered", server.Port(), Get("silent/get"), CURLE_OPERATION_TIMEDOUT, true},
        {"a body cut short after reading it", server.Port(), Get("hold/1000"), -1, true},
        {"refused connection", std::to_string(test::UnusedLoopbackPort()), Get("x"), CURLE_COULDNT_CONNECT, false},
        {"never read", unread, Put("x", std::string(4 << 20, 'x')), CURLE_OPERATION_TIMEDOUT, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        SHttpOptions options = Quick();
        // Bounds the cases that nobody answers. "never read" sends 4 << 20 = 4194304 bytes into a
        // 2048 byte receive buffer, so it is still sending when the 500 ms are over.
        options.totalTimeoutMs = 500;
        CCurlHttp http("127.0.0.1", c.port, options);
        SDelivery got = SendAndPump(http, c.request);
        // Makes sure the handler ran at all. The sentinel would otherwise slip through the "any
        // failure" case below, which only asks for a result other than 0.
        ASSERT_NE(test::kNotDelivered, got.result);
        if (c.result >= 0)
            EXPECT_EQ(c.result, got.result);
        else
            EXPECT_NE(0, got.result);
        // SendAndPump took this value while the handler ran; the next check shows that the client
        // no longer reports it afterwards.
        EXPECT_EQ(c.delivered, got.delivered);
        EXPECT_FALSE(http.GetLastRequestDelivered()) << "only readable while the handler runs";
    }
    server.Release();
}

// The limit has to hold for the three ways a request can start: a GET and a PUT through Send, and
// GetAsync. The context must come back even when the request fails.
TEST_F(CurlHttpTest, TotalTimeOutEndsAStalledRequest) {
    SHttpOptions options = Quick();
    options.totalTimeoutMs = 300;
    auto http = Client(options);
    steady_clock::time_point start = steady_clock::now();
    SDelivery got = SendAndPump(*http, Get("stall"));
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, got.result);
    // The bound lies well above the 300 ms set here and below the 5000 ms of Quick(), so it tells
    // the configured limit from the default one.
    EXPECT_LT(steady_clock::now() - start, milliseconds(3000));
    got = SendAndPump(*http, Put("stall/put", "<x/>"));
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, got.result);
    std::vector<SDelivery> polled;
    http->GetAsync("stall/async", "ctx", Into(polled));
    ASSERT_TRUE(PollUntil(*http, [&] { return !polled.empty(); }));
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, polled[0].result);
    EXPECT_EQ("ctx", polled[0].context);
}

TEST_F(CurlHttpTest, ConnectTimeOutEndsAConnectionNobodyAccepts) {
    // A listener with a full backlog that never accepts: further handshakes get no answer.
    CIdleListener idle(0);
    ASSERT_TRUE(idle.Listening());
    sockaddr_in address = idle.Address();
    std::vector<int> fillers;
    // Even with a backlog of 0 Linux queues a connection, so several are started to use up the
    // room. They are non-blocking because a connect that gets no answer would otherwise hold the
    // test here; which of them succeed does not matter.
    for (int i = 0; i < 4; ++i) {
        int filler = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    SHttpOptions options = Quick();
    // The two limits are far apart on purpose of telling them apart: only the 300 ms for
    // connecting can end this request within the 5000 ms checked below, since the total limit is
    // 20000 ms.
    options.connectTimeoutMs = 300;
    options.totalTimeoutMs = 20000;
    CCurlHttp http("127.0.0.1", std::to_string(ntohs(address.sin_port)), options);
    steady_clock::time_point start = steady_clock::now();
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, SendAndPump(http, Get("x")).result);
    EXPECT_LT(steady_clock::now() - start, milliseconds(5000));
    for (int fd : fillers) close(fd);
}

// The cap is inclusive: 100000 bytes pass and 100001 fail. The code is CURLE_WRITE_ERROR, which
// libcurl returns when the receiving callback does not accept the data it was given.
TEST_F(CurlHttpTest, ReplyLargerThanTheCapFailsTheTransfer) {
    SHttpOptions options = Quick();
    options.maxBodyBytes = 100000;
    auto http = Client(options);
    SDelivery got = SendAndPump(*http, Get("big/100000"));
    EXPECT_EQ(0, got.result);
    EXPECT_EQ(100000u, got.body.size());
    got = SendAndPump(*http, Get("big/100001"));
    EXPECT_EQ(CURLE_WRITE_ERROR, got.result);
    // The detail names the limit, which libcurl's general text for a write error could not do.
    EXPECT_NE(std::string::npos, got.detail.find("100000")) << got.detail;
    EXPECT_EQ("", http->GetLastErrorDetail());
    std::vector<SDelivery> polled;
    http->GetAsync("big/300000", "", Into(polled));
    ASSERT_TRUE(PollUntil(*http, [&] { return !polled.empty(); }));
    EXPECT_EQ(CURLE_WRITE_ERROR, polled[0].result);
    // A failed transfer may still hand over what had arrived, but never more than the cap.
    EXPECT_LE(polled[0].body.size(), 100000u);
}

TEST_F(CurlHttpTest, PolledGetCompletesThroughPoll) {
    auto http = Client();
    std::vector<SDelivery> got;
    http->GetAsync("TessaroService/Events?sdkey=K", "events", Into(got));
    // GetAsync must return before its handler runs; a caller may rely on that while it is still
    // setting up its own state.
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(0, http->GetLastError());
    EXPECT_EQ("No Error", http->GetLastErrorText());
    EXPECT_EQ(1u, http->InFlight());
    ASSERT_TRUE(PollUntil(*http, [&] { return !got.empty(); }));
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("reply to /TessaroService/Events?sdkey=K", got[0].body);
    EXPECT_EQ("events", got[0].context);
    EXPECT_EQ(0, got[0].result);
    EXPECT_EQ(0u, http->PendingCount());
}

TEST_F(CurlHttpTest, DuplicateUrlInFlightIsDroppedOnlyForPolls) {
    auto http = Client();
    std::vector<SDelivery> first, second, sent;
    SHttpRequest poll = Get("stall/states", "a");
    // Dropping is opted into per request with this flag. GetAsync sets no flag here, yet its
    // duplicate is dropped in the same way.
    poll.dropDuplicate = true;
    ASSERT_TRUE(http->Send(poll, Into(first)));
    poll.context = "b";
    // A dropped duplicate returns false and its handler never runs, so the caller must not wait
    // for an answer to it.
    EXPECT_FALSE(http->Send(poll, Into(second)));
    http->GetAsync("stall/states", "c", Into(second));
    EXPECT_EQ(1u, http->PendingCount());
    // A request that is no poll (an action, a login) is never dropped.
    ASSERT_TRUE(http->Send(Get("stall/states", "sent"), Into(sent)));
    EXPECT_EQ(2u, http->PendingCount());
    // Both requests must be at the server before Release, so that each is known to have been sent
    // while the other was in flight.
    ASSERT_TRUE(PollUntil(*http, [&] { return server.Requests().size() == 2; }));
    server.Release();
    ASSERT_TRUE(PollUntil(*http, [&] { return !first.empty() && !sent.empty(); }));
    EXPECT_EQ("a", first[0].context);
    EXPECT_EQ("sent", sent[0].context);
    EXPECT_TRUE(second.empty());
    // The count is still 2 after the replies are in, so the dropped polls were not merely delayed.
    EXPECT_EQ(2u, server.Requests().size());
    EXPECT_EQ(0u, http->InFlight());
}

// The PUT is started second and finishes first: completion follows the replies, not the order of
// the Send calls.
TEST_F(CurlHttpTest, FinishedReplyIsNotHeldBackByAStalledOne) {
    auto http = Client();
    std::vector<SDelivery> stalled, fast;
    http->GetAsync("stall/states", "states", Into(stalled));
    ASSERT_TRUE(http->Send(Put("events", "<e/>"), Into(fast)));
    ASSERT_TRUE(PollUntil(*http, [&] { return !fast.empty(); }));
    EXPECT_EQ("reply to /events", fast[0].body);
    EXPECT_TRUE(stalled.empty());
    EXPECT_EQ(1u, http->PendingCount());
    server.Release();
    ASSERT_TRUE(PollUntil(*http, [&] { return !stalled.empty(); }));
    EXPECT_EQ("released", stalled[0].body);
    // Checked again after further polling, to show that a reply is delivered once and not repeated
    // by a later pass.
    EXPECT_EQ(1u, fast.size());
}

TEST_F(CurlHttpTest, StalledServerDoesNotHoldAFastOneOnAnotherClient) {
    test::LoopbackServer fastServer;
    auto slow = Client();
    auto fast = std::make_shared<CCurlHttp>("127.0.0.1", fastServer.Port(), Quick());
    std::vector<std::string> order;
    // The returned handler runs after this lambda has ended, so it takes the name by value; order
    // is a local of the test and lives long enough to be taken by reference.
    auto note = [&order](const char* name) {
        return [&order, name](const std::string&, const std::string&, int result) {
            order.push_back(std::string(name) + ":" + std::to_string(result));
        };
    };
    ASSERT_TRUE(slow->Send(Get("stall/login"), note("slow")));
    ASSERT_TRUE(fast->Send(Put("TessaroService/Door?id=1", "<Door/>"), note("fast")));
    // The loop pumps both clients, as the service loop pumps every device's client.
    auto pumpBoth = [&](const std::function<bool()>& done) {
        steady_clock::time_point end = steady_clock::now() + milliseconds(10000);
        while (!done() && steady_clock::now() < end) {
            // One thread polls the clients in turn. If this call stayed until the stalled reply
            // came, the fast client would never be polled and order would still be empty at the
            // deadline.
            slow->Poll(20);
            fast->Poll(20);
        }
        return done();
    };
    ASSERT_TRUE(pumpBoth([&] { return !order.empty(); }));
    EXPECT_EQ((std::vector<std::string>{"fast:0"}), order);
    EXPECT_EQ(1u, slow->InFlight());
    // The fast reply can be delivered before the other server has recorded the slow request, so
    // its arrival is awaited before Release.
    ASSERT_TRUE(server.AwaitRequests(1));
    server.Release();
    ASSERT_TRUE(pumpBoth([&] { return order.size() == 2; }));
    EXPECT_EQ((std::vector<std::string>{"fast:0", "slow:0"}), order);
}

TEST_F(CurlHttpTest, EveryFinishedTransferIsDeliveredWhileHandlersStartNewOnes) {
    auto http = Client();
    std::vector<std::string> order;
    std::vector<SDelivery> again, follow;
    const size_t kCount = 5;
    for (size_t i = 0; i < kCount; ++i) {
        std::string path = "r" + std::to_string(i);
        // The path is copied because the loop variable is gone when the handler runs. The vectors
        // and the client are taken by reference, as they outlive the pumping below.
        http->GetAsync(path, path, [&, path](const std::string&, const std::string& context, int result) {
            order.push_back(context);
            http->GetAsync(path, "again", Into(again));  // same URL: still listed, dropped
            EXPECT_TRUE(http->Send(Put("follow/" + path, "<f/>"), Into(follow)));  // a new one starts
            EXPECT_TRUE(follow.size() < order.size());  // and is not delivered from inside Send
        });
    }
    ASSERT_TRUE(PollUntil(*http, [&] { return server.Requests().size() >= kCount; }));
    ASSERT_TRUE(PollUntil(*http, [&] { return order.size() == kCount && follow.size() == kCount; }));
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(0u, http->PendingCount());
    // Five first requests and five follow-ups make ten; a repeated GET that had not been dropped
    // would show up as an eleventh.
    EXPECT_EQ(2u * kCount, server.Requests().size());
}

// A handler may give up the client it is called from. The client has to stay alive until Poll has
// unwound and must be gone afterwards, which the weak pointer shows.
TEST_F(CurlHttpTest, HandlerMayReleaseTheLastOtherHolderOfTheClient) {
    auto http = Client();
    std::weak_ptr<CCurlHttp> watch = http;
    std::vector<SDelivery> got;
    std::shared_ptr<CCurlHttp> owner = http;
    http->GetAsync("one", "", [&](const std::string& body, const std::string&, int result) {
        got.push_back(SDelivery{body, "", result, ""});
        owner.reset();
    });
    // The pointer owns nothing. The loop uses it only while got is empty, and the handler fills
    // got before it resets owner, so the client still exists at each Poll call.
    CCurlHttp* raw = http.get();
    // From here on owner is the only holder outside the client, and the handler lets go of it in
    // the middle of Poll.
    http.reset();
    steady_clock::time_point end = steady_clock::now() + milliseconds(10000);
    while (got.empty() && steady_clock::now() < end) raw->Poll(20);
    ASSERT_EQ(1u, got.size());
    EXPECT_TRUE(watch.expired());
}

TEST_F(CurlHttpTest, DestroyingTheClientCallsNoPendingHandler) {
    // Declared outside the block so that it outlives the client; a handler called from the
    // destructor would leave its entry here.
    std::vector<SDelivery> got;
    {
        auto http = Client();
        http->GetAsync("stall/a", "", Into(got));
        ASSERT_TRUE(http->Send(Get("stall/b"), Into(got)));
        ASSERT_TRUE(http->Send(Put("stall/c", "<x/>"), Into(got)));
        // Destruction is tested with transfers really under way, so all three requests must have
        // reached the server first.
        ASSERT_TRUE(PollUntil(*http, [&] { return server.Requests().size() == 3; }));
    }
    EXPECT_TRUE(got.empty());
}

TEST_F(CurlHttpTest, CancelAllDropsEveryRequestWithoutHandlersAndLaterSendsWork) {
    auto http = Client();
    std::vector<SDelivery> cancelled, later;
    http->GetAsync("stall/states", "", Into(cancelled));
    ASSERT_TRUE(http->Send(Get("stall/login"), Into(cancelled)));
    ASSERT_TRUE(http->Send(Put("stall/action", "<a/>"), Into(cancelled)));
    ASSERT_TRUE(PollUntil(*http, [&] { return server.Requests().size() == 3; }));
    http->CancelAll();
    EXPECT_EQ(0u, http->InFlight());
    server.Release();  // the server now answers the dropped requests
    // The same polling URL starts again, and a new request completes; the old ones never do.
    http->GetAsync("stall/states", "again", Into(later));
    ASSERT_TRUE(http->Send(Put("TessaroService/Door?id=1", "<Door/>"), Into(later)));
    // A count of 2 shows that CancelAll also cleared the list used to find duplicates; otherwise
    // the repeated stall/states poll would have been dropped.
    EXPECT_EQ(2u, http->InFlight());
    ASSERT_TRUE(PollUntil(*http, [&] { return later.size() == 2; }));
    EXPECT_TRUE(cancelled.empty());
    EXPECT_EQ(0u, http->InFlight());
}

TEST_F(CurlHttpTest, CancelAllFromAHandlerDropsTheRestOfThatPoll) {
    auto http = Client();
    int calls = 0;
    // The first handler to run cancels the other three requests, including those whose replies are
    // already in.
    AsyncHandler cancelling = [&](const std::string&, const std::string&, int) {
        ++calls;
        http->CancelAll();
    };
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(http->Send(Get("r" + std::to_string(i)), cancelling));
    ASSERT_TRUE(PollUntil(*http, [&] { return calls > 0; }));
    EXPECT_EQ(0u, http->InFlight());
    // Whatever else had finished in that pass stays undelivered.
    std::vector<SDelivery> later;
    ASSERT_TRUE(http->Send(Get("after"), Into(later)));
    ASSERT_TRUE(PollUntil(*http, [&] { return !later.empty(); }));
    // Checked after another request was pumped to its end, when a reply left over from the first
    // pass would have raised the count to 2.
    EXPECT_EQ(1, calls);
}

TEST_F(CurlHttpTest, RequestsStartedByAHandlerAfterCancelAllGetOnlyTheirOwnReplies) {
    // Both replies are in before the pump, so one pass finishes both transfers; the first
    // handler cancels the other and starts fresh requests, as a device that stops and
    // connects again does. The fresh ones may reuse the memory of the cancelled ones.
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        test::LoopbackServer local;
        auto http = std::make_shared<CCurlHttp>("127.0.0.1", local.Port(), Quick());
        std::vector<SDelivery> first, fresh;
        // The same handler serves both requests, so a second call for the cancelled one would add
        // an entry to first and start two more requests.
        AsyncHandler restart = [&](const std::string& body, const std::string& context, int result) {
            first.push_back(SDelivery{body, context, result, ""});
            http->CancelAll();
            EXPECT_TRUE(http->Send(Get("fresh/1", "fresh"), Into(fresh)));
            EXPECT_TRUE(http->Send(Get("fresh/2", "fresh"), Into(fresh)));
        };
        ASSERT_TRUE(http->Send(Get("stall/a", "a"), restart));
        ASSERT_TRUE(http->Send(Get("stall/b", "b"), restart));
        ASSERT_TRUE(PollUntil(*http, [&] { return local.Requests().size() == 2; }));
        local.Release();
        // This waits without polling. PollUntil would let the client handle the first reply before
        // the second had arrived, and the two would no longer finish in one pass.
        ASSERT_TRUE(local.AwaitServed(2));
        ASSERT_TRUE(PollUntil(*http, [&] { return !first.empty(); }));
        EXPECT_EQ(1u, first.size());
        EXPECT_EQ("released", first[0].body);
        ASSERT_TRUE(PollUntil(*http, [&] { return fresh.size() == 2; }));
        std::vector<std::string> bodies;
        for (const SDelivery& d : fresh) {
            EXPECT_EQ(0, d.result);
            EXPECT_EQ("fresh", d.context);
            bodies.push_back(d.body);
        }
        // The fresh requests run side by side and may finish in either order, so the bodies are
        // sorted before they are compared.
        std::sort(bodies.begin(), bodies.end());
        EXPECT_EQ((std::vector<std::string>{"reply to /fresh/1", "reply to /fresh/2"}), bodies);
        // Repeated after the fresh replies were pumped, to catch a late call of the cancelled
        // request's handler.
        EXPECT_EQ(1u, first.size());
    }
}

TEST_F(CurlHttpTest, RequestThatCannotStartReturnsFalseAndRunsNoHandler) {
    auto http = Client();
    std::vector<SDelivery> got;
    // libcurl refuses a URL longer than its input limit when it is set.
    const std::string tooLong(9 * 1000 * 1000, 'a');
    // The path of 9 * 1000 * 1000 = 9000000 characters is above the 8000000 that libcurl accepts
    // for a string option, so the request fails while it is being set up, before a transfer
    // exists.
    for (bool put : {false, true}) {
        SCOPED_TRACE(put ? "PUT" : "GET");
        EXPECT_FALSE(http->Send(put ? Put(tooLong, "<x/>") : Get(tooLong), Into(got)));
        // This is where a request that never started differs from a failed transfer: Send returns
        // false and the error is -1, while a failed transfer leaves it at 0 and reports to the
        // handler.
        EXPECT_EQ(-1, http->GetLastError());
        EXPECT_EQ("Last command failed", http->GetLastErrorText());
        EXPECT_EQ(0u, http->InFlight());
    }
    // The client still works, and the refused ones never turn up.
    SDelivery next = SendAndPump(*http, Get("next"));
    EXPECT_EQ("reply to /next", next.body);
    // A later request that starts clears the error, so the value describes the latest attempt
    // only.
    EXPECT_EQ(0, http->GetLastError());
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(1u, server.Requests().size());
}

}  // namespace
}  // namespace qv
