// The libcurl HTTP client of one server. Thread: service thread only.
// Every handle: no signals, http and https only, no redirects, peer and host name verified.
#include "service/CCurlHttp.h"

#include <algorithm>

#include <cstdlib>
#include <cstring>
#include <exception>

#include <curl/curl.h>

#include "host/HostLink.h"

namespace qv {

const char* const kCaBundleVariable = "ZUDODIVO_CA_BUNDLE";

const char* TransferErrorText(int result) { return curl_easy_strerror(static_cast<CURLcode>(result)); }

namespace {

size_t WriteSink(char* data, size_t size, size_t count, void* user) {
    STransferBuffer* sink = static_cast<STransferBuffer*>(user);
    size_t bytes = size * count;
    if (sink->limit != 0 && bytes > sink->limit - sink->data.size()) {
        sink->overflow = true;
        return 0;  // short write: libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    sink->data.append(data, bytes);
    return bytes;
}

size_t ReadSource(char* data, size_t size, size_t count, void* user) {
    STransferBuffer* source = static_cast<STransferBuffer*>(user);
    size_t left = source->data.size() - source->offset;
    size_t bytes = size * count < left ? size * count : left;
    source->data.copy(data, bytes, source->offset);
    source->offset += static_cast<uint32_t>(bytes);
    return bytes;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.compare(0, strlen(prefix), prefix) == 0; }

// "name://" before any "/" or "?": the address names its own scheme.
bool HasScheme(const std::string& host) {
    size_t mark = host.find("://");
    return mark != std::string::npos && mark > 0 && host.find_first_of("/?") > mark;
}

}  // namespace

CCurlHttp::CCurlHttp(const std::string& host, const std::string& port, const SHttpOptions& options)
    : m_host(host), m_port(port), m_options(options) {
    m_multi = curl_multi_init();
    if (!m_multi) {
        m_lastError = -2;
        m_lastErrorText = "Error initializing curl library";
        return;
    }
    m_pending.reserve(64);
}

CCurlHttp::~CCurlHttp() {
    CancelAll();
    for (CURL* easy : m_spare) curl_easy_cleanup(easy);
    m_spare.clear();
    if (m_multi) curl_multi_cleanup(m_multi);
}

CURL* CCurlHttp::TakeEasy() {
    if (m_spare.empty()) return curl_easy_init();
    CURL* easy = m_spare.back();
    m_spare.pop_back();
    return easy;
}

void CCurlHttp::GiveBack(CURL* easy) {
    // A handle reset to its defaults keeps its buffers: the next request of a poll costs no
    // allocation of its own. A few are kept, as many as a poll sends at once.
    if (m_spare.size() < kSpareHandles) {
        curl_easy_reset(easy);
        m_spare.push_back(easy);
    } else {
        curl_easy_cleanup(easy);
    }
}

void CCurlHttp::CancelAll() {
    std::vector<RequestPtr> pending;
    pending.swap(m_pending);
    for (const RequestPtr& request : pending) Release(request);
}

void CCurlHttp::CancelForStop() {
    std::vector<RequestPtr> cancelled;
    for (const RequestPtr& request : m_pending)
        if (!request->keepOnStop) cancelled.push_back(request);
    for (const RequestPtr& request : cancelled) Release(request);
}

std::string CCurlHttp::MakeUrl(const std::string& path) {
    std::string url;
    if (StartsWith(m_host, "https://")) {
        m_secure = true;
        url = m_host;
    } else if (StartsWith(m_host, "http://")) {
        m_secure = false;
        url = m_host;
    } else if (HasScheme(m_host)) {
        url = m_host;  // any other scheme is refused by the protocol filter
    } else {
        url = (m_secure ? "https://" : "http://") + m_host;
    }
    return url + ":" + m_port + "/" + path;
}

bool CCurlHttp::SetCommonOptions(CURL* easy, const std::string& url, STransferBuffer& sink, char* errorBuffer) {
    sink.limit = m_options.maxBodyBytes;
    bool ok = true;
    ok &= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, m_options.connectTimeoutMs) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, m_options.totalTimeoutMs) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteSink) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    const char* bundle = getenv(kCaBundleVariable);
    if (bundle && *bundle) ok &= curl_easy_setopt(easy, CURLOPT_CAINFO, bundle) == CURLE_OK;
    if (errorBuffer) {
        errorBuffer[0] = '\0';
        ok &= curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
    }
    return ok;
}

void CCurlHttp::Failed(int code, const char* text) {
    m_lastError = code;
    m_lastErrorText = text;
}

