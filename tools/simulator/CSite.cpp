// Site file parser and site lookups. Runs on the simulator's io_context thread.
#include "CSite.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv {
namespace sim {

namespace {

// Turns site text into a CSite and looks up its users and components. LoadFile hands the text to
// Parse, which feeds it line by line to ParseLine; SplitSiteLine cuts a line into tokens, and
// LineParser picks the record kind from the first one. User, component and event records are built
// in a local object and appended only once all their keys have passed. Parse errors travel back as
// false with a text starting "line N:". Lookups are linear scans that return pointers into the
// vectors, so adding or removing elements can invalidate them.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Reads seconds, with fractions, into milliseconds rounded to the nearest: "2.5" gives 2500. Text
// after the number, as in "5s", makes it fail and leaves ms untouched.
bool ParseSeconds(const std::string& text, long long& ms) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || v < 0 || v > 1e7) return false;
    ms = static_cast<long long>(v * 1000.0 + 0.5);
    return true;
}

bool ParseInt(const std::string& text, int& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character that is no digit, so "12x" fails on the end test. On
    // overflow it returns the largest long, which the upper limit rejects.
    if (*end != '\0' || v < 0 || v > 1000000) return false;
    out = static_cast<int>(v);
    return true;
}

bool ParseBool(const std::string& text, bool& out) {
    std::string t = Lower(text);
    if (t == "1" || t == "yes" || t == "true") { out = true; return true; }
    if (t == "0" || t == "no" || t == "false") { out = false; return true; }
    return false;
}

// "*" grants all, "-" or an empty value grants none, and anything else is a comma-separated id
// list. The ids are not checked against the components, so a user record may come before the doors
// it names.
bool ParseRights(const std::string& text, SRights& rights) {
    rights.ids.clear();
    if (text == "*") { rights.all = true; return true; }
    rights.all = false;
    if (text == "-" || text.empty()) return true;
    std::stringstream ss(text);
    std::string id;
    while (std::getline(ss, id, ',')) {
        // An empty item, as in "A,,B", makes the whole value bad.
        if (id.empty()) return false;
        rights.ids.insert(id);
    }
    return true;
}

// Allows 1 to 64 characters. Commas are excluded, as they separate the ids in a rights list.
bool ValidId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
    return true;
}

