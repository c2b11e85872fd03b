// Awaiting one request in a Task: `SHttpReply reply = co_await Request(http, request);`
// The task resumes from the transport pump when the reply (or the failure) is in. When the
// waiting task is destroyed first, the request's handler finds nobody to resume; the reply
// then goes to the orphan handler, when one was given (a login whose session must be ended).
// Thread: service thread only.
#pragma once

#include <coroutine>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "service/IHttp.h"

namespace qv {

struct SHttpReply {
    int result = 0;       // libcurl transfer result, 0 = success
    std::string body;
    int httpStatus = 0;   // the reply's HTTP status (0 when none came)
    std::string detail;   // the transport's detail of a failed transfer ("HTTP status 502", ...)
};

// The reply of a request whose waiting task is gone.
typedef std::function<void(const SHttpReply& reply)> OrphanHandler;

// The reply of a transfer, from inside its handler (where http tells its status and
// detail): the body is moved, not copied.
inline void FillReply(SHttpReply& reply, const IHttp& http, std::string& body, int result) {
    reply.result = result;
    reply.body = std::move(body);
    reply.httpStatus = http.GetLastHttpStatus();
    reply.detail = http.GetLastErrorDetail();
}

class RequestAwaiter {
public:
    RequestAwaiter(std::shared_ptr<IHttp> http, SHttpRequest request, OrphanHandler orphan = OrphanHandler())
        : m_http(std::move(http)),
          m_request(std::move(request)),
          m_state(std::make_shared<SState>()),
          m_orphan(std::move(orphan)) {}
    RequestAwaiter(RequestAwaiter&&) = default;
    RequestAwaiter(const RequestAwaiter&) = delete;
    ~RequestAwaiter() {
        if (m_state) m_state->waiting = nullptr;
    }

    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> waiting) {
        if (!m_http) {
            m_state->reply.result = kTransferNotStarted;
            return false;
        }
        m_state->waiting = waiting;
        std::weak_ptr<SState> weak = m_state;
        OrphanHandler orphan = std::move(m_orphan);
        // The transport runs the handler itself: it is there to ask for the status and detail.
        const IHttp* http = m_http.get();
        bool started = m_http->Send(m_request, [weak, orphan, http](std::string& body, const std::string&,
                                                                    int result) {
            std::shared_ptr<SState> state = weak.lock();
            if (!state || !state->waiting) {  // the waiting task is gone
                if (orphan) {
                    SHttpReply reply;
                    FillReply(reply, *http, body, result);
                    orphan(reply);
                }
                return;
            }
            FillReply(state->reply, *http, body, result);  // the body is moved, not copied
            std::exchange(state->waiting, nullptr).resume();
        });
        if (started) return true;
        m_state->waiting = nullptr;
        m_state->reply.result = kTransferNotStarted;
        return false;
    }
    SHttpReply await_resume() { return std::move(m_state->reply); }

private:
    struct SState {
        std::coroutine_handle<> waiting;
        SHttpReply reply;
    };
    std::shared_ptr<IHttp> m_http;
    SHttpRequest m_request;
    std::shared_ptr<SState> m_state;
    OrphanHandler m_orphan;
};

inline RequestAwaiter Request(std::shared_ptr<IHttp> http, SHttpRequest request,
                              OrphanHandler orphan = OrphanHandler()) {
    return RequestAwaiter(std::move(http), std::move(request), std::move(orphan));
}

// maxReplyBytes: the limit of the request's kind (service/ReplyLimits.h); 0: the default.
inline SHttpRequest GetRequest(const std::string& path, size_t maxReplyBytes = 0) {
    SHttpRequest request;
    request.path = path;
    request.maxReplyBytes = maxReplyBytes;
    return request;
}

inline SHttpRequest PutRequest(const std::string& path, const std::string& body, size_t maxReplyBytes = 0) {
    SHttpRequest request;
    request.put = true;
    request.path = path;
    request.body = body;
    request.maxReplyBytes = maxReplyBytes;
    return request;
}

}  // namespace qv
