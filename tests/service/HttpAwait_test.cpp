// Awaited requests over the scripted transport: the reply carries the transfer result, the
// HTTP status and the transport's detail, also to the orphan handler of a request whose
// task is gone; a gateway's 502/503/504 arrives as a failed transfer; the text that log
// lines give for a failed transfer; and the reply body is taken from the transport, not copied.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/HttpAwait.h"
#include "service/Task.h"
#include "service/TransferFailure.h"
#include "support/RecordingHttp.h"
#include "support/TaskRun.h"

namespace qv {
namespace {

using test::ScriptedReply;
using test::SScriptedReply;

// Both parameters are taken by value, so the coroutine frame owns the transport and the request
// for as long as the await is suspended.
Task<SHttpReply> Fetch(std::shared_ptr<IHttp> http, SHttpRequest request) {
    co_return co_await Request(http, request);
}

TEST(HttpAwait, ReplyCarriesResultStatusAndDetail) {
    // Only the gateway statuses turn a transfer that ended with 0 into a failure: 502 becomes
    // kGatewayFailed with the detail "HTTP status 502", while 404 and 500 keep result 0 and an
    // empty detail. Codes the transport itself reports, such as 7 and 28, pass through unchanged.
    struct SCase {
        const char* name;
        SScriptedReply scripted;
        int result;
        int httpStatus;
        const char* detail;
        const char* text;  // TransferFailureText of the reply
    } cases[] = {
        {"ok", ScriptedReply("<ok/>"), 0, 200, "", "No error"},
        {"service error page", ScriptedReply("<fault/>", 0, 500), 0, 500, "", "No error"},
        {"not found", ScriptedReply("<html/>", 0, 404), 0, 404, "", "No error"},
        {"bad gateway", ScriptedReply("<html>Bad Gateway</html>", 0, 502), kGatewayFailed, 502, "HTTP status 502",
         "HTTP status 502"},
        {"unavailable", ScriptedReply("", 0, 503), kGatewayFailed, 503, "HTTP status 503", "HTTP status 503"},
        {"gateway time-out", ScriptedReply("", 0, 504), kGatewayFailed, 504, "HTTP status 504", "HTTP status 504"},
        {"failed with detail", ScriptedReply("", 7, 0, "Failed to connect to 10.1.2.3 port 80"), 7, 0,
         "Failed to connect to 10.1.2.3 port 80", "Failed to connect to 10.1.2.3 port 80"},
        {"failed without detail", ScriptedReply("", 28, 0), 28, 0, "", "Timeout was reached"},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto http = std::make_shared<test::RecordingHttp>();
        http->Reply("TessaroService/", c.scripted);
        std::optional<SHttpReply> reply = test::RunTask(Fetch(http, GetRequest("TessaroService/ismac")), *http);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(c.result, reply->result);
        EXPECT_EQ(c.httpStatus, reply->httpStatus);
        EXPECT_EQ(c.detail, reply->detail);
        // Holds for the failed rows too: the 502 row still hands over its HTML page.
        EXPECT_EQ(c.scripted.body, reply->body);
        EXPECT_EQ(c.text, TransferFailureText(*reply));
        // The detail is already gone from the transport here, so the reply must hold its own copy,
        // taken during the handler call.
        EXPECT_EQ("", http->GetLastErrorDetail()) << "readable only while a handler runs";
    }
}

TEST(HttpAwait, OrphanHandlerGetsTheStatusAndDetailToo) {
    auto http = std::make_shared<test::RecordingHttp>();
    http->Reply("TessaroService/Login", ScriptedReply("busy", 0, 503));
    std::vector<SHttpReply> orphans;
    {
        // The lambda captures nothing because the lambda object dies with this statement while the
        // coroutine lives on, and captures would dangle. The transport is copied into the
        // coroutine frame; out stays a reference to orphans, which outlives the task.
        Task<SHttpReply> waiting = [](std::shared_ptr<IHttp> h, std::vector<SHttpReply>& out) -> Task<SHttpReply> {
            co_return co_await Request(h, GetRequest("TessaroService/Login?x"),
                                       [&out](const SHttpReply& reply) { out.push_back(reply); });
        }(http, orphans);
        // Runs the coroutine up to its await, so the request is sent; the end of this block then
        // destroys the task before any reply has been pumped.
        waiting.Start();
    }
    EXPECT_TRUE(test::PumpUntilIdle(*http, *http));
    ASSERT_EQ(1u, orphans.size());
    EXPECT_EQ(kGatewayFailed, orphans[0].result);
    EXPECT_EQ(503, orphans[0].httpStatus);
    EXPECT_EQ("HTTP status 503", orphans[0].detail);
    EXPECT_EQ("busy", orphans[0].body);
}

// When Send refuses the request no handler will ever run, so the await has to finish by itself,
// with kTransferNotStarted and status 0, or the task would hang.
TEST(HttpAwait, RequestThatCannotStartEndsAtOnce) {
    auto http = std::make_shared<test::RecordingHttp>();
    http->FailNextSend();
    std::optional<SHttpReply> reply = test::RunTask(Fetch(http, GetRequest("TessaroService/ismac")), *http);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(kTransferNotStarted, reply->result);
    EXPECT_EQ(0, reply->httpStatus);
    EXPECT_EQ(TransferErrorText(kTransferNotStarted), TransferFailureText(*reply));
}

TEST(TransferFailure, TextIsTheDetailWhenThereIsOneElseLibcurlsText) {
    EXPECT_EQ("Couldn't connect to server", TransferFailureText(7, ""));
    EXPECT_EQ("HTTP status 502", TransferFailureText(kGatewayFailed, "HTTP status 502"));
    // From a handler: the transport's detail while the handler runs.
    test::RecordingHttp http;
    http.Reply("a", ScriptedReply("", 0, 504));
    http.Reply("b", ScriptedReply("", 28, 0));
    std::vector<std::string> texts;
    // The text is built inside the handler because the transport's detail can be read only there.
    AsyncHandler note = [&](const std::string&, const std::string&, int result) {
        texts.push_back(TransferFailureText(http, result));
    };
    SHttpRequest a = GetRequest("a"), b = GetRequest("b");
    ASSERT_TRUE(http.Send(a, note));
    ASSERT_TRUE(http.Send(b, note));
    http.Poll();
    // The second text also shows that the detail of a's 504 does not carry over: b fails with 28
    // and no detail, so it gets libcurl's text for that code.
    EXPECT_EQ((std::vector<std::string>{"HTTP status 504", "Timeout was reached"}), texts);
}

// A transport that keeps the handler of its one request until the test delivers the reply.
class HeldReply : public IHttp {
public:
    // Accepts whatever it is given and holds one handler; a second Send before Deliver would
    // replace the first.
    bool Send(const SHttpRequest&, AsyncHandler handler) override {
        m_handler = std::move(handler);
        return true;
    }
    // Cancelling drops the handler without calling it.
    void CancelAll() override { m_handler = nullptr; }
    void CancelForStop() override { m_handler = nullptr; }
    size_t InFlight() const override { return m_handler ? 1 : 0; }
    int GetLastError() const override { return 0; }
    const std::string& GetLastErrorText() const override { return m_text; }
    // Hands body to the handler as the libcurl client does: its buffer, dropped afterwards.
    void Deliver(std::string& body) {
        AsyncHandler handler = std::move(m_handler);
        // Moving alone need not leave the member empty. Clearing it before the call makes InFlight
        // 0 while the handler runs, and a handler set by a Send from inside the call is kept.
        m_handler = nullptr;
        // Passed as the caller's own string, not a temporary, so the test can see afterwards
        // whether its contents were taken.
        handler(body, "", 0);
    }

private:
    AsyncHandler m_handler;
    std::string m_text = "No Error";
};

Task<std::string> FetchBody(std::shared_ptr<IHttp> http, OrphanHandler orphan = OrphanHandler()) {
    SHttpReply reply = co_await Request(std::move(http), GetRequest("TessaroService/Inputs"), std::move(orphan));
    // A member of a local is not moved implicitly on return, so without std::move the body would
    // be copied here.
    co_return std::move(reply.body);
}

TEST(HttpAwait, TheReplyBodyIsTakenNotCopied) {
    // Far longer than a string keeps inside its own object, so taking it means handing over the
    // heap buffer.
    const std::string kBody(100000, 'x');
    auto http = std::make_shared<HeldReply>();
    Task<std::string> task = FetchBody(http);
    task.Start();
    ASSERT_FALSE(task.Done());
    std::string buffer = kBody;
    http->Deliver(buffer);
    // Nothing is pumped in between: Deliver resumes the coroutine inside the handler call and it
    // runs to its end there.
    ASSERT_TRUE(task.Done());
    EXPECT_EQ(kBody, task.Result());
    EXPECT_TRUE(buffer.empty());  // moved from the transport's buffer

    std::optional<std::string> orphaned;
    {
        // The orphan handler sees a const reply, so it copies the body; the emptied buffer checked
        // below is therefore due to the step that filled the reply.
        Task<std::string> gone = FetchBody(http, [&orphaned](const SHttpReply& reply) { orphaned = reply.body; });
        gone.Start();
    }  // the waiting task is destroyed before its reply
    // The first delivery emptied the buffer, so it is filled again.
    buffer = kBody;
    http->Deliver(buffer);
    ASSERT_TRUE(orphaned.has_value());
    EXPECT_EQ(kBody, *orphaned);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace qv
