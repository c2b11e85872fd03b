// The operator manager of one device: binds host operator ids to service logins, reuses
// logins by user name, and reports operators to the host. Thread: service thread only.
#include "operators/COperatorManager.h"

#include <algorithm>

#include <tinyxml2.h>

#include "host/HostDocuments.h"
#include "host/HostLink.h"
#include "operators/CVLOperator.h"
#include "operators/DefaultSessionFactory.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/StatusCodes.h"
#include "service/TextCase.h"

namespace qv {

// Keeps the list of operator logins of one device and decides, for each request, whether a login
// is reused, made anew or refused. HandleOperator first adopts the current client and device
// session, then looks the id up; LoginOperator looks by user name, and CreateOperator makes what
// is not there. Several host ids can share one login, which leaves the list with its last id.
// Reports are built from the list as it stands, so the methods that drop logins change the list
// first and report afterwards. An empty factory is replaced by the default one.
COperatorManager::COperatorManager(int deviceNumber, SessionFactory factory)
    : m_deviceNumber(deviceNumber), m_factory(factory ? std::move(factory) : DefaultSessionFactory()) {}

COperatorManager::~COperatorManager() {}

// A bound id with no credentials, or with the same ones, gets its login's key at once; other
// credentials unbind it and go through LoginOperator. An unbound id without credentials is
// kNotConnected.
Task<int> COperatorManager::HandleOperator(const tinyxml2::XMLElement* operatorElement,
                                           std::shared_ptr<IHttp> client, std::shared_ptr<ISession> mainSession,
                                           ComponentList components, std::string& outId,
                                           std::string& outSessionKey) {
    // Cleared before the first return, so a rejected request leaves no old key with the caller.
    // Clearing the refused id limits a refusal to the time until the next request.
    outId.clear();
    outSessionKey.clear();
    m_refusedId.clear();
    if (!operatorElement) co_return kInvalidDataFormat;
    if (!mainSession || !client) co_return kInvalidOperatorSession;

    const char* idText = operatorElement->Attribute("ID");
    const char* usernameText = operatorElement->Attribute("Username");
    const char* passwordText = operatorElement->Attribute("Password");
    bool logout = false;
    operatorElement->QueryBoolAttribute("Logout", &logout);
    // An element with none of the three is malformed, even if it carries "Logout".
    if (!idText && !usernameText && !passwordText) co_return kInvalidDataFormat;

    const std::string id = idText ? idText : "";
    outId = id;
    // Both attributes must be present, though either may be empty; a user name alone counts as no
    // credentials.
    const bool credentials = usernameText && passwordText;
    // Lowered once here because the later comparisons with session user names are exact: "Anna"
    // and "anna" share a login.
    const std::string username = LowerAscii(usernameText ? usernameText : "");
    const std::string password = passwordText ? passwordText : "";

    // Must come before the lookup, or the id could be given the key of a login made over a former
    // client or device session.
    Adopt(client, mainSession);

    OperatorPtr op = FindById(id);
    // A failed login stays listed only so that its status can be reported; the next request for
    // the id starts afresh.
    if (op && !op->IsLoggedIn()) {
        Remove(op);
        op.reset();
    }
    if (op) {
        if (!credentials) {
            // Logout counts only here, for a bound id without credentials. Other ids on the same
            // login keep it.
            if (logout) {
                DetachId(op, id);
                co_return kNotConnected;
            }
            outSessionKey = op->SessionKey();
            co_return kConnected;
        }
        if (username == op->SessionUsername() && password == op->SessionPassword()) {
            outSessionKey = op->SessionKey();
            co_return kConnected;
        }
        DetachId(op, id);
    }
    if (!credentials) co_return kNotConnected;
    co_return co_await LoginOperator(id, username, password, components, outSessionKey);
}

// The texts are taken by value because the coroutine may suspend; components refers into the frame
// of HandleOperator, which awaits this task and so outlives it.
Task<int> COperatorManager::LoginOperator(std::string id, std::string username, std::string password,
                                          const ComponentList& components, std::string& outSessionKey) {
    OperatorPtr op = FindByUsername(username);
    if (!op) co_return co_await CreateOperator(id, username, password, components, outSessionKey);
    // A login that failed is never reused, nor does its password stand against a new one.
    if (!op->IsLoggedIn()) {
        Remove(op);
        co_return co_await CreateOperator(id, username, password, components, outSessionKey);
    }
    // Knowing the name is not enough to join a login that already stands: the password must match
    // too, or a second id would get its session key.
    if (password != op->SessionPassword()) {
        // The id stays unbound; its next report says why.
        Log(50, "Operator %s refused: password does not match its login", username.c_str());
        m_refusedId = id;
        co_return kInvalidCredentials;
    }
    op->AddId(id);
    outSessionKey = op->SessionKey();
    co_return kConnected;
}

// Lists the new operator whether or not its login succeeded, and returns its status. A device user
// shares the main session; anyone else gets a session from the factory.
Task<int> COperatorManager::CreateOperator(std::string id, std::string username, std::string password,
                                           const ComponentList& components, std::string& outSessionKey) {
    OperatorPtr op;
    if (m_mainSession && username == m_mainSession->GetUsername()) {
        op = CVLOperator::MakeDeviceUser(password, m_client, m_mainSession, components);
        if (op->Status() == kInvalidCredentials)
            Log(50, "Operator %s refused: password does not match its login", username.c_str());
    } else {
        std::shared_ptr<ISession> session;
        try {
            session = m_factory(m_client, username, password);
        } catch (...) {
            // A throwing factory counts as one that returned null: the operator is still made,
            // with kInternalError as its status.
            session.reset();
        }
        // The login must finish before the operator is made, since its constructor reads the
        // session's status once.
        if (session) co_await session->Login();
        op = std::make_shared<CVLOperator>(username, password, m_client, session, components);
        if (op->IsLoggedIn())
            co_await op->LoadPermittedComponents();
        else
            Log(50, "Failed to login as operator %s : %s", username.c_str(), StatusText(op->Status()));
    }
    if (op->IsLoggedIn()) outSessionKey = op->SessionKey();
    op->AddId(id);
    // Failed operators go in as well, so that ReportOperatorStatus finds the id and sends the real
    // reason instead of kNotConnected.
    m_operators.push_back(op);
    co_return op->Status();
}

void COperatorManager::DetachId(const OperatorPtr& op, const std::string& id) {
    op->RemoveId(id);
    if (op->Ids().empty()) Remove(op);
}

// op must not refer to an element of m_operators itself: std::remove moves elements while it still
// compares with it. Callers pass a pointer held elsewhere. An operator no longer listed is no
// error.
void COperatorManager::Remove(const OperatorPtr& op) {
    m_operators.erase(std::remove(m_operators.begin(), m_operators.end(), op), m_operators.end());
}

COperatorManager::OperatorPtr COperatorManager::FindById(const std::string& id) const {
    for (const OperatorPtr& op : m_operators)
        if (op->HasId(id)) return op;
    return nullptr;
}

COperatorManager::OperatorPtr COperatorManager::FindByUsername(const std::string& username) const {
    // Operators without a session are passed over, as their session user name reads as empty and
    // would match an empty name.
    for (const OperatorPtr& op : m_operators)
        if (op->Session() && op->SessionUsername() == username) return op;
    return nullptr;
}

void COperatorManager::Adopt(const std::shared_ptr<IHttp>& client, const std::shared_ptr<ISession>& mainSession) {
    if (client) m_client = client;
    if (mainSession) m_mainSession = mainSession;
    // Collected first and removed afterwards, because Remove would invalidate the loop over
    // m_operators. An operator's own session goes stale with the client only, a device user also
    // when the main session is replaced.
    std::vector<OperatorPtr> stale;
    for (const OperatorPtr& op : m_operators)
        if (op->Client() != m_client || (op->IsDeviceUser() && op->Session() != m_mainSession))
            stale.push_back(op);
    std::vector<std::string> ids;
    for (const OperatorPtr& op : stale) {
        ids.insert(ids.end(), op->Ids().begin(), op->Ids().end());
        Remove(op);
    }
    stale.clear();  // sessions of their own log out over the client they were made with
    // Reported after the removal, so FindById no longer finds the old logins and the ids go out as
    // not connected.
    for (const std::string& id : ids) ReportOperatorStatus(id);
}

// A bound id reports its operator's status, the id just refused reports kInvalidCredentials, and
// any other kNotConnected.
void COperatorManager::ReportOperatorStatus(const std::string& id) {
    if (id.empty()) return;
    OperatorPtr op = FindById(id);
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* element = OperatorElement(doc, id);
    int connected = kNotConnected;
    if (op)
        connected = op->Status();
    else if (id == m_refusedId)
        connected = kInvalidCredentials;
    element->SetAttribute("Connected", connected);
    // Each permitted component goes out as an "Input" by its component ID, doors and relays
    // included.
    if (op)
        for (int permitted : op->Permitted()) element->InsertNewChildElement("Input")->SetAttribute("ID", permitted);
    SendOperatorDocument(doc);
}

void COperatorManager::ReportOperatorActionResult(const std::string& id, int componentId, int errorCode) {
    // Results for an id that has lost its login are dropped here; ReportActionGivenUp sends them
    // regardless.
    if (id.empty() || !FindById(id)) return;
    ReportActionGivenUp(id, componentId, errorCode);
}

void COperatorManager::ReportActionGivenUp(const std::string& id, int componentId, int errorCode) {
    if (id.empty()) return;
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement* input = OperatorElement(doc, id)->InsertNewChildElement("Input");
    input->SetAttribute("ID", componentId);
    input->SetAttribute("Error", errorCode);
    SendOperatorDocument(doc);
}

tinyxml2::XMLElement* COperatorManager::OperatorElement(tinyxml2::XMLDocument& doc, const std::string& id) const {
    int32_t seconds = 0, milliseconds = 0;
    CurrentTime(seconds, milliseconds);
    tinyxml2::XMLElement* device = NewDeviceDocument(doc, m_deviceNumber);
    device->SetAttribute("Time", seconds);
    device->SetAttribute("Milliseconds", milliseconds);
    tinyxml2::XMLElement* element = device->InsertNewChildElement("Operator");
    element->SetAttribute("ID", id.c_str());
    return element;
}

void COperatorManager::SendOperatorDocument(const tinyxml2::XMLDocument& doc) {
    // The check spares the masked print when tracing is off.
    if (TraceOn()) LogText(25, "name=status,dir=out,xml=" + MaskedTraceText(doc));
    SendDocument(doc, kCategoryStatus);
}

// The ids are gathered before the list is cleared, and the reports follow with list and refusal
// both empty, so each id goes out as kNotConnected.
void COperatorManager::ResetOperators() {
    std::vector<std::string> ids;
    for (const OperatorPtr& op : m_operators) ids.insert(ids.end(), op->Ids().begin(), op->Ids().end());
    m_operators.clear();
    m_refusedId.clear();
    m_checksQueued.clear();
    for (const std::string& id : ids) ReportOperatorStatus(id);
    m_mainSession.reset();
    m_client.reset();
}

Task<void> COperatorManager::CheckOperatorSession(std::string serviceOperatorId) {
    // A login that failed has no service id; an empty id names nobody.
    if (serviceOperatorId.empty()) co_return;
    // A counted copy: the list may change while the query below is suspended, and the operator
    // must outlive that. The loop is over before the wait, so no iterator is held across it.
    OperatorPtr op;
    for (const OperatorPtr& candidate : m_operators)
        if (candidate->ServiceOperatorId() == serviceOperatorId) {
            op = candidate;
            break;
        }
    if (!op) co_return;
    const bool known = co_await op->QueryOperatorInfo();
    if (!known) Drop(op);
}

void COperatorManager::DropLoginOf(const std::string& id) {
    if (id.empty()) return;
    if (OperatorPtr op = FindById(id)) {
        // A device user is made without a user name of its own, hence the substitute text.
        Log(50, "Operator %s: the service no longer knows its session; logged out", op->Username().empty()
                                                                                        ? "(device user)"
                                                                                        : op->Username().c_str());
        Drop(op);
    }
}

// Taken by value, so op stays valid when Remove erases the list's pointer. The ids are copied
// before it is let go.
void COperatorManager::Drop(OperatorPtr op) {
    Remove(op);
    std::vector<std::string> ids = op->Ids();
    op.reset();
    for (const std::string& id : ids) ReportOperatorStatus(id);
}

}  // namespace qv
