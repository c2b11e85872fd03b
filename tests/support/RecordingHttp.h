// A scripted IHttp for component, operator and device tests: records every request and
// answers from a table of replies keyed by path prefix (longest prefix wins), or from a
// queue per prefix. Non-blocking requests wait until Poll delivers them.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "service/IHttp.h"

namespace qv {
namespace test {

struct SRecordedRequest {
    std::string method;  // "GET", "PUT", "GETASYNC"
    std::string path;
    std::string body;
};

struct SScriptedReply {
    int result = 0;          // transfer result; non-zero = failed transfer
    std::string body;
};

class RecordingHttp : public IHttp, public IPollable {
public:
    // Reply for every request whose path starts with prefix (repeats forever).
    void Reply(const std::string& prefix, const std::string& body, int result = 0);
    // One-shot replies used in order before the standing reply of that prefix.
    void ReplyOnce(const std::string& prefix, const std::string& body, int result = 0);
    void SetDefault(const std::string& body, int result = 0);

    int Get(const std::string& path, std::string& body) override;
    int Put(const std::string& path, const std::string& body, std::string& reply) override;
    void GetAsync(const std::string& path, const std::string& context, AsyncHandler handler) override;
    int GetLastError() const override { return m_lastError; }
    const std::string& GetLastErrorText() const override { return m_lastErrorText; }
    void SetSecure(bool secure) override { m_secure = secure; }
    bool IsSecure() const override { return m_secure; }

    // Delivers every pending non-blocking request.
    int Poll() override;
    size_t PendingCount() const { return m_pending.size(); }

    const std::vector<SRecordedRequest>& Requests() const { return m_requests; }
    std::vector<std::string> Paths(const std::string& method = "") const;
    void ClearRequests() { m_requests.clear(); }

private:
    SScriptedReply Answer(const std::string& path);

    struct SPending {
        std::string path;
        std::string context;
        AsyncHandler handler;
    };
    std::map<std::string, SScriptedReply> m_standing;
    std::map<std::string, std::deque<SScriptedReply>> m_once;
    SScriptedReply m_default;
    std::vector<SRecordedRequest> m_requests;
    std::vector<SPending> m_pending;
    int m_lastError = 0;
    std::string m_lastErrorText;
    bool m_secure = false;
};

}  // namespace test
}  // namespace qv
