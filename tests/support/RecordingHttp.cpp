// Scripted transport of the tests. Thread: the test's.
#include "support/RecordingHttp.h"

#include <algorithm>

namespace qv {
namespace test {

// A second call for the same prefix replaces the standing reply; replies queued for it by
// ReplyOnce stay queued.
void RecordingHttp::Reply(const std::string& prefix, const std::string& body, int result) {
    m_standing[prefix] = ScriptedReply(body, result);
}

void RecordingHttp::ReplyOnce(const std::string& prefix, const std::string& body, int result) {
    m_once[prefix].push_back(ScriptedReply(body, result));
}

// Only body and result change; the default's httpStatus and detail keep their values.
void RecordingHttp::SetDefault(const std::string& body, int result) {
    m_default.body = body;
    m_default.result = result;
}

// Any matching one-shot reply goes before every standing one, even one with a longer prefix: with
// ReplyOnce("/a") and Reply("/a/b"), the path "/a/b/c" first gets the "/a" reply, then the "/a/b"
// one.
SScriptedReply RecordingHttp::Answer(const std::string& path) {
    std::string bestOnce, bestStanding;
    bool haveOnce = false, haveStanding = false;
    // A used-up queue stays in the map, so empty ones are passed over; otherwise they would hide a
    // shorter prefix that still has replies.
    for (auto& entry : m_once)
        if (!entry.second.empty() && path.compare(0, entry.first.size(), entry.first) == 0 &&
            (!haveOnce || entry.first.size() > bestOnce.size())) {
            bestOnce = entry.first;
            haveOnce = true;
        }
    if (haveOnce) {
        SScriptedReply reply = m_once[bestOnce].front();
        m_once[bestOnce].pop_front();
        return reply;
    }
    for (auto& entry : m_standing)
        if (path.compare(0, entry.first.size(), entry.first) == 0 &&
            (!haveStanding || entry.first.size() > bestStanding.size())) {
            bestStanding = entry.first;
            haveStanding = true;
        }
    return haveStanding ? m_standing[bestStanding] : m_default;
}

bool RecordingHttp::Send(const SHttpRequest& request, AsyncHandler handler) {
    if (m_failNextSend) {
        m_failNextSend = false;
        m_lastError = -1;
        m_lastErrorText = "Last command failed";
        return false;
    }
    // The whole path is compared with everything in flight, whatever kind of request it was. A
    // dropped duplicate is not recorded, its handler never runs, and the last error stays as it
    // was.
    if (request.dropDuplicate)
        for (const PendingPtr& p : m_pending)
            if (p->path == request.path) return false;
    const char* method = request.put ? "PUT" : request.dropDuplicate ? "GETASYNC" : "GET";
    m_requests.push_back({method, request.path, request.body, request.maxReplyBytes});
    PendingPtr pending = std::make_shared<SPending>();
    pending->path = request.path;
    pending->context = request.context;
    pending->handler = std::move(handler);
    pending->keepOnStop = request.keepOnStop;
    m_pending.push_back(pending);
    m_lastError = 0;
    m_lastErrorText = "No Error";
    return true;
}

// Does not wait: waitMs is unused. Returns how many requests are still in flight, held ones and
// those just sent by handlers included.
int RecordingHttp::Poll(int waitMs) {
    // Only what was sent before the call is due; a request cancelled by a handler is skipped.
    std::vector<PendingPtr> due(m_pending);
    if (m_reverse) std::reverse(due.begin(), due.end());
    for (const PendingPtr& p : due) {
        if (p->cancelled || IsHeld(p->path)) continue;
        // The reply is chosen at delivery, not in Send, so one scripted after the request was sent
        // still applies, and one-shot replies are used up in delivery order.
        SScriptedReply reply = Answer(p->path);
        if (reply.result == 0 && IsGatewayStatus(reply.httpStatus)) {
            reply.result = kGatewayFailed;
            if (reply.detail.empty()) reply.detail = HttpStatusDetail(reply.httpStatus);
        }
        // Still listed while its handler runs, as the libcurl client keeps it: a polling
        // request of the same path sent from the handler is dropped.
        m_current = &reply;
        if (p->handler) p->handler(reply.body, p->context, reply.result);
        m_current = nullptr;
        // Searched for afresh because the handler may have sent or cancelled requests, which
        // changes m_pending; after a cancel the entry may already be gone.
        std::vector<PendingPtr>::iterator at = std::find(m_pending.begin(), m_pending.end(), p);
        if (at != m_pending.end()) m_pending.erase(at);
    }
    return static_cast<int>(m_pending.size());
}

// The flag is needed besides the removal: Poll walks its own copy of the list, which shares these
// entries. Handlers of cancelled requests are not called.
void RecordingHttp::Cancel(bool forStop) {
    std::vector<PendingPtr> kept;
    for (const PendingPtr& p : m_pending) {
        if (forStop && p->keepOnStop)
            kept.push_back(p);
        else
            p->cancelled = true;
    }
    m_pending.swap(kept);
}

bool RecordingHttp::IsHeld(const std::string& path) const {
    for (const std::string& prefix : m_held)
        if (path.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// Matches the exact text given to Hold and removes repeated holds together. A path stays held
// while another held prefix covers it: releasing "/a/b" does not free "/a/b/c" if "/a" is held.
void RecordingHttp::Release(const std::string& prefix) {
    m_held.erase(std::remove(m_held.begin(), m_held.end(), prefix), m_held.end());
}

size_t RecordingHttp::InFlightFor(const std::string& prefix) const {
    size_t n = 0;
    for (const PendingPtr& p : m_pending)
        if (p->path.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

std::vector<std::string> RecordingHttp::PendingPaths() const {
    std::vector<std::string> out;
    for (const PendingPtr& p : m_pending) out.push_back(p->path);
    return out;
}

// An empty method selects all requests. The comparison is exact, so "GET" leaves out those
// recorded as "GETASYNC".
std::vector<std::string> RecordingHttp::Paths(const std::string& method) const {
    std::vector<std::string> out;
    for (const SRecordedRequest& r : m_requests)
        if (method.empty() || r.method == method) out.push_back(r.path);
    return out;
}

}  // namespace test
}  // namespace qv