// Accepts only the 8-4-4-4-12 form, with dashes at 8, 13, 18 and 23 and no braces.
bool IsGuid(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Parses one record into the site it refers to. The line number serves the error texts and is kept
// in scripted events.
class LineParser {
public:
    LineParser(CSite& site, int line) : m_site(site), m_line(line) {}

    // Needs at least one token; ParseLine returns early for lines without any. Record kinds are
    // case-sensitive.
    bool Run(const std::vector<std::string>& tokens, std::string& error) {
        const std::string& kind = tokens[0];
        std::vector<std::pair<std::string, std::string>> kv;
        for (size_t i = 1; i < tokens.size(); ++i) {
            // Splits at the first '=', so "name=a=b" gives the value "a=b". An empty value passes
            // here and is judged by the record's own checks; an empty key is refused.
            size_t eq = tokens[i].find('=');
            if (eq == std::string::npos || eq == 0)
                return Fail(error, "expected key=value, got '" + tokens[i] + "'");
            kv.emplace_back(tokens[i].substr(0, eq), tokens[i].substr(eq + 1));
        }
        if (kind == "server") return Server(kv, error);
        if (kind == "user") return User(kv, error);
        if (kind == "door") return Component(EKind::Door, kv, error);
        if (kind == "relay") return Component(EKind::Relay, kv, error);
        if (kind == "input") return Component(EKind::Input, kv, error);
        if (kind == "event") return Event(kv, error);
        return Fail(error, "unknown record '" + kind + "' (expected server, user, door, relay, input or event)");
    }

private:
    using KV = std::vector<std::pair<std::string, std::string>>;

    // Returns false in every case, so a caller can report and leave in one statement.
    bool Fail(std::string& error, const std::string& what) {
        error = "line " + std::to_string(m_line) + ": " + what;
        return false;
    }
    bool BadValue(std::string& error, const std::string& key, const std::string& value) {
        return Fail(error, "bad value '" + value + "' for " + key);
    }

    // Writes straight into the site, so a further server line changes only the keys it names.
    bool Server(const KV& kv, std::string& error) {
        for (const auto& [k, v] : kv) {
            if (k == "name") m_site.connectionName = v;
            else if (k == "version") m_site.version = v;
            else if (k == "integration") {
                if (!IsGuid(v)) return BadValue(error, k, v);
                // Stored in lower case, so that two spellings of the same GUID end up equal.
                m_site.integration = Lower(v);
            } else if (k == "states") {
                if (v != "changed" && v != "all") return BadValue(error, k, v);
                m_site.allStates = v == "all";
            } else return Fail(error, "unknown key '" + k + "' for server");
        }
        return true;
    }

    bool User(const KV& kv, std::string& error) {
        SUser u;
        // Tracked apart from the value, so that an explicit empty password= is accepted while a
        // missing key is an error.
        bool havePassword = false;
        for (const auto& [k, v] : kv) {
            if (k == "name") u.name = v;
            else if (k == "password") { u.password = v; havePassword = true; }
            else if (k == "operator") u.operatorId = v;
            else if (k == "infos") { if (!ParseBool(v, u.readsOperatorInfos)) return BadValue(error, k, v); }
            else if (k == "doors") { if (!ParseRights(v, u.doors)) return BadValue(error, k, v); }
            else if (k == "relays") { if (!ParseRights(v, u.relays)) return BadValue(error, k, v); }
            else if (k == "inputs") { if (!ParseRights(v, u.inputs)) return BadValue(error, k, v); }
            else return Fail(error, "unknown key '" + k + "' for user");
        }
        if (u.name.empty()) return Fail(error, "user needs name=");
        if (!havePassword) return Fail(error, "user needs password=");
        // FindUser ignores case, so "Admin" and "admin" count as duplicates.
        if (m_site.FindUser(u.name)) return Fail(error, "duplicate user '" + u.name + "'");
        // Derived from the number of users before this one: the first user gets "100", the third
        // "102".
        if (u.operatorId.empty()) u.operatorId = std::to_string(100 + m_site.users.size());
        m_site.users.push_back(u);
        return true;
    }

    // Each key is tied to its kind, so unlock= on a relay is reported as an unknown key. The keys
    // may come in any order, which is why id and name are checked only after the loop.
    bool Component(EKind kind, const KV& kv, std::string& error) {
        SComponent c;
        c.kind = kind;
        const std::string kname = KindName(kind);
        for (const auto& [k, v] : kv) {
            bool ok = true;
            if (k == "id") c.id = v;
            else if (k == "name") c.name = v;
            else if (k == "offline") ok = ParseBool(v, c.offline);
            else if (kind == EKind::Door && k == "contact") c.contact = v;
            else if (kind == EKind::Door && k == "interlock") c.interlock = v;
            else if (kind == EKind::Door && k == "rex") c.rex = v;
            else if (kind == EKind::Door && k == "rex2") c.rex2 = v;
            else if (kind == EKind::Door && k == "partition") { c.partition = v; ok = ValidId(v); }
            else if (kind == EKind::Door && k == "unlock") ok = ParseInt(v, c.unlockSeconds);
            else if (kind == EKind::Door && k == "open") {
                c.openState = v;
                // The value is already stored when it is checked, but a bad one is lost with the
                // local component.
                ok = (v == "OPEN" || v == "CLOSE" || v == "FORCED" || v == "OPENTOOLONG");
            } else if (kind == EKind::Door && k == "lock") {
                ok = (v == "LOCKED" || v == "UNLOCKED");
                c.locked = (v == "LOCKED");
            } else if (kind == EKind::Door && k == "reader") {
                ok = (v == "ENABLED" || v == "DISABLED");
                c.readerDisabled = (v == "DISABLED");
            } else if (kind == EKind::Door && k == "armed") ok = ParseBool(v, c.armed);
            else if (kind == EKind::Relay && k == "activate") ok = ParseInt(v, c.activateSeconds);
            else if (kind == EKind::Relay && k == "state") {
                ok = (v == "ACTIVATED" || v == "DEACTIVATED");
                c.active = (v == "ACTIVATED");
            } else if (kind == EKind::Input && k == "supervise") ok = ParseInt(v, c.superviseSeconds);
            else if (kind == EKind::Input && k == "state") {
                // Supervision has its own key here, whereas event rows carry both facts in one
                // STATE text.
                ok = (v == "NORMAL" || v == "ALARM");
                c.alarmed = (v == "ALARM");
            } else if (kind == EKind::Input && k == "supervised") ok = ParseBool(v, c.supervised);
            else return Fail(error, "unknown key '" + k + "' for " + kname);
            if (!ok) return BadValue(error, k, v);
        }
        if (!ValidId(c.id)) return Fail(error, kname + " needs id= (letters, digits, '-', '_', '.')");
        if (c.name.empty()) return Fail(error, kname + " needs name=");
        // Ids are unique only within a kind. A door and a relay may share one, which is why
        // FindAny can return several components.
        if (m_site.Find(kind, c.id)) return Fail(error, "duplicate " + kname + " id '" + c.id + "'");
        m_site.components.push_back(c);
        return true;
    }

    // after and every set the timing, and any other key becomes part of the emitted row. So a row
    // cannot carry keys with those two names.
    bool Event(const KV& kv, std::string& error) {
        SScriptedEvent e;
        e.line = m_line;
        bool haveAfter = false;
        for (const auto& [k, v] : kv) {
            if (k == "after") {
                if (!ParseSeconds(v, e.afterMs)) return BadValue(error, k, v);
                haveAfter = true;
            } else if (k == "every") {
                // The shortest period is 0.01 s. Zero is refused because Tick reads it as "once",
                // and its catch-up loop needs a positive step.
                if (!ParseSeconds(v, e.everyMs) || e.everyMs < 10) return BadValue(error, k, v);
            } else {
                for (char ch : k)
                    if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_')
                        return Fail(error, "bad row key '" + k + "'");
                // Keeps the file's order and does not merge repeated keys.
                e.keys.emplace_back(k, v);
            }
        }
        if (!haveAfter && e.everyMs == 0) return Fail(error, "event needs after= or every=");
        // every=30 alone first fires at 30 s, then at 60 s. With after=5 it fires at 5 s, then 35
        // s.
        if (!haveAfter) e.afterMs = e.everyMs;
        if (e.keys.empty()) return Fail(error, "event has no row keys");
        m_site.events.push_back(e);
        return true;
    }

    CSite& m_site;
    int m_line;
};

}  // namespace

