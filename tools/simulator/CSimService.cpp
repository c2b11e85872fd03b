// Requests of the simulated web service. Runs on the simulator's io_context thread.
#include "CSimService.h"

#include <tinyxml2.h>

#include <cctype>

#include "CCredentialCipher.h"

namespace qv {
namespace sim {

namespace {

// Answers the requests of the simulated service: it splits the target into a name and an optional
// id, picks a handler by name and method, and builds an XML reply from the shared CSimState. Login
// opens a session there, and the handlers for lists, records, states and events find their user
// again through SessionUser. Handlers for a single component check in a fixed order: session,
// existence, what the user may see, and only then do the work. A name without an id that fits no
// handler is tried as an action of CSimActions.
const char kPrefix[] = "TessaroService/";
// Rows beyond this stay in the session's queue for the next request: 1200 waiting rows go out as
// 500, 500 and 200.
const size_t kMaxRowsPerReply = 500;

// Accepts hex digits in groups of 8, 4, 4, 4 and 12 with dashes between them and no braces. The
// cast matters because isxdigit is undefined for negative char values.
bool IsGuidText(const std::string& s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// The element name of the kind. Record uses it as the XML root and Rename expects it there, while
// List and Features build longer names from it, such as "LightComponentOfDoor" and "DoorFeatures".
const char* CollectionName(EKind kind) {
    switch (kind) {
        case EKind::Door: return "Door";
        case EKind::Relay: return "Relay";
        case EKind::Input: return "Input";
    }
    return "";
}

}  // namespace

// The text must be two GUIDs split at the first comma; a second comma would fall into the second
// part and fail its length check. Only the first GUID is compared with required, and only it is
// lowered, so required has to be in lower case to match. An empty required accepts any pair.
bool CSimService::IsIntegrationId(const std::string& text, const std::string& required) {
    size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    std::string first = text.substr(0, comma), second = text.substr(comma + 1);
    if (!IsGuidText(first) || !IsGuidText(second)) return false;
    return required.empty() || CQuery::Lower(first) == required;
}

SHttpReply CSimService::Handle(const std::string& method, const std::string& target,
                               const std::string& body) {
    std::string t = target;
    if (!t.empty() && t[0] == '/') t.erase(0, 1);
    size_t qpos = t.find('?');
    std::string path = t.substr(0, qpos);
    SQuery q = CQuery::Parse(qpos == std::string::npos ? "" : t.substr(qpos + 1));
    // sizeof counts the terminating zero of the prefix, hence the - 1. The comparison is case
    // sensitive.
    if (path.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) return CReply::NotFound();
    path.erase(0, sizeof(kPrefix) - 1);
    std::string name = path, id;
    size_t slash = path.find('/');
    if (slash != std::string::npos) {
        name = path.substr(0, slash);
        // Decoding after the split keeps an encoded slash inside the id. Everything after the
        // first slash belongs to the id, so "Doors/5/x" has the id "5/x".
        id = CQuery::UrlDecode(path.substr(slash + 1));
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
        // An empty id also covers a trailing slash, so "Doors/" is answered as the list.
        if (name == c.list && id.empty() && get) return List(c.kind, q);
        if (name == c.list && !id.empty() && get) return Record(c.kind, id, q);
        if (name == c.list && !id.empty() && put) return Rename(c.kind, id, q, body);
        if (name == c.features && !id.empty() && get) return Features(c.kind, id, q);
    }
    if (name == "ComponentsStates" && get && id.empty()) return States(q);
    if (name == "EventsAndStayAlive" && get && id.empty()) return Events(q);
    if (name == "OperatorInfos" && get && !id.empty()) return OperatorInfo(id, q);
    // Status 404 from Run means that the name is no action. Any other status, errors included, is
    // the action's own answer and is passed on.
    if (id.empty()) {
        SHttpReply r = m_actions.Run(name, method, q);
        if (r.status != 404) return r;
    }
    return CReply::NotFound();
}

// Needs no session, so it can be asked before a login.
SHttpReply CSimService::Identity() {
    const CSite& site = m_state.Site();
    SRowKeys row = {{"CONNECTIONNAME", site.connectionName}, {"VOREDERAVEDVERSION", site.version}};
    return CReply::Xml(CReply::Rows({row}));
}

// A plain login looks the user up by name. In an encrypted login the user's own password is the
// key, so the name cannot be looked up directly and each user's password is tried in turn.
SHttpReply CSimService::Login(const SQuery& q) {
    const std::string* name = CQuery::Value(q, "username");
    const std::string* password = CQuery::Value(q, "password");
    const std::string* encrypted = CQuery::Value(q, "encrypted");
    const std::string* program = CQuery::Value(q, "ConnectedProgram");
    if (!name || !password || name->empty()) return CReply::FaultReply("VOREDERAVED_INVALID_LOGINNAME");
    const bool enc = encrypted && (*encrypted == "1" || CQuery::Lower(*encrypted) == "true");
    const SUser* user = nullptr;
    std::string programText;
    if (enc) {
        for (const auto& u : m_state.Site().users) {
            std::string n, p;
            // Decrypting with another user's password may fail or give some other text, so the
            // result must also equal the name of the user whose key was tried. Names are compared
            // without regard to case, passwords exactly.
            if (!CCredentialCipher::Decrypt(*name, u.password, n) || CQuery::Lower(n) != CQuery::Lower(u.name))
                continue;
            // Once the name has matched, the user is settled, and a wrong password ends the login
            // instead of moving on to the next user.
            if (!CCredentialCipher::Decrypt(*password, u.password, p) || p != u.password)
                return CReply::FaultReply("VOREDERAVED_INVALID_PASSWORD");
            user = &u;
            break;
        }
        if (!user) return CReply::FaultReply("VOREDERAVED_INVALID_LOGIN");
        // A program text that cannot be decrypted is treated like a missing one: it becomes empty
        // and the check below refuses it.
        if (program && !CCredentialCipher::Decrypt(*program, user->password, programText)) programText.clear();
    } else {
        user = m_state.Site().FindUser(*name);
        if (!user) return CReply::FaultReply("VOREDERAVED_INVALID_LOGINNAME");
        if (*password != user->password) return CReply::FaultReply("VOREDERAVED_INVALID_PASSWORD");
        if (program) programText = *program;
    }
    // An empty text has no comma and fails here, so a login without ConnectedProgram is refused
    // even when the site requires no particular integration.
    if (!IsIntegrationId(programText, m_state.Site().integration))
        return CReply::FaultReply("VOREDERAVED_INVALID_LOGIN: the connected program is not licensed");
    // Opened only after every check has passed, so a refused login leaves no session behind.
    const std::string key = m_state.OpenSession(user->name);
    return CReply::Xml(std::string(CReply::kDeclaration) + "<LoginResult>" + CReply::Element("SessionKey", key) +
                       CReply::Element("OperatorID", user->operatorId) + "</LoginResult>");
}

SHttpReply CSimService::Logout(const SQuery& q) {
    std::string key;
    if (!m_state.SessionUser(q, &key)) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    // The session's queue goes with it, including event rows that were not fetched yet.
    m_state.Sessions().erase(key);
    return CReply::Xml(CReply::CommandOk());
}

SHttpReply CSimService::List(EKind kind, const SQuery& q) {
    const SUser* user = m_state.SessionUser(q);
    if (!user) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    std::string element = std::string("LightComponentOf") + CollectionName(kind);
    std::string out = std::string(CReply::kDeclaration) + "<ArrayOf" + element + ">";
    // Components the user may not see are left out without a fault, whereas Record, Features and
    // Rename answer a request for one with SECURITYRESTRICTED.
    for (const auto& c : m_state.Site().components)
        if (c.kind == kind && user->Sees(kind, c.id))
            out += "<" + element + ">" + CReply::Element("ID", c.id) + CReply::Element("Description", c.name) +
                   "</" + element + ">";
    return CReply::Xml(out + "</ArrayOf" + element + ">");
}

SHttpReply CSimService::Record(EKind kind, const std::string& id, const SQuery& q) {
    const SUser* user = m_state.SessionUser(q);
    if (!user) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    SComponent* c = m_state.Site().Find(kind, id);
    if (!c) return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(kind, id)) return CReply::FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    std::string root = CollectionName(kind);
    std::string out = std::string(CReply::kDeclaration) + "<" + root + ">" + CReply::Element("ID", c->id) +
                      CReply::Element("Description", c->name);
    // Only doors have links to other components. An empty contact link is left out of the reply,
    // but the partition element is written even when it is empty.
    if (kind == EKind::Door) {
        if (!c->contact.empty()) out += CReply::Element("FKDataDoorContact", c->contact);
        if (!c->interlock.empty()) out += CReply::Element("FKInterlockContact", c->interlock);
        if (!c->rex.empty()) out += CReply::Element("FKREXContact", c->rex);
        if (!c->rex2.empty()) out += CReply::Element("FKSecondaryREXContact", c->rex2);
        out += CReply::Element("FkPanelPartition", c->partition);
    }
    return CReply::Xml(out + "</" + root + ">");
}

SHttpReply CSimService::Features(EKind kind, const std::string& id, const SQuery& q) {
    const SUser* user = m_state.SessionUser(q);
    if (!user) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    SComponent* c = m_state.Site().Find(kind, id);
    if (!c) return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(kind, id)) return CReply::FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    std::string root = std::string(CollectionName(kind)) + "Features";
    std::string value;
    // Each kind has one time value under its own element name: a door with unlockSeconds 5 answers
    // with UTValue 5.
    if (kind == EKind::Door) value = CReply::Element("UTValue", std::to_string(c->unlockSeconds));
    if (kind == EKind::Relay) value = CReply::Element("ATValue", std::to_string(c->activateSeconds));
    if (kind == EKind::Input) value = CReply::Element("STValue", std::to_string(c->superviseSeconds));
    return CReply::Xml(std::string(CReply::kDeclaration) + "<" + root + ">" + CReply::Element("ID", c->id) +
                       value + "</" + root + ">");
}

SHttpReply CSimService::Rename(EKind kind, const std::string& id, const SQuery& q, const std::string& body) {
    const SUser* user = m_state.SessionUser(q);
    if (!user) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    SComponent* c = m_state.Site().Find(kind, id);
    if (!c) return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
    if (!user->Sees(kind, id)) return CReply::FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    tinyxml2::XMLDocument doc;
    // A body that holds only a comment parses without error but has no root element, hence the
    // second test.
    if (doc.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS || !doc.RootElement())
        return CReply::FaultReply("VOREDERAVED_CHANGECOMMAND_ERROR");
    const tinyxml2::XMLElement* root = doc.RootElement();
    const tinyxml2::XMLElement* idEl = root->FirstChildElement("ID");
    const tinyxml2::XMLElement* nameEl = root->FirstChildElement("PrimaryName");
    const tinyxml2::XMLElement* stateEl = root->FirstChildElement("State");
    // The root must be named after the kind, ID must repeat the id of the path, and State must
    // read Modified. GetText() returns null for an element without text, so it is tested before
    // each use; this also refuses an empty PrimaryName.
    if (std::string(root->Name()) != CollectionName(kind) || !idEl || !idEl->GetText() ||
        id != idEl->GetText() || !nameEl || !nameEl->GetText() || !stateEl || !stateEl->GetText() ||
        std::string(stateEl->GetText()) != "Modified")
        return CReply::FaultReply("VOREDERAVED_CHANGECOMMAND_ERROR");
    m_state.RenameComponent(kind, id, nameEl->GetText());
    return CReply::Xml(CReply::CommandOk());
}

SHttpReply CSimService::States(const SQuery& q) {
    const SUser* user = m_state.SessionUser(q);
    if (!user) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    const std::string* ids = CQuery::Value(q, "ids");
    if (!ids || ids->empty()) return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
    // Only what changed after a status this run handed out, unless the site answers in full.
    long long since = 0;
    // since is used below only when changesOnly is true. A missing or unknown statusid makes it
    // false, and the client gets the full answer.
    const bool changesOnly = m_state.AnswersChangesOnly() && m_state.StatusKnown(CQuery::Value(q, "statusid"), since);
    std::vector<SRowKeys> rows;
    // The new status id is the first row even when nothing has changed, so the client has a value
    // to send as statusid next time.
    rows.push_back({{"STATUSID", std::to_string(m_state.NextStatusId())}});
    size_t pos = 0;
    while (pos <= ids->size()) {
        size_t comma = ids->find(',', pos);
        // For the last id the end of the text stands in for the comma, which puts pos at size + 1
        // and ends the loop. With "7,8" pos goes 0, 2, 4.
        if (comma == std::string::npos) comma = ids->size();
        std::string id = ids->substr(pos, comma - pos);
        pos = comma + 1;
        if (id.empty()) continue;
        std::vector<SComponent*> found = m_state.Site().FindAny(id);
        // An id without a component gets one row saying that it exists as none of the three kinds.
        // When only changes are asked for, the row appears only if the component was removed since
        // that status.
        if (found.empty() && (!changesOnly || m_state.RemovedSince(id, since)))
            rows.push_back({{"UNIQUEID", id}, {"DOOREXIST", "0"}, {"RELAYEXIST", "0"}, {"INPUTEXIST", "0"}});
        // An id shared by several kinds gives one row for each component the user may see; hidden
        // ones are skipped silently. The comparison is strict: with since at 40, a change stamped
        // 41 is reported and one stamped 40 is not.
        for (SComponent* c : found)
            if (user->Sees(c->kind, c->id) && (!changesOnly || c->changedAt > since))
                rows.push_back(m_state.StateRow(*c));
    }
    return CReply::Xml(CReply::Rows(rows));
}

SHttpReply CSimService::Events(const SQuery& q) {
    std::string key;
    if (!m_state.SessionUser(q, &key)) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    // A reference, so that the rows are taken out of the session itself and not out of a copy.
    // SessionUser has just found this key.
    auto& queue = m_state.Sessions()[key].queue;
    std::vector<SRowKeys> rows;
    // Rows are removed as they go into the reply, so each is delivered once and a lost reply is
    // not repeated. An empty queue gives a reply without rows at once; the request does not wait
    // for events.
    while (!queue.empty() && rows.size() < kMaxRowsPerReply) {
        rows.push_back(std::move(queue.front()));
        queue.pop_front();
    }
    return CReply::Xml(CReply::Rows(rows));
}

SHttpReply CSimService::OperatorInfo(const std::string& id, const SQuery& q) {
    const SUser* asker = m_state.SessionUser(q);
    if (!asker) return CReply::FaultReply("VOREDERAVED_NOT_LOGIN");
    // Checked before the id is looked up, so a user without this right gets the same fault for
    // known and unknown operators.
    if (!asker->readsOperatorInfos) return CReply::FaultReply("VOREDERAVED_SECURITYRESTRICTED");
    for (const auto& u : m_state.Site().users)
        if (u.operatorId == id) {
            bool loggedIn = false;
            // Sessions hold the user's name, not the operator id, so the match goes by name; one
            // open session is enough to count as logged in.
            for (const auto& s : m_state.Sessions())
                loggedIn = loggedIn || CQuery::Lower(s.second.user) == CQuery::Lower(u.name);
            SRowKeys row = {{"OPERATORID", u.operatorId}, {"NAME", u.name}, {"LOGGEDIN", loggedIn ? "1" : "0"}};
            return CReply::Xml(CReply::Rows({row}));
        }
    return CReply::FaultReply("VOREDERAVED_COMMAND_INVALID");
}

}  // namespace sim
}  // namespace qv
