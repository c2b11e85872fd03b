// How the libcurl client's connections end, as the server sees them: a request given up on
// (cancelled, dropped with its client, timed out) resets its connection, so that no byte of
// it still in the kernel reaches the server later; a connection that served complete
// exchanges closes in order, kept alive or closed by the server.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "service/CCurlHttp.h"
#include "service/HttpAwait.h"
#include "support/TaskRun.h"
#include "tests/service/CurlKit.h"
#include "tests/service/LoopbackServer.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using test::SDelivery;

const char* const kPutBody = "<ActivateRelay/>";

SHttpRequest Request(const std::string& path, bool put) {
    return put ? PutRequest(path, kPutBody) : GetRequest(path);
}

class ConnectionEndTest : public test::WithCurl<::testing::Test> {
protected:
    std::shared_ptr<CCurlHttp> Client(long totalTimeoutMs = 10000) {
        SHttpOptions options;
        options.connectTimeoutMs = 2000;
        options.totalTimeoutMs = totalTimeoutMs;
        options.pollWaitMs = 10;
        return std::make_shared<CCurlHttp>("127.0.0.1", server.Port(), options);
    }
    // Pumps the client until the server has the request for target.
    bool Arrived(CCurlHttp& http, const std::string& target) {
        return test::PumpUntil(http, [&] {
            for (const test::SServedRequest& request : server.Requests())
                if (request.target == target) return true;
            return false;
        }, milliseconds(10000));
    }
    test::LoopbackServer server;
};

TEST_F(ConnectionEndTest, RequestGivenUpOnResetsItsConnection) {
    enum EWay { kCancelAll, kCancelForStop, kDestroyed, kTimedOut };
    const struct {
        const char* name;
        EWay way;
    } ways[] = {{"cancelAll", kCancelAll}, {"cancelForStop", kCancelForStop}, {"destroyed", kDestroyed},
                {"timedOut", kTimedOut}};
    for (const auto& way : ways) {
        for (bool put : {false, true}) {
            const std::string path = std::string("silent/") + way.name + (put ? "/put" : "/get");
            SCOPED_TRACE(path);
            std::shared_ptr<CCurlHttp> http = Client(way.way == kTimedOut ? 300 : 10000);
            std::vector<SDelivery> got;
            ASSERT_TRUE(http->Send(Request(path, put), test::Into(got)));
            ASSERT_TRUE(Arrived(*http, "/" + path));
            switch (way.way) {
            case kCancelAll:
                http->CancelAll();
                break;
            case kCancelForStop:
                http->CancelForStop();
                break;
            case kDestroyed:
                http.reset();
                break;
            case kTimedOut:
                ASSERT_TRUE(test::PumpUntil(*http, [&] { return !got.empty(); }));
                EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, got[0].result);
                break;
            }
            // The client is still there (but when destroyed): the reset came with the end of
            // the request, not with the client's.
            EXPECT_EQ("reset", server.AwaitEnding("/" + path));
            if (http) {
                EXPECT_EQ(0u, http->InFlight());
            }
            if (way.way != kTimedOut) {
                EXPECT_TRUE(got.empty());
            }
        }
    }
}

TEST_F(ConnectionEndTest, RequestGivenUpOnAReusedConnectionResetsIt) {
    std::shared_ptr<CCurlHttp> http = Client();
    SDelivery first = test::SendAndPump(*http, GetRequest("keepalive/first"));
    EXPECT_EQ("kept /keepalive/first", first.body);
    std::vector<SDelivery> got;
    ASSERT_TRUE(http->Send(PutRequest("silent/second", kPutBody), test::Into(got)));
    ASSERT_TRUE(Arrived(*http, "/silent/second"));
    EXPECT_EQ(1u, server.Connections()) << "the second request went out on a new connection";
    http->CancelAll();
    EXPECT_EQ("reset", server.AwaitEnding("/silent/second"));
    EXPECT_TRUE(got.empty());
}

TEST_F(ConnectionEndTest, ConnectionsOfCompleteExchangesCloseInOrder) {
    std::shared_ptr<CCurlHttp> http = Client();
    // A reply that closes its connection: the client closes its side in order too.
    SDelivery closing = test::SendAndPump(*http, GetRequest("closing/1"));
    EXPECT_EQ(CURLE_OK, closing.result);
    EXPECT_EQ("closing /closing/1", closing.body);
    EXPECT_EQ("eof", server.AwaitEnding("/closing/1"));
    // A kept connection serves the next requests and closes with its client, in order.
    for (const char* path : {"keepalive/1", "keepalive/2", "keepalive/3"}) {
        SDelivery got = test::SendAndPump(*http, Request(path, std::string(path) == "keepalive/2"));
        EXPECT_EQ(CURLE_OK, got.result);
        EXPECT_EQ(std::string("kept /") + path, got.body);
    }
    EXPECT_EQ(2u, server.Connections());
    EXPECT_EQ("", server.AwaitEnding("/keepalive/3", milliseconds(0)));
    http.reset();
    EXPECT_EQ("eof", server.AwaitEnding("/keepalive/3"));
}

}  // namespace
}  // namespace qv