// A key with an empty value looks the same as a missing one. Of repeated keys, the first counts.
std::string RowValue(const SRowKeys& row, const std::string& key) {
    for (const auto& [k, v] : row)
        if (k == key) return v;
    return "";
}

// Changes the first match, the same one RowValue reads.
void SetRowValue(SRowKeys& row, const std::string& key, const std::string& value) {
    for (auto& kv : row)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    row.emplace_back(key, value);
}

// The words are the record kinds of the site file, and Remove compares its kind filter with them.
const char* KindName(EKind kind) {
    switch (kind) {
        case EKind::Door: return "door";
        case EKind::Relay: return "relay";
        case EKind::Input: return "input";
    }
    return "";
}

bool SUser::Sees(EKind kind, const std::string& id) const {
    switch (kind) {
        case EKind::Door: return doors.Allows(id);
        case EKind::Relay: return relays.Allows(id);
        case EKind::Input: return inputs.Allows(id);
    }
    return false;
}

// Gives one of four texts, such as "NORMAL_NOTSUPERVISED". The alarm part must come first, because
// CSimState::ApplyStateKeys tests for the prefix "NORMAL" when it reads a STATE value.
std::string SComponent::InputStateText() const {
    std::string s = alarmed ? "ALARM" : "NORMAL";
    if (!supervised) s += "_NOTSUPERVISED";
    return s;
}

