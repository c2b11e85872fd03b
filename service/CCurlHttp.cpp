// The libcurl HTTP client of one server. Thread: service thread only.
// Every handle: no signals, http and https only, no redirects, peer and host name verified.
#include "service/CCurlHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <curl/curl.h>

#include "host/HostLink.h"
#include "service/CReplyBudget.h"

namespace qv {

const char* const kCaBundleVariable = "ZUDODIVO_CA_BUNDLE";

const char* TransferErrorText(int result) { return curl_easy_strerror(static_cast<CURLcode>(result)); }

namespace {

// The first buffer of a reply; each later one doubles, never past the request's limit or
// the length the server announced.
const size_t kFirstReplyBuffer = 4096;

// Moves the reply into a buffer of room for needed bytes or more, taken from the budget
// before it is made; the old buffer's bytes go back once it is freed. Both are counted
// while the bytes move, so the budget bounds what is really held.
bool GrowReply(STransferBuffer& sink, size_t needed) {
    curl_off_t announced = -1;
    if (!sink.easy || curl_easy_getinfo(sink.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
    if (sink.limit != 0 && announced > static_cast<curl_off_t>(sink.limit)) {
        sink.refused = EReplyRefused::Limit;  // announced larger than allowed: not read at all
        return false;
    }
    size_t target = std::max(std::max(needed, kFirstReplyBuffer), 2 * sink.data.capacity());
    if (announced >= static_cast<curl_off_t>(needed) && static_cast<curl_off_t>(target) > announced)
        target = static_cast<size_t>(announced);
    if (sink.limit != 0 && target > sink.limit) target = sink.limit;  // needed is within the limit
    const size_t cost = target + 1;  // with its terminating nul
    if (sink.budget && !sink.budget->Take(cost, target)) {
        sink.refused = EReplyRefused::Budget;
        return false;
    }
    std::string grown;
    grown.reserve(target);
    const size_t held = grown.capacity() + 1;
    if (sink.budget && held > cost && !sink.budget->Take(held - cost, held - 1)) {
        sink.budget->Give(cost);
        sink.refused = EReplyRefused::Budget;
        return false;
    }
    if (sink.budget && held < cost) sink.budget->Give(cost - held);
    grown.append(sink.data);
    sink.data.swap(grown);
    std::string().swap(grown);  // frees the old buffer
    if (sink.budget) sink.budget->Give(sink.charged);
    sink.charged = sink.budget ? held : 0;
    return true;
}

size_t WriteSink(char* data, size_t size, size_t count, void* user) {
    STransferBuffer* sink = static_cast<STransferBuffer*>(user);
    size_t bytes = size * count;
    size_t held = sink->data.size();
    if (sink->limit != 0 && bytes > sink->limit - held) {
        sink->refused = EReplyRefused::Limit;
        return 0;  // short write: libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    if (bytes > sink->data.capacity() - held && !GrowReply(*sink, held + bytes)) return 0;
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

std::string Endpoint(const char* ip, int port) { return std::string(ip) + " " + std::to_string(port); }

std::string Endpoint(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = {0};
    int port = 0;
    if (address.ss_family == AF_INET) {
        const sockaddr_in& v4 = reinterpret_cast<const sockaddr_in&>(address);
        inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const sockaddr_in6& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return Endpoint(text, port);
}

// "local ip port > peer ip port" of a connected socket; empty while it is not connected.
std::string Connection(int fd) {
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return std::string();
    return Endpoint(local) + " > " + Endpoint(peer);
}

// Whether every byte written to the socket has been acknowledged by its peer.
bool AllAcknowledged(int fd) {
    int unacknowledged = 0;
    return ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
}

// Whether closing the socket sends a reset (and drops what is still unsent) or closes in order.
void SetResetOnClose(int fd, bool reset) {
    linger option{};
    option.l_onoff = reset ? 1 : 0;
    option.l_linger = 0;
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
}

}  // namespace

// libcurl's socket callbacks: which request's exchange is under way on which socket, and
// how a socket closes.
struct SCurlSockets {
    static int Opened(void* client, curl_socket_t fd, curlsocktype purpose) {
        if (purpose == CURLSOCKTYPE_IPCXN) static_cast<CCurlHttp*>(client)->m_sockets[fd] = CCurlHttp::SSocket();
        return CURL_SOCKOPT_OK;
    }

    // Right before a request goes out on a connection, new or reused.
    static int Sending(void* requestData, char* peerIp, char* localIp, int peerPort, int localPort) {
        ccb::SAsyncRequest* request = static_cast<ccb::SAsyncRequest*>(requestData);
        CCurlHttp* client = request->client;
        const std::string connection = Endpoint(localIp, localPort) + " > " + Endpoint(peerIp, peerPort);
        for (auto& entry : client->m_sockets) {
            CCurlHttp::SSocket& socket = entry.second;
            if (socket.connection.empty()) socket.connection = Connection(entry.first);
            if (socket.connection != connection) continue;
            socket.user = request;
            if (socket.reset) SetResetOnClose(entry.first, false);
            socket.reset = false;
            break;
        }
        return CURL_PREREQFUNC_OK;
    }

    static int Closed(void* clientData, curl_socket_t fd) {
        CCurlHttp* client = static_cast<CCurlHttp*>(clientData);
        std::map<int, CCurlHttp::SSocket>::iterator it = client->m_sockets.find(fd);
        if (it != client->m_sockets.end()) {
            ccb::SAsyncRequest* user = it->second.user;
            client->m_sockets.erase(it);
            if (user) {
                // Closed by libcurl as the transfer ended: how is known once its result is.
                client->m_closing.push_back(CCurlHttp::SClosing{fd, user});
                return 0;
            }
        }
        return close(fd);
    }
};

CCurlHttp::CCurlHttp(const std::string& host, const std::string& port, const SHttpOptions& options)
    : m_host(host), m_port(port), m_options(options),
      m_budget(options.budget ? options.budget : CReplyBudget::Process()) {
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
    for (const SClosing& closing : m_closing) {  // none is left: each belonged to a request
        SetResetOnClose(closing.fd, true);
        close(closing.fd);
    }
    m_closing.clear();
    for (CURL* easy : m_spare) curl_easy_cleanup(easy);
    m_spare.clear();
    if (m_multi) curl_multi_cleanup(m_multi);  // closes the idle connections, in order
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
    CollectFinished();  // a transfer that has just ended is settled by its own result
    std::vector<RequestPtr> pending;
    pending.swap(m_pending);
    for (const RequestPtr& request : pending) Release(request);
}

void CCurlHttp::CancelForStop() {
    CollectFinished();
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

bool CCurlHttp::SetCommonOptions(ccb::SAsyncRequest& request, size_t limit) {
    CURL* easy = request.easy;
    STransferBuffer& sink = request.response;
    sink.limit = limit;
    sink.budget = m_budget.get();
    sink.easy = easy;
    bool ok = true;
    ok &= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    // One exchange at a time on a connection, so that resetting it touches no other request.
    ok &= curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, m_options.connectTimeoutMs) == CURLE_OK;
    if (request.patientReply) {
        // Given up after the limit without a byte; a reply that keeps coming gets longer.
        const long seconds = std::max(1L, (m_options.totalTimeoutMs + 999) / 1000);
        ok &= curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kPatientReplyFactor * m_options.totalTimeoutMs) == CURLE_OK;
        ok &= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
        ok &= curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, seconds) == CURLE_OK;
    } else {
        ok &= curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, m_options.totalTimeoutMs) == CURLE_OK;
    }
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteSink) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // Which request is under way on which socket (a libcurl without the callback that tells,
    // older than 7.80, closes every connection in order, as it would on its own).
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &SCurlSockets::Opened);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &SCurlSockets::Closed);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &request);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &SCurlSockets::Sending);
    const char* bundle = getenv(kCaBundleVariable);
    if (bundle && *bundle) ok &= curl_easy_setopt(easy, CURLOPT_CAINFO, bundle) == CURLE_OK;
    request.errorText[0] = '\0';
    ok &= curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request.errorText) == CURLE_OK;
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
    entry->client = this;
    entry->handler = std::move(handler);
    entry->url = url;
    entry->context = request.context;
    entry->keepOnStop = request.keepOnStop;
    entry->patientReply = request.patientReply;
    entry->source.data = request.body;
    const size_t limit = request.maxReplyBytes != 0 ? request.maxReplyBytes : m_options.maxBodyBytes;
    bool ok = entry->easy && SetCommonOptions(*entry, limit);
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
    CollectFinished();  // what this pass ended is delivered by the next Poll
    return true;
}