bool CCurlHttp::SetPutOptions(ccb::SAsyncRequest& request) {
    // "Expect:" keeps libcurl from waiting for a 100-continue the server may never send.
    request.headers = curl_slist_append(request.headers, "Expect:");
    if (!request.source.data.empty() && request.headers)
        request.headers = curl_slist_append(request.headers, "Content-Type: application/xml");
    CURL* easy = request.easy;
    bool ok = request.headers != nullptr;
    ok = ok && curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE,
                                static_cast<curl_off_t>(request.source.data.size())) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ReadSource) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_READDATA, &request.source) == CURLE_OK;
    ok = ok && curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.headers) == CURLE_OK;
    return ok;
}

bool CCurlHttp::Send(const SHttpRequest& request, AsyncHandler handler) {
    if (!m_multi) {
        Failed(-2, "Error initializing curl library");
        return false;
    }
    std::string url = MakeUrl(request.path);
    if (request.dropDuplicate)
        for (const RequestPtr& pending : m_pending)
            if (pending->url == url) return false;  // already in flight: dropped
    RequestPtr entry = std::make_shared<ccb::SAsyncRequest>();
    entry->easy = TakeEasy();
    entry->handler = std::move(handler);
    entry->url = url;
    entry->context = request.context;
    entry->keepOnStop = request.keepOnStop;
    entry->source.data = request.body;
    bool ok = entry->easy && SetCommonOptions(entry->easy, entry->url, entry->response, entry->errorText);
    if (ok && request.put) ok = SetPutOptions(*entry);
    if (!ok || curl_multi_add_handle(m_multi, entry->easy) != CURLM_OK) {
        if (entry->easy) GiveBack(entry->easy);
        entry->easy = nullptr;
        curl_slist_free_all(entry->headers);
        entry->headers = nullptr;
        Failed(-1, "Last command failed");
        return false;
    }
    m_pending.push_back(entry);
    int running = 0;
    if (curl_multi_perform(m_multi, &running) != CURLM_OK)
        Failed(-1, "Last command failed");  // the request stays pending and completes in Poll
    else
        Failed(0, "No Error");
    return true;
}

CCurlHttp::RequestPtr CCurlHttp::FindPending(CURL* easy) const {
    for (const RequestPtr& request : m_pending)
        if (request->easy == easy) return request;
    return RequestPtr();
}

void CCurlHttp::Release(const RequestPtr& request) {
    for (std::vector<RequestPtr>::iterator it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (*it == request) {
            m_pending.erase(it);
            break;
        }
    }
    if (request->easy) {
        if (m_multi) curl_multi_remove_handle(m_multi, request->easy);
        GiveBack(request->easy);
        request->easy = nullptr;
    }
    curl_slist_free_all(request->headers);
    request->headers = nullptr;
}

int CCurlHttp::Poll(int waitMs) {
    if (!m_multi) return -1;
    // A handler may drop the last other holder of this client: keep it alive until done.
    std::shared_ptr<CCurlHttp> self = weak_from_this().lock();
    // Nothing in flight: nothing to wait for.
    int wait = m_pending.empty() ? 0 : std::max(0, std::min(waitMs, m_options.pollWaitMs));
    int ready = 0;
    CURLMcode waited = curl_multi_wait(m_multi, nullptr, 0, wait, &ready);
    if (waited != CURLM_OK) {
        m_lastError = -1;
        m_lastErrorText = curl_multi_strerror(waited);
        return -1;
    }
    // No socket has anything and no timer of libcurl's is due: a pass while the server is
    // still working costs the wait alone.
    long due = -1;
    if (ready == 0 && !m_pending.empty() && curl_multi_timeout(m_multi, &due) == CURLM_OK && due > 0)
        return static_cast<int>(m_pending.size());
    int running = 0;
    curl_multi_perform(m_multi, &running);

    // Collect first: handlers may start or drop requests, which changes the multi handle.
    // Each finished transfer is held by its request, not by its easy handle: a handler may
    // cancel the others, and a request it starts may get the memory of a cancelled handle.
    std::vector<std::pair<RequestPtr, int>> finished;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        RequestPtr request = FindPending(message->easy_handle);
        if (request) finished.emplace_back(request, message->data.result);
    }

    for (const std::pair<RequestPtr, int>& done : finished) {
        const RequestPtr& request = done.first;
        if (!request->easy) continue;  // cancelled by a handler earlier in this pass
        // Still listed while the handler runs, so a GetAsync of the same URL is dropped.
        if (request->handler) {
            m_lastErrorDetail = request->errorText;
            if (request->response.overflow)
                m_lastErrorDetail = "reply larger than " + std::to_string(m_options.maxBodyBytes) + " bytes";
            long status = 0;
            if (curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
            m_lastHttpStatus = static_cast<int>(status);
            try {
                request->handler(request->response.data, request->context, done.second);
            } catch (const std::exception& error) {
                Log(75, "reply handler failed - %s", error.what());
            } catch (...) {
                Log(75, "reply handler failed");
            }
            m_lastErrorDetail.clear();
            m_lastHttpStatus = 0;
        }
        Release(request);
    }
    return running;
}

}  // namespace qv