bool SplitSiteLine(const std::string& line, std::vector<std::string>& tokens, std::string& error) {
    tokens.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        // '#' starts a comment only where a token would begin; in name=a#b it is part of the
        // value.
        if (i >= line.size() || line[i] == '#') break;
        std::string tok;
        while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
            // A quote may open in the middle of a token: name="Main door" becomes the single token
            // name=Main door, without the quotes.
            if (line[i] == '"') {
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    if (line[i] == '\\' && i + 1 < line.size()) { tok += line[i + 1]; i += 2; continue; }
                    if (line[i] == '"') { closed = true; ++i; break; }
                    tok += line[i++];
                }
                if (!closed) { error = "unterminated quote"; return false; }
            } else {
                tok += line[i++];
            }
        }
        tokens.push_back(tok);
    }
    return true;
}

bool CSite::Parse(const std::string& text, CSite& out, std::string& error) {
    // Starts from the defaults, so nothing of an earlier site remains. After a failure, out holds
    // the records read before the bad line.
    out = CSite();
    std::istringstream in(text);
    std::string line;
    int number = 0;
    bool haveUser = false;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t users = out.users.size();
        if (!out.ParseLine(line, number, error)) return false;
        haveUser = haveUser || out.users.size() != users;
    }
    if (!haveUser) {
        // Nothing is wrong with one particular line here, so the message names the last one read,
        // or 0 for an empty text.
        error = "line " + std::to_string(number) + ": the site has no user record";
        return false;
    }
    return true;
}

bool CSite::LoadFile(const std::string& path, CSite& out, std::string& error) {
    // Binary mode passes the bytes on unchanged; Parse strips the '\r' of Windows line ends
    // itself.
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        error = "cannot open site file";
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    return Parse(ss.str(), out, error);
}

bool CSite::ParseLine(const std::string& line, int number, std::string& error) {
    std::vector<std::string> tokens;
    std::string splitError;
    if (!SplitSiteLine(line, tokens, splitError)) {
        error = "line " + std::to_string(number) + ": " + splitError;
        return false;
    }
    // Blank lines and pure comments succeed without touching the site.
    if (tokens.empty()) return true;
    LineParser parser(*this, number);
    return parser.Run(tokens, error);
}

SComponent* CSite::Find(EKind kind, const std::string& id) {
    for (auto& c : components)
        if (c.kind == kind && c.id == id) return &c;
    return nullptr;
}

std::vector<SComponent*> CSite::FindAny(const std::string& id) {
    std::vector<SComponent*> found;
    for (auto& c : components)
        if (c.id == id) found.push_back(&c);
    return found;
}

// Compares in lower case, so a session opened as "ADMIN" finds the user "admin".
const SUser* CSite::FindUser(const std::string& name) const {
    std::string n = Lower(name);
    for (const auto& u : users)
        if (Lower(u.name) == n) return &u;
    return nullptr;
}

bool CSite::Remove(const std::string& id, const std::string& kind) {
    auto it = std::remove_if(components.begin(), components.end(), [&](const SComponent& c) {
        return c.id == id && (kind.empty() || kind == KindName(c.kind));
    });
    // Must be read before the erase, which invalidates the iterator. remove_if has by then moved
    // the kept components to the front, in their old order.
    bool removed = it != components.end();
    components.erase(it, components.end());
    return removed;
}

}  // namespace sim
}  // namespace qv
