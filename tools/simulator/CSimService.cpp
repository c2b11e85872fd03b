// Request handling of the simulated web service and its control interface. Runs on the
// simulator's io_context thread.
#include "CSimService.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

#include "CCredentialCipher.h"

namespace qv {
namespace sim {

namespace {

const char kPrefix[] = "TessaroService/";
const size_t kMaxQueue = 10000;
const size_t kMaxRowsPerReply = 500;

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string XmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string Element(const std::string& name, const std::string& text) {
    return "<" + name + ">" + XmlEscape(text) + "</" + name + ">";
}

const char kDecl[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

std::string NewSessionKey() {
    static std::random_device rd;
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 8; ++i) {
        unsigned v = rd();
        for (int j = 0; j < 4; ++j) key += hex[(v >> (j * 8)) & 0xF];
    }
    return key;
}

std::string LocalTimeText() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

std::string Get(const SRowKeys& row, const std::string& key) {
    for (const auto& [k, v] : row)
        if (k == key) return v;
    return "";
}

void Set(SRowKeys& row, const std::string& key, const std::string& value) {
    for (auto& kv : row)
        if (kv.first == key) {
            kv.second = value;
            return;
        }
    row.emplace_back(key, value);
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool ParsePositive(const std::string* text, int& out) {
    if (!text || text->empty() || text->size() > 7) return false;
    for (char c : *text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    out = std::stoi(*text);
    return out > 0;
}

bool IsGuidText(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

const char* CollectionName(EKind kind) {
    switch (kind) {
        case EKind::Door: return "Door";
        case EKind::Relay: return "Relay";
        case EKind::Input: return "Input";
    }
    return "";
}

const char* RenameCode(EKind kind) {
    switch (kind) {
        case EKind::Door: return "410";
        case EKind::Relay: return "428";
        case EKind::Input: return "420";
    }
    return "";
}

}  // namespace

CSimService::CSimService(CSite site) : m_site(std::move(site)) {
    m_startMs = NowMs();
    for (const auto& e : m_site.events) m_script.push_back({m_startMs + e.afterMs});
}

long long CSimService::NowMs() const {
    if (m_manualClock) return m_manualMs;
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SHttpReply CSimService::Xml(const std::string& body, int status) const {
    SHttpReply r;
    r.status = status;
    r.body = body;
    return r;
}

// ---- static helpers ----

std::string CSimService::UrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

SQuery CSimService::ParseQuery(const std::string& query) {
    SQuery q;
    size_t pos = 0;
    while (pos < query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        if (!pair.empty()) {
            if (eq == std::string::npos) q.emplace_back(UrlDecode(pair), "");
            else q.emplace_back(UrlDecode(pair.substr(0, eq)), UrlDecode(pair.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return q;
}

const std::string* CSimService::QueryValue(const SQuery& q, const std::string& key) {
    std::string k = Lower(key);
    for (const auto& kv : q)
        if (Lower(kv.first) == k) return &kv.second;
    return nullptr;
}

std::string CSimService::Fault(const std::string& message) {
    return std::string(kDecl) + "<StandardFault>" + Element("Code", "1") + Element("Message", message) +
           "</StandardFault>";
}

std::string CSimService::CommandOk() {
    return std::string(kDecl) + "<ServiceCommandResult>ok</ServiceCommandResult>";
}

std::string CSimService::Rows(const std::vector<SRowKeys>& rows) {
    std::string out = std::string(kDecl) + "<ArrayOfVorederAvedDataRow>";
    for (const auto& row : rows) {
        out += "<VorederAvedDataRow>";
        for (const auto& [k, v] : row)
            out += "<item><key>" + Element("string", k) + "</key><value><VorederAvedDataValue>" +
                   Element("Value", v) + "</VorederAvedDataValue></value></item>";
        out += "</VorederAvedDataRow>";
    }
    return out + "</ArrayOfVorederAvedDataRow>";
}

bool CSimService::IsIntegrationId(const std::string& text, const std::string& required) {
    size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    std::string first = text.substr(0, comma), second = text.substr(comma + 1);
    if (!IsGuidText(first) || !IsGuidText(second)) return false;
    return required.empty() || Lower(first) == required;
}

// ---- service requests ----

const SUser* CSimService::SessionUser(const SQuery& q, std::string* keyOut) {
    const std::string* key = QueryValue(q, "sdkey");
    if (!key) return nullptr;
    auto it = m_sessions.find(*key);
    if (it == m_sessions.end()) return nullptr;
    it->second.lastUsedMs = NowMs();
    if (keyOut) *keyOut = *key;
    return m_site.FindUser(it->second.user);
}

SHttpReply CSimService::Handle(const std::string& method, const std::string& target,
                               const std::string& body) {
    std::string t = target;
    if (!t.empty() && t[0] == '/') t.erase(0, 1);
    size_t qpos = t.find('?');
    std::string path = t.substr(0, qpos);
    SQuery q = ParseQuery(qpos == std::string::npos ? "" : t.substr(qpos + 1));
    if (!StartsWith(path, kPrefix)) {
        SHttpReply r = Xml("Endpoint not found.", 404);
        r.contentType = "text/plain";
        return r;
    }
    path.erase(0, sizeof(kPrefix) - 1);
    std::string name = path, id;
    size_t slash = path.find('/');
    if (slash != std::string::npos) {
        name = path.substr(0, slash);
        id = UrlDecode(path.substr(slash + 1));
    }
    const bool get = method == "GET";
    const bool put = method == "PUT";
    struct SCollection {
        const char* list;
        const char* features;
        EKind kind;
    };
    static const SCollection kCollections[] = {
        {"Doors", "DoorsFeatures", EKind::Door},
        {"Relays", "RelaysFeatures", EKind::Relay},
        {"Inputs", "InputsFeatures", EKind::Input},
    };
    if (name == "ismac" && get && id.empty()) return Identity();
    if (name == "Login" && get && id.empty()) return Login(q);
    if (name == "Logout" && get && id.empty()) return Logout(q);
    for (const auto& c : kCollections) {
        if (name == c.list && id.empty() && get) return List(c.kind, q);
        if (name == c.list && !id.empty() && get) return Record(c.kind, id, q);
        if (name == c.list && !id.empty() && put) return Rename(c.kind, id, q, body);
        if (name == c.features && !id.empty() && get) return Features(c.kind, id, q);
    }
    if (name == "ComponentsStates" && get && id.empty()) return States(q);
    if (name == "EventsAndStayAlive" && get && id.empty()) return Events(q);
    if (name == "OperatorInfos" && get && !id.empty()) return OperatorInfo(id, q);
    if (id.empty()) {
        SHttpReply r = Action(name, method, q);
        if (r.status != 404) return r;
    }
    SHttpReply r = Xml("Endpoint not found.", 404);
    r.contentType = "text/plain";
    return r;
}

SHttpReply CSimService::Identity() {
    SRowKeys row = {{"CONNECTIONNAME", m_site.connectionName}, {"VOREDERAVEDVERSION", m_site.version}};
    return Xml(Rows({row}));
}

SHttpReply CSimService::Login(const SQuery& q) {
    const std::string* name = QueryValue(q, "username");
    const std::string* password = QueryValue(q, "password");
    const std::string* encrypted = QueryValue(q, "encrypted");
    const std::string* program = QueryValue(q, "ConnectedProgram");
    if (!name || !password || name->empty()) return FaultReply("VOREDERAVED_INVALID_LOGINNAME");
    const bool enc = encrypted && (*encrypted == "1" || Lower(*encrypted) == "true");
    const SUser* user = nullptr;
    std::string programText;
    if (enc) {
        for (const auto& u : m_site.users) {
            std::string n, p;
            if (!CCredentialCipher::Decrypt(*name, u.password, n) || Lower(n) != Lower(u.name)) continue;
            if (!CCredentialCipher::Decrypt(*password, u.password, p) || p != u.password)
                return FaultReply("VOREDERAVED_INVALID_PASSWORD");
            user = &u;
            break;
        }
        if (!user) return FaultReply("VOREDERAVED_INVALID_LOGIN");
        if (program && !CCredentialCipher::Decrypt(*program, user->password, programText)) programText.clear();
    } else {
        user = m_site.FindUser(*name);
        if (!user) return FaultReply("VOREDERAVED_INVALID_LOGINNAME");
        if (*password != user->password) return FaultReply("VOREDERAVED_INVALID_PASSWORD");
        if (program) programText = *program;
    }
    if (!IsIntegrationId(programText, m_site.integration))
        return FaultReply("VOREDERAVED_INVALID_LOGIN: the connected program is not licensed");
    std::string key = NewSessionKey();
    m_sessions[key].user = user->name;
    m_sessions[key].lastUsedMs = NowMs();
    return Xml(std::string(kDecl) + "<LoginResult>" + Element("SessionKey", key) +
               Element("OperatorID", user->operatorId) + "</LoginResult>");
}

SHttpReply CSimService::Logout(const SQuery& q) {
    std::string key;
    if (!SessionUser(q, &key)) return FaultReply("VOREDERAVED_NOT_LOGIN");
    m_sessions.erase(key);
    return Xml(CommandOk());
}

SHttpReply CSimService::List(EKind kind, const SQuery& q) {
    const SUser* user = SessionUser(q);
    if (!user) return FaultReply("VOREDERAVED_NOT_LOGIN");
    std::string element = std::string("LightComponentOf") + CollectionName(kind);
    std::string out = std::string(kDecl) + "<ArrayOf" + element + ">";
    for (const auto& c : m_site.components)
        if (c.kind == kind && user->Sees(kind, c.id))
            out += "<" + element + ">" + Element("ID", c.id) + Element("Description", c.name) + "</" +
                   element + ">";
    return Xml(out + "</ArrayOf" + element + ">");
}

SHttpReply CSimService::Record(EKind kind, const std::string& id, const SQuery& q) {
    const SUser* user = SessionUser(q);
    if (!user) return FaultReply("VOREDERAVED_NOT_LOGIN");
    SComponent* c = m_site.Find(kind, id);
    if (!c) return FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(kind, id)) return FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    std::string root = CollectionName(kind);
    std::string out = std::string(kDecl) + "<" + root + ">" + Element("ID", c->id) + Element("Description", c->name);
    if (kind == EKind::Door) {
        if (!c->contact.empty()) out += Element("FKDataDoorContact", c->contact);
        if (!c->interlock.empty()) out += Element("FKInterlockContact", c->interlock);
        if (!c->rex.empty()) out += Element("FKREXContact", c->rex);
        if (!c->rex2.empty()) out += Element("FKSecondaryREXContact", c->rex2);
        out += Element("FkPanelPartition", c->partition);
    }
    return Xml(out + "</" + root + ">");
}

SHttpReply CSimService::Features(EKind kind, const std::string& id, const SQuery& q) {
    const SUser* user = SessionUser(q);
    if (!user) return FaultReply("VOREDERAVED_NOT_LOGIN");
    SComponent* c = m_site.Find(kind, id);
    if (!c) return FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(kind, id)) return FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    std::string root = std::string(CollectionName(kind)) + "Features";
    std::string value;
    if (kind == EKind::Door) value = Element("UTValue", std::to_string(c->unlockSeconds));
    if (kind == EKind::Relay) value = Element("ATValue", std::to_string(c->activateSeconds));
    if (kind == EKind::Input) value = Element("STValue", std::to_string(c->superviseSeconds));
    return Xml(std::string(kDecl) + "<" + root + ">" + Element("ID", c->id) + value + "</" + root + ">");
}

SHttpReply CSimService::Rename(EKind kind, const std::string& id, const SQuery& q, const std::string& body) {
    const SUser* user = SessionUser(q);
    if (!user) return FaultReply("VOREDERAVED_NOT_LOGIN");
    SComponent* c = m_site.Find(kind, id);
    if (!c) return FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(kind, id)) return FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    tinyxml2::XMLDocument doc;
    if (doc.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
        return FaultReply("VOREDERAVED_CHANGECOMMAND_ERROR");
    const tinyxml2::XMLElement* root = doc.RootElement();
    const tinyxml2::XMLElement* idEl = root->FirstChildElement("ID");
    const tinyxml2::XMLElement* nameEl = root->FirstChildElement("PrimaryName");
    const tinyxml2::XMLElement* stateEl = root->FirstChildElement("State");
    if (std::string(root->Name()) != CollectionName(kind) || !idEl || !idEl->GetText() ||
        id != idEl->GetText() || !nameEl || !nameEl->GetText() || !stateEl || !stateEl->GetText() ||
        std::string(stateEl->GetText()) != "Modified")
        return FaultReply("VOREDERAVED_CHANGECOMMAND_ERROR");
    RenameComponent(kind, id, nameEl->GetText());
    return Xml(CommandOk());
}

bool CSimService::RenameComponent(EKind kind, const std::string& id, const std::string& name) {
    SComponent* c = m_site.Find(kind, id);
    if (!c) return false;
    c->name = name;
    Emit({{"ENUM", RenameCode(kind)}, {"UNIQUEID", id}, {"P1ID", id}, {"P3TXT", name}});
    return true;
}

SRowKeys CSimService::StateRow(const SComponent& c) const {
    SRowKeys row = {{"UNIQUEID", c.id}};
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

SHttpReply CSimService::States(const SQuery& q) {
    const SUser* user = SessionUser(q);
    if (!user) return FaultReply("VOREDERAVED_NOT_LOGIN");
    const std::string* ids = QueryValue(q, "ids");
    if (!ids || ids->empty()) return FaultReply("VOREDERAVED_COMMAND_INVALID");
    std::vector<SRowKeys> rows;
    rows.push_back({{"STATUSID", std::to_string(++m_statusId)}});
    size_t pos = 0;
    while (pos <= ids->size()) {
        size_t comma = ids->find(',', pos);
        if (comma == std::string::npos) comma = ids->size();
        std::string id = ids->substr(pos, comma - pos);
        pos = comma + 1;
        if (id.empty()) continue;
        std::vector<SComponent*> found = m_site.FindAny(id);
        if (found.empty())
            rows.push_back({{"UNIQUEID", id}, {"DOOREXIST", "0"}, {"RELAYEXIST", "0"}, {"INPUTEXIST", "0"}});
        for (SComponent* c : found)
            if (user->Sees(c->kind, c->id)) rows.push_back(StateRow(*c));
    }
    return Xml(Rows(rows));
}

SHttpReply CSimService::Events(const SQuery& q) {
    std::string key;
    if (!SessionUser(q, &key)) return FaultReply("VOREDERAVED_NOT_LOGIN");
    auto& queue = m_sessions[key].queue;
    std::vector<SRowKeys> rows;
    while (!queue.empty() && rows.size() < kMaxRowsPerReply) {
        rows.push_back(std::move(queue.front()));
        queue.pop_front();
    }
    return Xml(Rows(rows));
}

SHttpReply CSimService::OperatorInfo(const std::string& id, const SQuery& q) {
    const SUser* asker = SessionUser(q);
    if (!asker) return FaultReply("VOREDERAVED_NOT_LOGIN");
    if (!asker->readsOperatorInfos) return FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    for (const auto& u : m_site.users)
        if (u.operatorId == id) {
            bool loggedIn = false;
            for (const auto& s : m_sessions) loggedIn = loggedIn || Lower(s.second.user) == Lower(u.name);
            SRowKeys row = {{"OPERATORID", u.operatorId}, {"NAME", u.name}, {"LOGGEDIN", loggedIn ? "1" : "0"}};
            return Xml(Rows({row}));
        }
    return FaultReply("VOREDERAVED_COMMAND_INVALID");
}

SHttpReply CSimService::Action(const std::string& name, const std::string& method, const SQuery& q) {
    enum EAct { Lock, Unlock, TempUnlock, Arm, Disarm, ReaderOn, ReaderOff, OneTime, RelayOn, TempRelayOn,
                RelayOff, Supervise, NoSupervise, TempNoSupervise, Normal };
    struct SAct {
        const char* name;
        EAct act;
        EKind kind;
    };
    static const SAct kActs[] = {
        {"LockDoor", Lock, EKind::Door},
        {"UnlockDoor", Unlock, EKind::Door},
        {"TemporarilyUnlockDoor", TempUnlock, EKind::Door},
        {"ArmDoor", Arm, EKind::Door},
        {"DisarmDoor", Disarm, EKind::Door},
        {"EnableReader", ReaderOn, EKind::Door},
        {"DisableReader", ReaderOff, EKind::Door},
        {"OneTimeAccess", OneTime, EKind::Door},
        {"ActivateRelay", RelayOn, EKind::Relay},
        {"TemporarilyActivateRelay", TempRelayOn, EKind::Relay},
        {"DeactivateRelay", RelayOff, EKind::Relay},
        {"InputContinuousSupervision", Supervise, EKind::Input},
        {"InputNoSupervision", NoSupervise, EKind::Input},
        {"InputNoSupervisionTemporarily", TempNoSupervise, EKind::Input},
        {"InputNormal", Normal, EKind::Input},
    };
    const SAct* act = nullptr;
    for (const auto& a : kActs)
        if (name == a.name) act = &a;
    if (!act) {
        SHttpReply r;
        r.status = 404;
        return r;
    }
    if (method != "PUT") return Xml(Fault("VOREDERAVED_COMMANDINVALIDKEYWORD"), 405);
    const SUser* user = SessionUser(q);
    if (!user) return FaultReply("VOREDERAVED_NOT_LOGIN");
    const std::string* idp = QueryValue(q, "id");
    std::string id = idp ? *idp : "";
    SComponent* c = m_site.Find(act->kind, id);
    if (!c) return FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(act->kind, id)) return FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    if (c->offline) return FaultReply("VOREDERAVED_COMMANDTIMEOUT");
    int delay = 0;
    const std::string* delayText = QueryValue(q, "delay");
    const bool temporary = act->act == TempUnlock || act->act == TempRelayOn || act->act == TempNoSupervise;
    if (temporary && delayText && !ParsePositive(delayText, delay)) return FaultReply("VOREDERAVED_COMMAND_INVALID");
    SRowKeys who = {{"P1TXT", user->operatorId}, {"P2TXT", user->operatorId + ", " + user->name},
                    {"P2ID", user->operatorId}};
    auto row = [&](const char* code, SRowKeys extra) {
        SRowKeys r = {{"ENUM", code}, {"UNIQUEID", id}, {"P1ID", id}};
        for (auto& kv : extra) r.push_back(kv);
        for (auto& kv : who) r.push_back(kv);
        return r;
    };
    const std::string lockTag = "lock:" + id, relayTag = "relay:" + id, superviseTag = "supervise:" + id;
    switch (act->act) {
        case Lock:
            CancelDeferred(lockTag);
            Emit(row("500", {{"LOCKSTATE", "LOCKED"}}));
            break;
        case Unlock:
            CancelDeferred(lockTag);
            Emit(row("501", {{"LOCKSTATE", "UNLOCKED"}}));
            break;
        case TempUnlock: {
            if (!delayText) delay = c->unlockSeconds;
            Emit(row("501", {{"LOCKSTATE", "UNLOCKED"}}));
            SRowKeys relock = row("500", {{"LOCKSTATE", "LOCKED"}});
            Defer(delay * 1000LL, lockTag, [this, relock] { Emit(relock); });
            break;
        }
        case Arm:
        case Disarm:
            if (c->partition == "0") return FaultReply("VOREDERAVED_COMMAND_INVALID");
            Emit(row(act->act == Arm ? "70" : "71", {{"ARMED", act->act == Arm ? "1" : "0"}}));
            break;
        case ReaderOn:
            Emit(row("80", {{"READERDISABLE", "0"}}));
            break;
        case ReaderOff:
            Emit(row("81", {{"READERDISABLE", "1"}}));
            break;
        case OneTime:
            if (c->locked) {
                Emit(row("202", {{"LOCKSTATE", "UNLOCKED"}}));
                SRowKeys relock = row("200", {{"LOCKSTATE", "LOCKED"}});
                Defer(c->unlockSeconds * 1000LL, lockTag, [this, relock] { Emit(relock); });
            } else {
                Emit(row("202", {}));
            }
            break;
        case RelayOn:
            CancelDeferred(relayTag);
            Emit(row("300", {{"STATE", "ACTIVATED"}}));
            break;
        case TempRelayOn: {
            if (!delayText) delay = c->activateSeconds;
            Emit(row("300", {{"STATE", "ACTIVATED"}}));
            SRowKeys off = row("301", {{"STATE", "DEACTIVATED"}});
            Defer(delay * 1000LL, relayTag, [this, off] { Emit(off); });
            break;
        }
        case RelayOff:
            CancelDeferred(relayTag);
            Emit(row("301", {{"STATE", "DEACTIVATED"}}));
            break;
        case Supervise:
        case NoSupervise:
        case TempNoSupervise:
        case Normal: {
            if (act->act != Normal) CancelDeferred(superviseTag);
            SComponent next = *c;
            if (act->act == Supervise) next.supervised = true;
            if (act->act == NoSupervise || act->act == TempNoSupervise) next.supervised = false;
            if (act->act == Normal) next.alarmed = false;
            const char* code = act->act == Supervise ? "140" : act->act == Normal ? "143" : "141";
            Emit(row(code, {{"STATE", next.InputStateText()}}));
            if (act->act == TempNoSupervise) {
                if (!delayText) delay = c->superviseSeconds;
                SRowKeys base = row("140", {});
                Defer(delay * 1000LL, superviseTag, [this, base, id] {
                    SComponent* input = m_site.Find(EKind::Input, id);
                    if (!input) return;
                    SComponent back = *input;
                    back.supervised = true;
                    SRowKeys r = base;
                    Set(r, "STATE", back.InputStateText());
                    Emit(r);
                });
            }
            break;
        }
    }
    return Xml(CommandOk());
}

// ---- events ----

void CSimService::ApplyRowToState(const SRowKeys& row) {
    std::string id = Get(row, "UNIQUEID");
    if (id.empty()) id = Get(row, "P1ID");
    const std::string open = Get(row, "OPENSTATE");
    SComponent* door = m_site.Find(EKind::Door, id);
    if (!door && !open.empty()) door = m_site.Find(EKind::Door, Get(row, "P3ID"));
    if (door) {
        if (open == "OPEN" || open == "STILLOPEN") door->openState = "OPEN";
        else if (open == "CLOSE") door->openState = "CLOSE";
        else if (StartsWith(open, "FORCE")) door->openState = "FORCED";
        else if (open.find("OPENTOOLONG") != std::string::npos) door->openState = "OPENTOOLONG";
        const std::string lock = Get(row, "LOCKSTATE");
        if (!lock.empty()) door->locked = StartsWith(lock, "LOCK");
        const std::string reader = Get(row, "READERDISABLE");
        if (!reader.empty()) door->readerDisabled = reader == "1";
        const std::string armed = Get(row, "ARMED");
        if (!armed.empty()) door->armed = armed == "1";
    }
    const std::string state = Get(row, "STATE");
    if (state.empty()) return;
    if (SComponent* relay = m_site.Find(EKind::Relay, id)) relay->active = !StartsWith(state, "DEACTIVATE");
    if (SComponent* input = m_site.Find(EKind::Input, id)) {
        input->alarmed = !StartsWith(state, "NORMAL");
        input->supervised = state.find("NOTSUPERVISED") == std::string::npos;
    }
}

void CSimService::Emit(SRowKeys row) {
    if (Get(row, "DT").empty()) Set(row, "DT", LocalTimeText());
    Set(row, "EVENTSEQ", std::to_string(++m_eventSeq));
    ApplyRowToState(row);
    std::string id = Get(row, "UNIQUEID");
    if (id.empty()) id = Get(row, "P1ID");
    std::vector<SComponent*> about = m_site.FindAny(id);
    for (auto& [key, session] : m_sessions) {
        const SUser* user = m_site.FindUser(session.user);
        if (!user) continue;
        bool visible = about.empty();
        for (SComponent* c : about) visible = visible || user->Sees(c->kind, c->id);
        if (!visible) continue;
        if (session.queue.size() >= kMaxQueue) session.queue.pop_front();
        session.queue.push_back(row);
    }
}

void CSimService::Defer(long long delayMs, const std::string& tag, std::function<void()> run) {
    CancelDeferred(tag);
    m_deferred.push_back({NowMs() + delayMs, tag, std::move(run)});
}

void CSimService::CancelDeferred(const std::string& tag) {
    m_deferred.erase(std::remove_if(m_deferred.begin(), m_deferred.end(),
                                    [&](const SDeferred& d) { return d.tag == tag; }),
                     m_deferred.end());
}

void CSimService::Tick() {
    const long long now = NowMs();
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

// ---- control interface ----

SHttpReply CSimService::Control(const std::string& method, const std::string& target, const std::string& body) {
    SHttpReply r;
    r.contentType = "text/plain";
    size_t qpos = target.find('?');
    std::string cmd = target.substr(6, qpos == std::string::npos ? std::string::npos : qpos - 6);
    SQuery q = ParseQuery(qpos == std::string::npos ? "" : target.substr(qpos + 1));
    auto value = [&](const char* key) {
        const std::string* v = QueryValue(q, key);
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
        if (!m_manualClock) return fail("the clock is not manual (--manual-clock)");
        char* end = nullptr;
        const std::string text = value("advance");
        long long ms = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || ms < 0 || ms > 86400000LL * 365) return fail("advance=MS missing or bad");
        m_manualMs += ms;
        Tick();
        return ok();
    }
    if (cmd == "event") {
        SRowKeys row;
        for (const auto& kv : q) row.push_back(kv);
        if (row.empty()) return fail("no row keys");
        Emit(row);
        return ok();
    }
    if (cmd == "rename") {
        std::string kind = value("kind"), id = value("id"), name = value("name");
        if (name.empty()) return fail("name= missing");
        for (SComponent* c : m_site.FindAny(id))
            if (kind.empty() || kind == KindName(c->kind)) return RenameComponent(c->kind, id, name) ? ok() : fail("?");
        return fail("no such component");
    }
    if (cmd == "add") {
        std::string line = value("kind");
        if (line != "door" && line != "relay" && line != "input") return fail("kind= must be door, relay or input");
        for (const auto& [k, v] : q) {
            if (Lower(k) == "kind") continue;
            std::string quoted;
            for (char c : v) {
                if (c == '"' || c == '\\') quoted += '\\';
                quoted += c;
            }
            line += " " + k + "=\"" + quoted + "\"";
        }
        std::string error;
        if (!m_site.ParseLine(line, 1, error)) return fail(error.substr(error.find(": ") + 2));
        return ok();
    }
    if (cmd == "remove") {
        return m_site.Remove(value("id"), value("kind")) ? ok() : fail("no such component");
    }
    if (cmd == "configchange") {
        std::string code = value("enum");
        if (code.empty()) code = "408";
        if (code != "408" && code != "417" && code != "432") return fail("enum= must be 408, 417 or 432");
        Emit({{"ENUM", code}});
        return ok();
    }
    if (cmd == "expire") {
        // All sessions, or those of one user; with event=1 the remaining sessions get an
        // operator row (ENUM 457, P2ID = the operator id) for each user whose key ended.
        const std::string user = value("user");
        std::set<std::string> ended;
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (user.empty() || Lower(it->second.user) == Lower(user)) {
                ended.insert(it->second.user);
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        if (value("event") == "1")
            for (const auto& name : ended)
                if (const SUser* u = m_site.FindUser(name)) Emit({{"ENUM", "457"}, {"P2ID", u->operatorId}});
        return ok();
    }
    if (cmd == "sessions") {
        std::string text;
        for (const auto& s : m_sessions) text += s.second.user + "\t" + std::to_string(s.second.queue.size()) + "\n";
        return ok(text);
    }
    if (cmd == "fault") {
        SFault f;
        if (!CFaultTable::ParseKind(value("kind"), f.kind)) return fail("unknown fault kind");
        f.prefix = value("path");
        if (!f.prefix.empty() && f.prefix[0] == '/') f.prefix.erase(0, 1);
        try {
            if (!value("count").empty()) f.count = std::stoi(value("count"));
            if (!value("ms").empty()) f.ms = std::stoi(value("ms"));
            if (!value("bytes").empty()) f.bytes = std::stoll(value("bytes"));
            if (!value("status").empty()) f.status = std::stoi(value("status"));
        } catch (const std::exception&) {
            return fail("bad number");
        }
        if (f.count == 0 || f.count < -1 || f.ms < 0 || f.bytes < 0 || f.status < 100 || f.status > 999)
            return fail("bad number");
        f.body = value("body");
        f.message = value("message");
        if (f.kind == EFault::Fault && f.message.empty()) return fail("message= missing");
        m_faults.Add(f);
        return ok();
    }
    if (cmd == "clearfaults") {
        m_faults.Clear(value("path"));
        return ok();
    }
    if (cmd == "faults") return ok(m_faults.Describe());
    if (cmd == "state") {
        std::string text, id = value("id"), kind = value("kind");
        for (const auto& c : m_site.components) {
            if ((!id.empty() && c.id != id) || (!kind.empty() && kind != KindName(c.kind))) continue;
            text += std::string(KindName(c.kind)) + "\t" + c.id + "\t" + CRequestLog::EscapeField(c.name);
            for (const auto& [k, v] : StateRow(c))
                if (k != "UNIQUEID") text += "\t" + k + "=" + v;
            text += "\n";
        }
        return ok(text);
    }
    if (cmd == "log") return ok(m_log.Text());
    if (cmd == "clearlog") {
        m_log.Clear();
        return ok();
    }
    if (cmd == "stop") {
        r.stop = true;
        return ok();
    }
    r.status = 404;
    r.body = "error: unknown control command\n";
    return r;
}

}  // namespace sim
}  // namespace qv