CCurlHttp::RequestPtr CCurlHttp::FindPending(CURL* easy) const {
    for (const RequestPtr& request : m_pending)
        if (request->easy == easy) return request;
    return RequestPtr();
}

void CCurlHttp::CollectFinished() {
    if (!m_multi) return;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(m_multi, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        RequestPtr request = FindPending(message->easy_handle);
        if (!request || request->finished) continue;
        request->finished = true;
        request->result = message->data.result;
        EndExchange(*request, request->result == CURLE_OK);
        m_finished.push_back(request);
    }
}

void CCurlHttp::EndExchange(ccb::SAsyncRequest& request, bool healthy) {
    // A failed exchange whose request went out on a connection (the sockets it was sent on
    // are known from the moment before it is sent): had the other end taken all of it?
    for (size_t i = 0; i < m_closing.size();) {
        if (m_closing[i].user != &request) {
            ++i;
            continue;
        }
        if (!healthy) request.delivered = request.delivered || AllAcknowledged(m_closing[i].fd);
        if (!healthy) SetResetOnClose(m_closing[i].fd, true);
        close(m_closing[i].fd);
        m_closing.erase(m_closing.begin() + static_cast<std::ptrdiff_t>(i));
    }
    for (auto& entry : m_sockets) {
        if (entry.second.user != &request) continue;
        entry.second.user = nullptr;
        if (!healthy) {
            request.delivered = request.delivered || AllAcknowledged(entry.first);
            // libcurl closes it as the transfer is dropped: with a reset.
            SetResetOnClose(entry.first, true);
            entry.second.reset = true;
        }
    }
}

