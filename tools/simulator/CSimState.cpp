// Sessions, event queues and timed events of the simulated service. Runs on the
// simulator's io_context thread.
#include "CSimState.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <random>

namespace qv {
namespace sim {

namespace {

// Keeps the running state of the simulated service on one clock, NowMs, which the idle check,
// scripted events and delayed actions share. A row enters through Emit, which stamps it, applies
// it to the site and copies it into the queue of each session whose user may see it. State changes
// are found by comparing StateRow before and after, and a difference takes the next status number.
// Tick must be called repeatedly, since nothing timed happens without it.
const size_t kMaxQueue = 10000;

std::string NewSessionKey() {
    static std::random_device rd;
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 8; ++i) {
        unsigned v = rd();
        // Takes the low four bits of each of the four low bytes of v, so 8 draws give a key of 32
        // hex digits.
        for (int j = 0; j < 4; ++j) key += hex[(v >> (j * 8)) & 0xF];
    }
    return key;
}

// Reads the wall clock, not NowMs, so the DT of emitted rows moves on even while a manual clock
// stands still.
std::string LocalTimeText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

const char* RenameCode(EKind kind) {
    switch (kind) {
        case EKind::Door: return "410";
        case EKind::Relay: return "428";
        case EKind::Input: return "420";
    }
    return "";
}

}  // namespace

CSimState::CSimState(CSite site) : m_site(std::move(site)) {
    m_startMs = NowMs();
    // m_script runs parallel to m_site.events: entry i holds the next due time of event i, and
    // Tick relies on the matching index.
    for (const auto& e : m_site.events) m_script.push_back({m_startMs + e.afterMs});
}

// The steady clock never jumps back when the system time is set. The manual clock starts from
// m_startMs, so due times computed in the constructor stay comparable with it.
long long CSimState::NowMs() const {
    if (m_manualClock) return m_manualMs;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- sessions ----

std::string CSimState::OpenSession(const std::string& user) {
    std::string key = NewSessionKey();
    m_sessions[key].user = user;
    // Without this the session would count as unused since time 0, and the next Tick could drop
    // it.
    m_sessions[key].lastUsedMs = NowMs();
    return key;
}

const SUser* CSimState::SessionUser(const SQuery& q, std::string* keyOut) {
    const std::string* key = CQuery::Value(q, "sdkey");
    if (!key) return nullptr;
    auto it = m_sessions.find(*key);
    if (it == m_sessions.end()) return nullptr;
    // Restarts the idle period for any known key, even when the lookup below finds no user.
    it->second.lastUsedMs = NowMs();
    if (keyOut) *keyOut = *key;
    return m_site.FindUser(it->second.user);
}

// ---- component states ----

bool CSimState::RenameComponent(EKind kind, const std::string& id, const std::string& name) {
    SComponent* c = m_site.Find(kind, id);
    if (!c) return false;
    c->name = name;
    // The row carries no state keys and the name is not part of StateRow, so a rename takes no
    // status number.
    Emit({{"ENUM", RenameCode(kind)}, {"UNIQUEID", id}, {"P1ID", id}, {"P3TXT", name}});
    return true;
}

SRowKeys CSimState::StateRow(const SComponent& c) const {
    SRowKeys row = {{"UNIQUEID", c.id}};
    // An offline component shows only its failure. Its stored state can still change underneath,
    // but as the row stays equal, that takes no status number.
    if (c.offline) {
        row.emplace_back("CONTROLLERFAILURE", "1");
        return row;
    }
    switch (c.kind) {
        case EKind::Door:
            row.emplace_back("OPENSTATE", c.openState);
            row.emplace_back("LOCKSTATE", c.locked ? "LOCKED" : "UNLOCKED");
            row.emplace_back("READERDISABLE", c.readerDisabled ? "1" : "0");
            if (c.partition != "0") row.emplace_back("ARMED", c.armed ? "1" : "0");
            break;
        case EKind::Relay:
            row.emplace_back("STATE", c.active ? "ACTIVATED" : "DEACTIVATED");
            break;
        case EKind::Input:
            row.emplace_back("STATE", c.InputStateText());
            break;
    }
    return row;
}

bool CSimState::StatusKnown(const std::string* statusId, long long& since) const {
    // Eighteen digits always fit in a long long, so the sum below cannot overflow.
    if (!statusId || statusId->empty() || statusId->size() > 18) return false;
    long long value = 0;
    for (char ch : *statusId) {
        if (ch < '0' || ch > '9') return false;
        value = value * 10 + (ch - '0');
    }
    // With m_statusId at 1005, "1003" is accepted, while "1000" and "1006" are refused.
    if (value <= kFirstStatusId || value > m_statusId) return false;
    since = value;
    return true;
}

bool CSimState::AddComponent(const std::string& line, std::string& error) {
    const size_t before = m_site.components.size();
    if (!m_site.ParseLine(line, 1, error)) return false;
    // Only components appended by this line are marked, each with its own number. A line of
    // another record kind marks nothing.
    for (size_t i = before; i < m_site.components.size(); ++i) MarkChanged(m_site.components[i]);
    return true;
}

bool CSimState::RemoveComponent(const std::string& id, const std::string& kind) {
    if (!m_site.Remove(id, kind)) return false;
    // A later removal of the same id overwrites the number, so the map holds the latest one.
    m_removedAt[id] = NextStatusId();
    return true;
}

bool CSimState::RemovedSince(const std::string& id, long long since) const {
    auto it = m_removedAt.find(id);
    return it != m_removedAt.end() && it->second > since;
}

// ---- events ----

void CSimState::ApplyRowToState(const SRowKeys& row) {
    std::string id = RowValue(row, "UNIQUEID");
    if (id.empty()) id = RowValue(row, "P1ID");
    const std::string open = RowValue(row, "OPENSTATE");
    SComponent* door = m_site.Find(EKind::Door, id);
    // A row about another component can still report a door's opening; P3ID then names the door.
    if (!door && !open.empty()) door = m_site.Find(EKind::Door, RowValue(row, "P3ID"));
    SComponent* relay = m_site.Find(EKind::Relay, id);
    SComponent* input = m_site.Find(EKind::Input, id);
    // A component whose state row the event changes takes the next status number.
    SComponent* touched[] = {door, relay, input};
    // One id may name a door, a relay and an input at once, so each is compared on its own. An
    // event that repeats the current state leaves the rows equal and takes no number.
    SRowKeys before[3];
    for (size_t i = 0; i < 3; ++i)
        if (touched[i]) before[i] = StateRow(*touched[i]);
    ApplyStateKeys(row, door, relay, input);
    for (size_t i = 0; i < 3; ++i)
        if (touched[i] && StateRow(*touched[i]) != before[i]) MarkChanged(*touched[i]);
}

void CSimState::ApplyStateKeys(const SRowKeys& row, SComponent* door, SComponent* relay, SComponent* input) {
    const std::string open = RowValue(row, "OPENSTATE");
    if (door) {
        // Values that match none of these forms, including an absent key, leave the door's open
        // state as it was.
        if (open == "OPEN" || open == "STILLOPEN") door->openState = "OPEN";
        else if (open == "CLOSE") door->openState = "CLOSE";
        else if (StartsWith(open, "FORCE")) door->openState = "FORCED";
        else if (open.find("OPENTOOLONG") != std::string::npos) door->openState = "OPENTOOLONG";
        const std::string lock = RowValue(row, "LOCKSTATE");
        // Tests the prefix: "LOCKED" locks, while "UNLOCKED" does not start with "LOCK" and so
        // unlocks.
        if (!lock.empty()) door->locked = StartsWith(lock, "LOCK");
        const std::string reader = RowValue(row, "READERDISABLE");
        if (!reader.empty()) door->readerDisabled = reader == "1";
        const std::string armed = RowValue(row, "ARMED");
        if (!armed.empty()) door->armed = armed == "1";
    }
    const std::string state = RowValue(row, "STATE");
    if (state.empty()) return;
    if (relay) relay->active = !StartsWith(state, "DEACTIVATE");
    if (input) {
        input->alarmed = !StartsWith(state, "NORMAL");
        // Both flags come from one text: "ALARM_NOTSUPERVISED" sets alarmed and clears supervised,
        // and plain "NORMAL" does the reverse.
        input->supervised = state.find("NOTSUPERVISED") == std::string::npos;
    }
}

void CSimState::Emit(SRowKeys row) {
    if (RowValue(row, "DT").empty()) SetRowValue(row, "DT", LocalTimeText());
    // Replaces any EVENTSEQ the row brought along. The count covers all rows, so a session with
    // limited rights sees gaps in it.
    SetRowValue(row, "EVENTSEQ", std::to_string(++m_eventSeq));
    ApplyRowToState(row);
    std::string id = RowValue(row, "UNIQUEID");
    if (id.empty()) id = RowValue(row, "P1ID");
    std::vector<SComponent*> about = m_site.FindAny(id);
    for (auto& [key, session] : m_sessions) {
        const SUser* user = m_site.FindUser(session.user);
        if (!user) continue;
        // A row whose id matches no component goes to every session with a known user. Otherwise
        // the right to one component of that id is enough.
        bool visible = about.empty();
        for (SComponent* c : about) visible = visible || user->Sees(c->kind, c->id);
        if (!visible) continue;
        // A session that does not fetch loses its oldest rows first, which bounds its memory.
        if (session.queue.size() >= kMaxQueue) session.queue.pop_front();
        session.queue.push_back(row);
    }
}

void CSimState::Defer(long long delayMs, const std::string& tag, std::function<void()> run) {
    CancelDeferred(tag);
    m_deferred.push_back({NowMs() + delayMs, tag, std::move(run)});
}

void CSimState::CancelDeferred(const std::string& tag) {
    m_deferred.erase(std::remove_if(m_deferred.begin(), m_deferred.end(),
                                    [&](const SDeferred& d) { return d.tag == tag; }),
                     m_deferred.end());
}

void CSimState::Tick() {
    const long long now = NowMs();
    // Idle sessions go first, so events due now are not queued for them. A session idle for
    // exactly m_idleMs is still kept.
    if (m_idleMs > 0)
        for (auto it = m_sessions.begin(); it != m_sessions.end();)
            it = now - it->second.lastUsedMs > m_idleMs ? m_sessions.erase(it) : std::next(it);
    for (size_t i = 0; i < m_script.size(); ++i) {
        if (now < m_script[i].nextMs) continue;
        Emit(m_site.events[i].keys);
        const long long every = m_site.events[i].everyMs;
        if (every == 0) {
            m_script[i].nextMs = LLONG_MAX;
        } else {
            while (m_script[i].nextMs <= now) m_script[i].nextMs += every;
        }
    }
    // Due actions are moved out before any runs, because an action may call Defer or
    // CancelDeferred and change m_deferred. What it defers waits for a later Tick.
    std::vector<SDeferred> due;
    for (auto it = m_deferred.begin(); it != m_deferred.end();) {
        if (it->dueMs <= now) {
            due.push_back(std::move(*it));
            it = m_deferred.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& d : due) d.run();
}

}  // namespace sim
}  // namespace qv
