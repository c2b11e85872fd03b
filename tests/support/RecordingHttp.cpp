#include "support/RecordingHttp.h"

namespace qv {
namespace test {

void RecordingHttp::Reply(const std::string& prefix, const std::string& body, int result) {
    SScriptedReply reply;
    reply.body = body;
    reply.result = result;
    m_standing[prefix] = reply;
}

void RecordingHttp::ReplyOnce(const std::string& prefix, const std::string& body, int result) {
    SScriptedReply reply;
    reply.body = body;
    reply.result = result;
    m_once[prefix].push_back(reply);
}

void RecordingHttp::SetDefault(const std::string& body, int result) {
    m_default.body = body;
    m_default.result = result;
}

SScriptedReply RecordingHttp::Answer(const std::string& path) {
    std::string bestOnce, bestStanding;
    bool haveOnce = false, haveStanding = false;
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

int RecordingHttp::Get(const std::string& path, std::string& body) {
    m_requests.push_back({"GET", path, ""});
    SScriptedReply reply = Answer(path);
    body = reply.body;
    m_lastError = reply.result;
    m_lastErrorText = reply.result ? "scripted transfer failure" : "No error";
    return reply.result;
}

int RecordingHttp::Put(const std::string& path, const std::string& body, std::string& reply) {
    m_requests.push_back({"PUT", path, body});
    SScriptedReply answer = Answer(path);
    reply = answer.body;
    m_lastError = answer.result;
    m_lastErrorText = answer.result ? "scripted transfer failure" : "No error";
    return answer.result;
}

void RecordingHttp::GetAsync(const std::string& path, const std::string& context,
                             AsyncHandler handler) {
    for (const SPending& p : m_pending)
        if (p.path == path) return;
    m_requests.push_back({"GETASYNC", path, ""});
    m_pending.push_back({path, context, handler});
    m_lastError = 0;
    m_lastErrorText = "No Error";
}

int RecordingHttp::Poll() {
    std::vector<SPending> due;
    due.swap(m_pending);
    for (SPending& p : due) {
        SScriptedReply reply = Answer(p.path);
        if (p.handler) p.handler(reply.body, p.context, reply.result);
    }
    return 0;
}

std::vector<std::string> RecordingHttp::Paths(const std::string& method) const {
    std::vector<std::string> out;
    for (const SRecordedRequest& r : m_requests)
        if (method.empty() || r.method == method) out.push_back(r.path);
    return out;
}

}  // namespace test
}  // namespace qv
