// Commands of the simulator's control interface. Runs on the simulator's io_context thread.
#include "CSimControl.h"

#include <cstdlib>

#include <set>

#include "CQuery.h"

namespace qv {
namespace sim {

// Turns the command word after "/_sim/" into one action on the shared CSimState and reports the
// outcome as text. A chain of ifs picks the branch; the branch reads its parameters through
// value() and returns through ok() or fail(), which both fill the one reply r. The changes land in
// the same state the simulated service answers from, so a renamed component or an ended session
// shows in its next replies. A command that matches no branch reaches the 404 at the end.
SHttpReply CSimControl::Handle(const std::string& target) {
    SHttpReply r;
    r.contentType = "text/plain";
    size_t qpos = target.find('?');
    // 6 is the length of "/_sim/"; a shorter target would make substr throw. For
    // "/_sim/event?ENUM=408" the '?' is at 11, so 11 - 6 = 5 characters are taken and cmd is
    // "event".
    std::string cmd = target.substr(6, qpos == std::string::npos ? std::string::npos : qpos - 6);
    SQuery q = CQuery::Parse(qpos == std::string::npos ? "" : target.substr(qpos + 1));
    // An absent key gives an empty string, so the commands below treat a missing parameter and an
    // empty one alike.
    auto value = [&](const char* key) {
        const std::string* v = CQuery::Value(q, key);
        return v ? *v : std::string();
    };
    auto fail = [&](const std::string& text) {
        r.status = 400;
        r.body = "error: " + text + "\n";
        return r;
    };
    auto ok = [&](const std::string& text = "ok\n") {
        r.body = text;
        return r;
    };
    if (cmd == "clock") {
        if (!m_state.ManualClock()) return fail("the clock is not manual (--manual-clock)");
        char* end = nullptr;
        const std::string text = value("advance");
        long long ms = std::strtoll(text.c_str(), &end, 10);
        // The end check refuses trailing text such as "10s". A number too large for long long
        // comes back from strtoll as its maximum, which the limit of 365 days then refuses.
        if (text.empty() || *end != '\0' || ms < 0 || ms > 86400000LL * 365) return fail("advance=MS missing or bad");
        m_state.Advance(ms);
        return ok();
    }
    if (cmd == "event") {
        SRowKeys row;
        for (const auto& kv : q) row.push_back(kv);
        if (row.empty()) return fail("no row keys");
        m_state.Emit(row);
        return ok();
    }
    if (cmd == "rename") {
        std::string kind = value("kind"), id = value("id"), name = value("name");
        if (name.empty()) return fail("name= missing");
        // One id can belong to components of several kinds. Without kind= the first one found is
        // renamed, and the return inside the loop leaves the others as they are.
        for (SComponent* c : m_state.Site().FindAny(id))
            if (kind.empty() || kind == KindName(c->kind))
                return m_state.RenameComponent(c->kind, id, name) ? ok() : fail("?");
        return fail("no such component");
    }
    if (cmd == "add") {
        std::string line = value("kind");
        // The kind becomes the first word of a text line that AddComponent reads;
        // kind=door&id=5&name=Gate ends up as door id="5" name="Gate".
        if (line != "door" && line != "relay" && line != "input")
            return fail("kind= must be door, relay or input");
        for (const auto& [k, v] : q) {
            if (CQuery::Lower(k) == "kind") continue;
            std::string quoted;
            for (char c : v) {
                // Quotes and backslashes get a backslash in front, so a value that contains them
                // does not end its quoted text early.
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            line += " " + k + "=\"" + quoted + "\"";
        }
        std::string error;
        if (!m_state.AddComponent(line, error)) return fail(error.substr(error.find(": ") + 2));
        return ok();
    }
    if (cmd == "remove") {
        return m_state.RemoveComponent(value("id"), value("kind")) ? ok() : fail("no such component");
    }
    if (cmd == "configchange") {
        std::string code = value("enum");
        if (code.empty()) code = "408";
        if (code != "408" && code != "417" && code != "432") return fail("enum= must be 408, 417 or 432");
        m_state.Emit({{"ENUM", code}});
        return ok();
    }
    if (cmd == "expire") {
        // All sessions, or those of one user; with event=1 the remaining sessions get an
        // operator row (ENUM 457, P2ID = the operator id) for each user whose key ended.
        const std::string user = value("user");
        // A set, so that a user with several sessions is kept once and causes one event row below.
        std::set<std::string> ended;
        for (auto it = m_state.Sessions().begin(); it != m_state.Sessions().end();) {
            if (user.empty() || CQuery::Lower(it->second.user) == CQuery::Lower(user)) {
                ended.insert(it->second.user);
                // erase() hands back the next element. Stepping the iterator here as well would
                // skip a session, so only the other branch increments it.
                it = m_state.Sessions().erase(it);
            } else {
                ++it;
            }
        }
        if (value("event") == "1")
            for (const auto& name : ended)
                if (const SUser* u = m_state.Site().FindUser(name))
                    m_state.Emit({{"ENUM", "457"}, {"P2ID", u->operatorId}});
        return ok();
    }
    if (cmd == "sessions") {
        std::string text;
        for (const auto& s : m_state.Sessions())
            text += s.second.user + "\t" + std::to_string(s.second.queue.size()) + "\n";
        return ok(text);
    }
    if (cmd == "fault") {
        SFault f;
        if (!CFaultTable::ParseKind(value("kind"), f.kind)) return fail("unknown fault kind");
        f.prefix = value("path");
        // With one leading slash dropped, path=/X and path=X give the same prefix.
        if (!f.prefix.empty() && f.prefix[0] == '/') f.prefix.erase(0, 1);
        // stoi and stoll throw on text that is no number and on overflow; both end in the same
        // reply. A parameter that is not given leaves the default of SFault in place.
        try {
            if (!value("count").empty()) f.count = std::stoi(value("count"));
            if (!value("ms").empty()) f.ms = std::stoi(value("ms"));
            if (!value("bytes").empty()) f.bytes = std::stoll(value("bytes"));
            if (!value("status").empty()) f.status = std::stoi(value("status"));
        } catch (const std::exception&) {
            return fail("bad number");
        }
        // A count of -1 or of 1 and more is accepted, 0 is not, and the status must have three
        // digits.
        if (f.count == 0 || f.count < -1 || f.ms < 0 || f.bytes < 0 || f.status < 100 || f.status > 999)
            return fail("bad number");
        f.body = value("body");
        f.message = value("message");
        if (f.kind == EFault::Fault && f.message.empty()) return fail("message= missing");
        m_state.Faults().Add(f);
        return ok();
    }
    if (cmd == "clearfaults") {
        m_state.Faults().Clear(value("path"));
        return ok();
    }
    if (cmd == "faults") return ok(m_state.Faults().Describe());
    if (cmd == "state") {
        std::string text, id = value("id"), kind = value("kind");
        for (const auto& c : m_state.Site().components) {
            // An empty filter lets every component pass; when both are given, both must match.
            if ((!id.empty() && c.id != id) || (!kind.empty() && kind != KindName(c.kind))) continue;
            text += std::string(KindName(c.kind)) + "\t" + c.id + "\t" + CRequestLog::EscapeField(c.name);
            // UNIQUEID is left out because the id is already the second column.
            for (const auto& [k, v] : m_state.StateRow(c))
                if (k != "UNIQUEID") text += "\t" + k + "=" + v;
            text += "\n";
        }
        return ok(text);
    }
    if (cmd == "log") return ok(m_state.Log().Text());
    if (cmd == "clearlog") {
        m_state.Log().Clear();
        return ok();
    }
    if (cmd == "stop") {
        // Must be set before ok(), which returns a copy of r. The flag only travels with the
        // reply; nothing is stopped here.
        r.stop = true;
        return ok();
    }
    r.status = 404;
    r.body = "error: unknown control command\n";
    return r;
}

}  // namespace sim
}  // namespace qv
