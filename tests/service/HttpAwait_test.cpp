// Awaited requests take the reply's body from the transport instead of copying it, both for
// the task that waits and for the orphan handler of a task that is gone.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "service/HttpAwait.h"
#include "service/Task.h"

namespace qv {
namespace {

// A transport that keeps the handler of its one request until the test delivers the reply.
class HeldReply : public IHttp {
public:
    bool Send(const SHttpRequest&, AsyncHandler handler) override {
        m_handler = std::move(handler);
        return true;
    }
    void CancelAll() override { m_handler = nullptr; }
    void CancelForStop() override { m_handler = nullptr; }
    size_t InFlight() const override { return m_handler ? 1 : 0; }
    int GetLastError() const override { return 0; }
    const std::string& GetLastErrorText() const override { return m_text; }
    // Hands body to the handler as the libcurl client does: its buffer, dropped afterwards.
    void Deliver(std::string& body) {
        AsyncHandler handler = std::move(m_handler);
        m_handler = nullptr;
        handler(body, "", 0);
    }

private:
    AsyncHandler m_handler;
    std::string m_text = "No Error";
};

Task<std::string> Fetch(std::shared_ptr<IHttp> http, OrphanHandler orphan = OrphanHandler()) {
    SHttpReply reply = co_await Request(std::move(http), GetRequest("TessaroService/Inputs"), std::move(orphan));
    co_return std::move(reply.body);
}

TEST(HttpAwait, TheReplyBodyIsTakenNotCopied) {
    const std::string kBody(100000, 'x');
    auto http = std::make_shared<HeldReply>();
    Task<std::string> task = Fetch(http);
    task.Start();
    ASSERT_FALSE(task.Done());
    std::string buffer = kBody;
    http->Deliver(buffer);
    ASSERT_TRUE(task.Done());
    EXPECT_EQ(kBody, task.Result());
    EXPECT_TRUE(buffer.empty());  // moved from the transport's buffer

    std::optional<std::string> orphaned;
    {
        Task<std::string> gone = Fetch(http, [&orphaned](const SHttpReply& reply) { orphaned = reply.body; });
        gone.Start();
    }  // the waiting task is destroyed before its reply
    buffer = kBody;
    http->Deliver(buffer);
    ASSERT_TRUE(orphaned.has_value());
    EXPECT_EQ(kBody, *orphaned);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
}  // namespace qv
