// The HTTP client seen by devices, sessions and operators. One per server.
// Every request is non-blocking: it is started at once and completes when the owner pumps
// the client. Thread: service thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace qv {

// (reply body, context given with the request, libcurl transfer result: 0 = success). The
// body is the handler's: it may move it away instead of copying a whole reply (the client
// drops its buffer once the handler returns). Every HTTP status hands over its body with
// result 0, but 502, 503 and 504, which complete with kGatewayFailed (their body is still
// handed over).
typedef std::function<void(std::string& body, const std::string& context, int result)> AsyncHandler;

// How many time limits a patient reply (SHttpRequest::patientReply) may take in all.
const int kPatientReplyFactor = 6;

// Transfer result of a request that could not be started (libcurl's CURLE_FAILED_INIT).
const int kTransferNotStarted = 2;
// libcurl's text for a transfer result.
const char* TransferErrorText(int result);
// Transfer result of a reply whose HTTP status says that a gateway in front of the service
// got no answer from it (libcurl's CURLE_HTTP_RETURNED_ERROR).
const int kGatewayFailed = 22;

// HTTP 502, 503 and 504 come from a gateway (a reverse proxy) whose server is down, busy or
// slow: no reply of the service, and the transport completes them as failed transfers.
inline bool IsGatewayStatus(int httpStatus) { return httpStatus >= 502 && httpStatus <= 504; }
// The detail of such a failure: "HTTP status 502".
inline std::string HttpStatusDetail(int httpStatus) { return "HTTP status " + std::to_string(httpStatus); }

struct SHttpRequest {
    bool put = false;             // PUT of body (an XML body, or empty); otherwise GET
    std::string path;             // after "host:port/", with its query
    std::string body;
    std::string context;          // handed back unchanged to the handler
    bool dropDuplicate = false;   // dropped when the same URL is already in flight (polls)
    // A stop of its owner leaves it running (CancelForStop): a login the service may grant,
    // which is then ended at once, and an events reply, whose rows the service has already
    // taken off its queue.
    bool keepOnStop = false;
    // The largest reply body taken (0: the client's default); a larger reply fails the
    // transfer. The limits of each kind of request are in service/ReplyLimits.h.
    size_t maxReplyBytes = 0;
    // A reply the service cannot send again once it answered (its rows are off its queue:
    // events): the time limit ends it only after that long without a byte arriving, and a
    // reply that keeps coming, however slowly, is waited for up to kPatientReplyFactor
    // times the limit in all. A server that does not answer at all is given up as fast.
    bool patientReply = false;
};

class IHttp {
public:
    virtual ~IHttp() {}

    // Starts a request. Its handler runs later, from the owner's pump, exactly once, unless
    // the client is destroyed or cancels its requests first; never from inside Send. False
    // when nothing was started (the handler never runs): a request that could not be set up
    // (GetLastError tells why), or a duplicate dropped by the rule above.
    virtual bool Send(const SHttpRequest& request, AsyncHandler handler) = 0;
    // Abandons every request in flight without running its handler.
    virtual void CancelAll() = 0;
    // The same for every request but those marked keepOnStop.
    virtual void CancelForStop() = 0;
    // Requests started and not yet completed.
    virtual size_t InFlight() const = 0;
    virtual int GetLastError() const = 0;
    virtual const std::string& GetLastErrorText() const = 0;
    // While a handler runs: the HTTP status of its reply (0 when none came) and the
    // transport's own detail of a failed transfer (empty when none): libcurl's message,
    // "reply larger than N bytes", the reply budget's text, or "HTTP status 502" (503, 504).
    virtual int GetLastHttpStatus() const { return 0; }
    virtual const std::string& GetLastErrorDetail() const {
        static const std::string kNone;
        return kNone;
    }
    // While the handler of a failed transfer runs: whether the whole request had reached
    // the server's end of the connection (every byte of it acknowledged), so that the
    // service, or a proxy in front of it, may have taken it and answered.
    virtual bool GetLastRequestDelivered() const { return false; }

    // "host:port" of the server this client talks to, as it was given them (empty when it
    // does not say).
    virtual std::string Address() const { return std::string(); }

    // The scheme used for an address without "http://" or "https://"; the device flips it
    // after a failed identity request.
    virtual void SetSecure(bool secure) { (void)secure; }
    virtual bool IsSecure() const { return false; }

    // A polling GET: a URL already in flight is dropped. False when nothing was started.
    bool GetAsync(const std::string& path, const std::string& context, AsyncHandler handler,
                  size_t maxReplyBytes = 0) {
        SHttpRequest request;
        request.path = path;
        request.context = context;
        request.dropDuplicate = true;
        request.maxReplyBytes = maxReplyBytes;
        return Send(request, std::move(handler));
    }
};

// A transport whose requests complete when it is pumped.
class IPollable {
public:
    virtual ~IPollable() {}
    // Delivers finished transfers to their handlers, first waiting up to waitMs for socket
    // activity while a transfer is in flight.
    virtual int Poll(int waitMs) = 0;
    int Poll() { return Poll(0); }
};

}  // namespace qv