void CCurlHttp::FreeReply(STransferBuffer& reply) {
    std::string().swap(reply.data);
    if (reply.budget) reply.budget->Give(reply.charged);
    reply.charged = 0;
}

void CCurlHttp::Release(const RequestPtr& request) {
    for (std::vector<RequestPtr>::iterator it = m_pending.begin(); it != m_pending.end(); ++it) {
        if (*it == request) {
            m_pending.erase(it);
            break;
        }
    }
    m_finished.erase(std::remove(m_finished.begin(), m_finished.end(), request), m_finished.end());
    if (request->easy) {
        // Given up on before its end: whatever of the request is still unsent never goes out.
        if (!request->finished) EndExchange(*request, false);
        if (m_multi) curl_multi_remove_handle(m_multi, request->easy);
        GiveBack(request->easy);
        request->easy = nullptr;
    }
    curl_slist_free_all(request->headers);
    request->headers = nullptr;
    // The reply whose handler runs stays until the handler is done; Poll frees it then.
    if (request.get() != m_delivering) FreeReply(request->response);
}

size_t CCurlHttp::ReplyBytesHeld() const {
    size_t held = 0;
    for (const RequestPtr& request : m_pending) held += request->response.charged;
    return held;
}

std::string CCurlHttp::RefusedDetail(const ccb::SAsyncRequest& request) const {
    if (request.response.refused == EReplyRefused::Limit)
        return "reply larger than " + std::to_string(request.response.limit) + " bytes";
    return "replies under way would pass their budget of " + std::to_string(m_budget->Total()) + " bytes";
}

int CCurlHttp::Poll(int waitMs) {
    if (!m_multi) return -1;
    // A handler may drop the last other holder of this client: keep it alive until done.
    std::shared_ptr<CCurlHttp> self = weak_from_this().lock();
    // Nothing in flight: nothing to wait for.
    int wait = m_pending.empty() || !m_finished.empty() ? 0 : std::max(0, std::min(waitMs, m_options.pollWaitMs));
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
    if (ready == 0 && m_finished.empty() && !m_pending.empty() && curl_multi_timeout(m_multi, &due) == CURLM_OK &&
        due > 0)
        return static_cast<int>(m_pending.size());
    int running = 0;
    curl_multi_perform(m_multi, &running);
    CollectFinished();

    // Handlers may start or drop requests: those that end meanwhile wait for the next Poll.
    // Each finished transfer is held by its request, not by its easy handle: a handler may
    // cancel the others, and a request it starts may get the memory of a cancelled handle.
    std::vector<RequestPtr> finished;
    finished.swap(m_finished);
    for (const RequestPtr& request : finished) {
        if (!request->easy) continue;  // cancelled by a handler earlier in this pass
        // Still listed while the handler runs, so a GetAsync of the same URL is dropped.
        if (request->handler) {
            int result = request->result;
            m_lastErrorDetail = request->errorText;
            if (request->response.refused != EReplyRefused::None) m_lastErrorDetail = RefusedDetail(*request);
            long status = 0;
            if (curl_easy_getinfo(request->easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
            m_lastHttpStatus = static_cast<int>(status);
            m_lastDelivered = result != CURLE_OK && request->delivered;
            if (result == CURLE_OK && IsGatewayStatus(m_lastHttpStatus)) {
                result = kGatewayFailed;  // a gateway's page, not the service's reply
                m_lastErrorDetail = HttpStatusDetail(m_lastHttpStatus);
            }
            m_delivering = request.get();
            try {
                request->handler(request->response.data, request->context, result);
            } catch (const std::exception& error) {
                Log(75, "reply handler failed - %s", error.what());
            } catch (...) {
                Log(75, "reply handler failed");
            }
            m_delivering = nullptr;
            m_lastErrorDetail.clear();
            m_lastHttpStatus = 0;
            m_lastDelivered = false;
        }
        Release(request);
    }
    return running;
}

}  // namespace qv
