// The HTTP client of one server over libcurl: every request (GET or PUT) runs on one multi
// handle and completes when Poll is called; nothing here ever blocks the loop.
// Thread: service thread only; the object has no lock.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "service/IHttp.h"
#include "service/TransferRecords.h"

typedef void CURLM;

namespace qv {

struct SHttpOptions {
    long connectTimeoutMs = 10000;
    long totalTimeoutMs = 10000;
    size_t maxBodyBytes = 64u * 1024u * 1024u;  // a larger reply fails the transfer
    int pollWaitMs = 100;                        // longest wait of Poll for socket activity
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
    size_t PendingCount() const { return m_pending.size(); }
    // The full URL for a path (sets the secure flag from an explicit scheme).
    std::string MakeUrl(const std::string& path);

private:
    typedef std::shared_ptr<ccb::SAsyncRequest> RequestPtr;

    bool SetCommonOptions(CURL* easy, const std::string& url, STransferBuffer& sink, char* errorBuffer);
    bool SetPutOptions(ccb::SAsyncRequest& request);
    void Failed(int code, const char* text);
    RequestPtr FindPending(CURL* easy) const;
    void Release(const RequestPtr& request);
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
    std::vector<RequestPtr> m_pending;
    std::vector<CURL*> m_spare;
    CURLM* m_multi = nullptr;
    SHttpOptions m_options;
};

}  // namespace qv
