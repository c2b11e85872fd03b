// A scripted IHttp for operator, session and device tests: records every request and
// answers from a table of replies keyed by path prefix (longest prefix wins), or from a
// queue per prefix. Every request waits until Poll delivers it.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/IHttp.h"

namespace qv {
namespace test {

struct SRecordedRequest {
    std::string method;  // "GET", "PUT", or "GETASYNC" for a polling GET (duplicates dropped)
    std::string path;
    std::string body;
    size_t maxReplyBytes = 0;  // the request's reply limit, as sent
};

// As the libcurl client does, a reply with HTTP status 502, 503 or 504 and result 0 is
// handed over as a failed transfer (kGatewayFailed, detail "HTTP status 502" unless given).
struct SScriptedReply {
    int result = 0;          // transfer result; non-zero = failed transfer
    std::string body;
    int httpStatus = 200;    // readable through GetLastHttpStatus while the handler runs
    std::string detail;      // readable through GetLastErrorDetail while the handler runs
};

// A reply with its fields in the order a test usually needs them.
inline SScriptedReply ScriptedReply(const std::string& body, int result = 0, int httpStatus = 200,
                                    const std::string& detail = "") {
    SScriptedReply reply;
    reply.result = result;
    reply.body = body;
    reply.httpStatus = httpStatus;
    reply.detail = detail;
    return reply;
}

class RecordingHttp : public IHttp, public IPollable {
public:
    // Reply for every request whose path starts with prefix (repeats forever).
    void Reply(const std::string& prefix, const std::string& body, int result = 0);
    // One-shot replies used in order before the standing reply of that prefix.
    void ReplyOnce(const std::string& prefix, const std::string& body, int result = 0);
    void SetDefault(const std::string& body, int result = 0);
    // The same with every field of the reply given.
    void Reply(const std::string& prefix, const SScriptedReply& reply) { m_standing[prefix] = reply; }
    void ReplyOnce(const std::string& prefix, const SScriptedReply& reply) { m_once[prefix].push_back(reply); }

    bool Send(const SHttpRequest& request, AsyncHandler handler) override;
    void CancelAll() override { Cancel(false); }
    void CancelForStop() override { Cancel(true); }
    size_t InFlight() const override { return m_pending.size(); }
    int GetLastError() const override { return m_lastError; }
    const std::string& GetLastErrorText() const override { return m_lastErrorText; }
    int GetLastHttpStatus() const override { return m_current ? m_current->httpStatus : 0; }
    const std::string& GetLastErrorDetail() const override {
        return m_current ? m_current->detail : IHttp::GetLastErrorDetail();
    }
    std::string Address() const override { return address; }
    void SetSecure(bool secure) override { m_secure = secure; }
    bool IsSecure() const override { return m_secure; }

    // Delivers every request made before the call (handlers' new requests wait for the next).
    using IPollable::Poll;
    int Poll(int waitMs) override;
    size_t PendingCount() const { return m_pending.size(); }
    // The next Send fails to start (returns false), as a transport that cannot set it up.
    void FailNextSend() { m_failNextSend = true; }
    // Requests whose path starts with prefix stay in flight (a stalled endpoint) until the
    // prefix is released; Release answers them at the next Poll.
    void Hold(const std::string& prefix) { m_held.push_back(prefix); }
    void Release(const std::string& prefix);
    // Poll delivers the requests due in the reverse of the order they were sent.
    void AnswerInReverse(bool reverse) { m_reverse = reverse; }
    // Requests in flight whose path starts with prefix.
    size_t InFlightFor(const std::string& prefix) const;

    const std::vector<SRecordedRequest>& Requests() const { return m_requests; }
    // Paths of the requests in flight, in the order they were sent.
    std::vector<std::string> PendingPaths() const;
    std::vector<std::string> Paths(const std::string& method = "") const;
    void ClearRequests() { m_requests.clear(); }
    // What Address says ("host:port"; empty: it does not say).
    std::string address;

private:
    SScriptedReply Answer(const std::string& path);
    void Cancel(bool forStop);

    struct SPending {
        std::string path;
        std::string context;
        AsyncHandler handler;
        bool keepOnStop = false;
        bool cancelled = false;
    };
    typedef std::shared_ptr<SPending> PendingPtr;
    bool m_failNextSend = false;
    std::map<std::string, SScriptedReply> m_standing;
    std::map<std::string, std::deque<SScriptedReply>> m_once;
    SScriptedReply m_default;
    std::vector<SRecordedRequest> m_requests;
    bool IsHeld(const std::string& path) const;

    std::vector<PendingPtr> m_pending;
    std::vector<std::string> m_held;
    bool m_reverse = false;
    const SScriptedReply* m_current = nullptr;
    int m_lastError = 0;
    std::string m_lastErrorText;
    bool m_secure = false;
};

}  // namespace test
}  // namespace qv
