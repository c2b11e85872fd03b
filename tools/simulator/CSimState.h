// What the simulated service knows while it runs, shared by the web service, the actions
// and the control interface: the site with its current states, the sessions with their
// event queues, the scripted and delayed events, the request log and the fault table.
// Emitting a row applies it to the site and queues it for every session that may see it.
// No sockets here: the server pumps Tick. Runs on the simulator's single io_context thread.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CFaultTable.h"
#include "CQuery.h"
#include "CRequestLog.h"
#include "CSite.h"

namespace qv {
namespace sim {

struct SSession {
    std::string user;
    std::deque<SRowKeys> queue;  // event rows not yet fetched
    long long lastUsedMs = 0;
};

class CSimState {
public:
    explicit CSimState(CSite site);
    // Sessions unused for this long are forgotten, as a real service would (0 = never).
    void SetSessionIdleSeconds(int seconds) { m_idleMs = seconds * 1000LL; }
    // With a manual clock the service's time (delayed actions, scripted events, idle
    // sessions) stands still and moves only by Advance (the control command "clock").
    void SetManualClock(bool manual) {
        m_manualClock = manual;
        m_manualMs = m_startMs;
    }
    bool ManualClock() const { return m_manualClock; }
    void Advance(long long ms) {
        m_manualMs += ms;
        Tick();
    }

    CSite& Site() { return m_site; }
    // By session key.
    std::map<std::string, SSession>& Sessions() { return m_sessions; }
    // A new session of this user; returns its key.
    std::string OpenSession(const std::string& user);
    // The user of the session named by the query's sdkey (any case), marked as used;
    // nullptr for a missing or unknown key.
    const SUser* SessionUser(const SQuery& q, std::string* key = nullptr);

    // Adds DT (when missing) and EVENTSEQ, applies the row to the site's state and queues
    // it for the sessions whose user may see its component.
    void Emit(SRowKeys row);
    // Runs run after delayMs (from Tick), replacing what is pending under the same tag.
    void Defer(long long delayMs, const std::string& tag, std::function<void()> run);
    void CancelDeferred(const std::string& tag);
    // Forgets idle sessions; emits scripted and delayed events that are due.
    void Tick();

    // The state row of a component, as ComponentsStates and the control state list show it.
    SRowKeys StateRow(const SComponent& c) const;
    // Renames and emits the kind's rename row (P3TXT = the new name); false for an unknown id.
    bool RenameComponent(EKind kind, const std::string& id, const std::string& name);
    // Status numbers: one running count orders the site's state changes and the states
    // replies. Every change of a component's state row takes the next number (kept in the
    // component), and so does every ComponentsStates reply (its STATUSID).
    long long NextStatusId() { return ++m_statusId; }
    // The number a states request's statusid stands for: true with since set when it is a
    // number this run has handed out, so that the reply may hold only what changed after
    // it; false for 0, a missing, malformed, unknown or earlier run's id (answer in full).
    bool StatusKnown(const std::string* statusId, long long& since) const;
    // Whether the reply for a status may leave out what has not changed since it.
    bool AnswersChangesOnly() const { return !m_site.allStates; }
    // A component record line of the site file format ("door id=.. ..."), added as changed
    // now; false with error for a bad line.
    bool AddComponent(const std::string& line, std::string& error);
    // Removes the components with this id (of this kind, "" = any); the id counts as
    // changed now. False when there was none.
    bool RemoveComponent(const std::string& id, const std::string& kind);
    // Whether an id that names no component was removed after the status number since.
    bool RemovedSince(const std::string& id, long long since) const;

    CFaultTable& Faults() { return m_faults; }
    CRequestLog& Log() { return m_log; }

private:
    struct SDeferred {
        long long dueMs;
        std::string tag;
        std::function<void()> run;
    };
    struct SScriptState {
        long long nextMs;
    };

    long long NowMs() const;
    void ApplyRowToState(const SRowKeys& row);
    void ApplyStateKeys(const SRowKeys& row, SComponent* door, SComponent* relay, SComponent* input);
    void MarkChanged(SComponent& c) { c.changedAt = NextStatusId(); }

    CSite m_site;
    std::map<std::string, SSession> m_sessions;
    std::vector<SDeferred> m_deferred;
    std::vector<SScriptState> m_script;
    CFaultTable m_faults;
    CRequestLog m_log;
    static constexpr long long kFirstStatusId = 1000;  // the numbers handed out start above it
    long long m_statusId = kFirstStatusId;
    std::map<std::string, long long> m_removedAt;  // id -> status number of its removal
    unsigned long long m_eventSeq = 0;
    long long m_idleMs = 300000;
    long long m_startMs = 0;
    bool m_manualClock = false;
    long long m_manualMs = 0;  // the manual clock's time
};

}  // namespace sim
}  // namespace qv
