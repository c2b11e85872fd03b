// One host operator's login: bound ids, permitted components, list and info requests.
// Thread: service thread only.
#include "operators/CVLOperator.h"

#include <algorithm>
#include <cstring>

#include <tinyxml2.h>

#include "host/HostLink.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/UrlEncode.h"
#include "service/ReplyLimits.h"

namespace qv {

namespace {

// Holds one login: the host ids bound to it, the session it acts under and the components it may
// use. A device user shares the device's session and is permitted every component without asking
// the service. Any other operator wraps a session whose login has already been tried, and
// LoadPermittedComponents then asks for inputs, relays and doors in turn; LoadComponentList reads
// each reply and Permit maps its ids to the device's components. QueryOperatorInfo asks later
// whether the session still stands.
const std::string kEmpty;

// One list request. The session key is appended to path, so the key parameter must come last;
// failure is a format with a single %s for the user name.
struct SPermitList {
    const char* path;
    const char* elementName;
    int type;
    const char* failure;
};

const SPermitList kPermitLists[] = {
    {"TessaroService/Inputs?sdKey=", "LightComponentOfInput", kTypeInput, "Failed to get input list for operator %s"},
    {"TessaroService/Relays?sdkey=", "LightComponentOfRelay", kTypeRelay, "Failed to get relay list for operator %s"},
    {"TessaroService/Doors?sdkey=", "LightComponentOfDoor", kTypeDoor, "Failed to get door list for operator %s"},
};

}  // namespace

// The common part of both kinds of operator; user name, password and status are left to the
// caller.
CVLOperator::CVLOperator(std::shared_ptr<IHttp> client, std::shared_ptr<ISession> session,
                         const ComponentList& components)
    : m_components(components), m_client(std::move(client)), m_session(std::move(session)) {}

CVLOperator::CVLOperator(const std::string& username, const std::string& password,
                         std::shared_ptr<IHttp> client, std::shared_ptr<ISession> session,
                         const ComponentList& components)
    : CVLOperator(std::move(client), std::move(session), components) {
    m_username = username;
    m_password = password;
    // No session means that making one failed. Otherwise the status is read here once: 0 becomes
    // kConnected, and any other value is kept as the reason of the failure.
    if (!m_session)
        m_status = kInternalError;
    else
        m_status = m_session->GetStatus() == 0 ? kConnected : m_session->GetStatus();
}

std::shared_ptr<CVLOperator> CVLOperator::MakeDeviceUser(const std::string& password,
                                                         std::shared_ptr<IHttp> client,
                                                         std::shared_ptr<ISession> mainSession,
                                                         const ComponentList& components) {
    std::shared_ptr<CVLOperator> op(new CVLOperator(std::move(client), std::move(mainSession), components));
    op->m_deviceUser = true;
    // The operator is returned even when refused, with nothing permitted, so the manager can list
    // it and report the refusal.
    if (!op->m_session || password != op->m_session->GetPassword()) {
        op->m_status = kInvalidCredentials;
        return op;
    }
    op->m_status = kConnected;
    for (const std::shared_ptr<CModule>& component : op->m_components)
        if (component) op->m_permitted.push_back(component->ID());
    return op;
}

// Returns a reference, so without a session it needs an object that outlives the call; kEmpty
// serves here and in the three getters below.
const std::string& CVLOperator::SessionUsername() const {
    return m_session ? m_session->GetUsername() : kEmpty;
}

const std::string& CVLOperator::SessionPassword() const {
    return m_session ? m_session->GetPassword() : kEmpty;
}

const std::string& CVLOperator::SessionKey() const {
    return m_session ? m_session->GetSessionKey() : kEmpty;
}

const std::string& CVLOperator::ServiceOperatorId() const {
    return m_session ? m_session->GetOperatorId() : kEmpty;
}

bool CVLOperator::HasId(const std::string& id) const {
    return std::find(m_ids.begin(), m_ids.end(), id) != m_ids.end();
}

void CVLOperator::AddId(const std::string& id) {
    if (!HasId(id)) m_ids.push_back(id);
}

void CVLOperator::RemoveId(const std::string& id) {
    std::vector<std::string>::iterator it = std::find(m_ids.begin(), m_ids.end(), id);
    if (it != m_ids.end()) m_ids.erase(it);
}

// The lists are asked for one after the other, and a failed one is only logged: an operator whose
// relay list fails keeps its inputs and doors.
Task<void> CVLOperator::LoadPermittedComponents() {
    std::string key = UrlEncodeValue(SessionKey());
    for (const SPermitList& list : kPermitLists) {
        const bool loaded = co_await LoadComponentList(list.path + key, list.elementName, list.type);
        if (!loaded) Log(50, list.failure, m_username.c_str());
    }
}

// False means no usable answer (no client, failed transfer or text that does not parse). True
// covers an empty list too, and a document without a root element.
Task<bool> CVLOperator::LoadComponentList(std::string path, const char* elementName, int type) {
    SHttpReply reply;
    if (m_client) reply = co_await Request(m_client, GetRequest(path, kOperatorListReplyBytes));
    if (!m_client || reply.result != 0) {
        Log(50, "Failed to get modules list for operator %s", m_username.c_str());
        co_return false;
    }
    const std::string& answer = reply.body;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(answer.c_str(), answer.size()) != tinyxml2::XML_SUCCESS) co_return false;
    if (TraceOn()) LogText(25, "name=modules,dir=in,xml=" + TraceXml(PrintCompact(document)));
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (!root) co_return true;
    for (const tinyxml2::XMLElement* entry = root->FirstChildElement(elementName); entry;
         entry = entry->NextSiblingElement(elementName)) {
        const char* text = ElementText(entry->FirstChildElement("ID"));
        // An entry without an ID, or with an empty one, is skipped; the rest of the list still
        // counts.
        if (!text || !*text) continue;
        Permit(text, type);
        // The service lists doors only, and a door's lock and reader carry the same device id:
        // entry "12" can permit up to three components.
        if (type == kTypeDoor) {
            Permit(text, kTypeLock);
            Permit(text, kTypeReader);
        }
    }
    co_return true;
}

// Adds the first component that matches in both id and kind, by its own component ID rather than
// the service's id. An id the device doesn't have adds nothing.
void CVLOperator::Permit(const std::string& deviceId, int type) {
    // Ids repeat across kinds: an input entry names an input, plain or claimed as a REX
    // contact, and never the relay or door with the same id.
    for (const std::shared_ptr<CModule>& component : m_components) {
        if (!component || component->DeviceId() != deviceId) continue;
        const int found = static_cast<int>(component->Type());
        // With type kTypeInput and id "7", a REX contact "7" matches and a relay "7" does not.
        if (found == type || (type == kTypeInput && found == kTypeRex)) {
            m_permitted.push_back(component->ID());
            return;
        }
    }
}

Task<bool> CVLOperator::QueryOperatorInfo() const {
    // Without a client or session the answer is false, on which CheckOperatorSession drops the
    // login.
    if (!m_client || !m_session) co_return false;
    std::string path = "TessaroService/OperatorInfos/" + UrlEncodeValue(m_session->GetOperatorId()) +
                       "?sdkey=" + UrlEncodeValue(m_session->GetSessionKey());
    // The transfer result is not looked at: a failed transfer leaves an empty answer.
    SHttpReply reply = co_await Request(m_client, GetRequest(path, kOperatorInfoReplyBytes));
    const std::string& answer = reply.body;
    co_return answer.find("StandardFault") != std::string::npos &&
        ParseCommandResult(answer) != kInvalidOperatorSession;
}

}  // namespace qv
