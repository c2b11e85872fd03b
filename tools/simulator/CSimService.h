// The simulated web service: answers every "TessaroService/..." request and every control
// request ("/_sim/...") from the site model, keeps the sessions with their event queues,
// scripted and delayed events, the request log and the fault table. Pure logic: the
// server feeds it request texts and pumps Tick; no sockets here. Runs on the simulator's
// single io_context thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>

#include "CFaultTable.h"
#include "CRequestLog.h"
#include "CSite.h"

namespace qv {
namespace sim {

struct SHttpReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/xml; charset=utf-8";
    bool stop = false;  // the control interface asked the simulator to stop
};

using SQuery = std::vector<std::pair<std::string, std::string>>;

class CSimService {
public:
    explicit CSimService(CSite site);
    // Sessions unused for this long are forgotten, as a real service would (0 = never).
    void SetSessionIdleSeconds(int seconds) { m_idleMs = seconds * 1000LL; }
    // With a manual clock the service's time (delayed actions, scripted events, idle
    // sessions) stands still and moves only by the control command "clock".
    void SetManualClock(bool manual) {
        m_manualClock = manual;
        m_manualMs = m_startMs;
    }

    SHttpReply Handle(const std::string& method, const std::string& target, const std::string& body);
    SHttpReply Control(const std::string& method, const std::string& target, const std::string& body);
    // Emits scripted and delayed events that are due.
    void Tick();

    CFaultTable& Faults() { return m_faults; }
    CRequestLog& Log() { return m_log; }

    static SQuery ParseQuery(const std::string& query);
    static std::string UrlDecode(const std::string& text);
    static const std::string* QueryValue(const SQuery& q, const std::string& key);  // any case
    static std::string Fault(const std::string& message);
    static std::string CommandOk();
    static std::string Rows(const std::vector<SRowKeys>& rows);
    static bool IsIntegrationId(const std::string& text, const std::string& required);

private:
    struct SSession {
        std::string user;
        std::deque<SRowKeys> queue;
        long long lastUsedMs = 0;
    };
    struct SDeferred {
        long long dueMs;
        std::string tag;
        std::function<void()> run;
    };
    struct SScriptState {
        long long nextMs;
    };

    long long NowMs() const;
    SHttpReply Xml(const std::string& body, int status = 200) const;
    SHttpReply FaultReply(const std::string& message) const { return Xml(Fault(message), 400); }
    const SUser* SessionUser(const SQuery& q, std::string* key = nullptr);

    SHttpReply Login(const SQuery& q);
    SHttpReply Logout(const SQuery& q);
    SHttpReply Identity();
    SHttpReply List(EKind kind, const SQuery& q);
    SHttpReply Record(EKind kind, const std::string& id, const SQuery& q);
    SHttpReply Features(EKind kind, const std::string& id, const SQuery& q);
    SHttpReply Rename(EKind kind, const std::string& id, const SQuery& q, const std::string& body);
    SHttpReply States(const SQuery& q);
    SHttpReply Events(const SQuery& q);
    SHttpReply OperatorInfo(const std::string& id, const SQuery& q);
    SHttpReply Action(const std::string& name, const std::string& method, const SQuery& q);

    void Emit(SRowKeys row);
    void ApplyRowToState(const SRowKeys& row);
    void Defer(long long delayMs, const std::string& tag, std::function<void()> run);
    void CancelDeferred(const std::string& tag);
    SRowKeys StateRow(const SComponent& c) const;
    bool RenameComponent(EKind kind, const std::string& id, const std::string& name);

    CSite m_site;
    std::map<std::string, SSession> m_sessions;
    std::vector<SDeferred> m_deferred;
    std::vector<SScriptState> m_script;
    CFaultTable m_faults;
    CRequestLog m_log;
    long long m_startMs;
    long long m_statusId = 1000;
    unsigned long long m_eventSeq = 0;
    long long m_idleMs = 300000;
    bool m_manualClock = false;
    long long m_manualMs = 0;  // the manual clock's time
};

}  // namespace sim
}  // namespace qv
