// The HTTP client of one server over libcurl: every request (GET or PUT) runs on one multi
// handle and completes when Poll is called; nothing here ever blocks the loop.
// Replies are held within their request's limit and the budget of every reply in flight
// (CReplyBudget). A connection whose request was given up on (cancelled, timed out, failed
// part-way) is closed with a reset, so that the kernel does not deliver its request bytes
// later; a connection closed after a complete exchange closes in order.
// Thread: service thread only; the object has no lock.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/ReplyLimits.h"

#include "service/IHttp.h"
#include "service/TransferRecords.h"

typedef void CURLM;

namespace qv {

class CReplyBudget;

struct SHttpOptions {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 10000;
    // A request that names no limit (maxReplyBytes 0): a larger reply fails the transfer.
    size_t maxBodyBytes = kDefaultReplyBytes;
    int pollWaitMs = 100;                        // longest wait of Poll for socket activity
    // The budget the replies take their memory from; none: the process's (tests give their own).
    std::shared_ptr<CReplyBudget> budget;
};

// Environment variable naming a CA bundle file that replaces the system trust store.
extern const char* const kCaBundleVariable;  // "ZUDODIVO_CA_BUNDLE"

class CCurlHttp : public IHttp, public IPollable, public std::enable_shared_from_this<CCurlHttp> {
public:
    CCurlHttp(const std::string& host, const std::string& port, const SHttpOptions& options = SHttpOptions());
    ~CCurlHttp() override;
    CCurlHttp(const CCurlHttp&) = delete;
    CCurlHttp& operator=(const CCurlHttp&) = delete;

    bool Send(const SHttpRequest& request, AsyncHandler handler) override;
    void CancelAll() override;
    void CancelForStop() override;
    size_t InFlight() const override { return m_pending.size(); }
    int GetLastError() const override { return m_lastError; }
    const std::string& GetLastErrorText() const override { return m_lastErrorText; }
    void SetSecure(bool secure) override { m_secure = secure; }
    bool IsSecure() const override { return m_secure; }

    // Delivers every transfer that has finished, in the order libcurl reports them, each
    // handler with libcurl's detailed message of its transfer readable through
    // GetLastErrorDetail while it runs. Returns the number still running, or -1 when
    // waiting failed. Waits up to the smaller of waitMs and pollWaitMs.
    using IPollable::Poll;
    int Poll(int waitMs) override;

    // libcurl's detailed message of the transfer whose handler is running (empty when none).
    const std::string& GetLastErrorDetail() const override { return m_lastErrorDetail; }
    int GetLastHttpStatus() const override { return m_lastHttpStatus; }
    bool GetLastRequestDelivered() const override { return m_lastDelivered; }
    std::string Address() const override { return m_host + ":" + m_port; }
    size_t PendingCount() const { return m_pending.size(); }
    // The full URL for a path (sets the secure flag from an explicit scheme).
    std::string MakeUrl(const std::string& path);
    // The budget this client's replies take from, and how much of it they hold now.
    const CReplyBudget& Budget() const { return *m_budget; }
    size_t ReplyBytesHeld() const;

private:
    typedef std::shared_ptr<ccb::SAsyncRequest> RequestPtr;
    friend struct SCurlSockets;  // libcurl's socket callbacks

    // A socket of one of this client's connections, and the request whose exchange is under
    // way on it (none: idle in libcurl's connection cache, or still connecting).
    struct SSocket {
        ccb::SAsyncRequest* user = nullptr;
        std::string connection;  // "local > peer" addresses, looked up once connected
        bool reset = false;      // set to close with a reset
    };
    // A socket libcurl closed while its exchange was under way: closed here once the
    // request's end says how (in order after a complete exchange, reset otherwise).
    struct SClosing {
        int fd;
        ccb::SAsyncRequest* user;
    };

    bool SetCommonOptions(ccb::SAsyncRequest& request, size_t limit);
    bool SetPutOptions(ccb::SAsyncRequest& request);
    void Failed(int code, const char* text);
    RequestPtr FindPending(CURL* easy) const;
    void Release(const RequestPtr& request);
    // Reads libcurl's done messages: each finished request is marked, its connection settled
    // (EndExchange) and queued for delivery.
    void CollectFinished();
    // The request no longer uses its connection: after a complete exchange (healthy) it stays
    // as libcurl keeps it; otherwise it is set to close with a reset.
    void EndExchange(ccb::SAsyncRequest& request, bool healthy);
    void FreeReply(STransferBuffer& reply);
    std::string RefusedDetail(const ccb::SAsyncRequest& request) const;
    // Easy handles are reused: taken from the spare ones when there are, given back reset.
    CURL* TakeEasy();
    void GiveBack(CURL* easy);
    static const size_t kSpareHandles = 16;

    std::string m_host;
    std::string m_port;
    bool m_secure = false;
    int m_lastError = 0;
    std::string m_lastErrorText;
    std::string m_lastErrorDetail;
    int m_lastHttpStatus = 0;
    bool m_lastDelivered = false;
    std::vector<RequestPtr> m_pending;
    std::vector<RequestPtr> m_finished;  // done, waiting for Poll to deliver them
    const ccb::SAsyncRequest* m_delivering = nullptr;  // whose handler runs: its reply stays
    std::map<int, SSocket> m_sockets;
    std::vector<SClosing> m_closing;
    std::vector<CURL*> m_spare;
    CURLM* m_multi = nullptr;
    SHttpOptions m_options;
    std::shared_ptr<CReplyBudget> m_budget;
};

}  // namespace qv
