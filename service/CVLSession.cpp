// Login and logout of one service user. Thread: service thread only.
// The encrypted credentials, the connected-program value and the session key never reach
// a log line: each is replaced by the credential mask.
#include "service/CVLSession.h"

#include <exception>

#include <tinyxml2.h>

#include "host/HostLink.h"
#include "service/Credentials.h"
#include "service/HttpAwait.h"
#include "service/IntegrationId.h"
#include "service/ReplyLimits.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/TextCase.h"
#include "service/TransferFailure.h"
#include "service/UrlEncode.h"

namespace qv {

namespace {

// Compared against the output of LowerAscii, so this constant must stay in lower case or
// IsTraceUser could not match.
const char* const kTraceUser = "vezazuzu";
// Carries its own leading "&" because it is appended as it stands to the query tail, without
// escaping.
const char* const kSourceIdParameter = "&SourceId=hkbgkjdcpe";

}  // namespace

// Sends nothing: until Login sets an outcome the status stays at -1, "Not Connected". sourceId
// decides both whether the source parameter is sent and whether the trace user may switch the
// trace level.
CVLSession::CVLSession(std::shared_ptr<IHttp> client, const std::string& username, const std::string& password,
                       bool sourceId, const SLoginCrypto& crypto)
    : m_username(username), m_password(password), m_sourceId(sourceId), m_client(client), m_crypto(crypto) {}

// Building the logout request and its log lines can throw, and an exception leaving a destructor
// would end the process, so everything is swallowed here.
CVLSession::~CVLSession() {
    try {
        Logout();
    } catch (...) {
    }
    // Released only after Logout, which sends through it. The handler of the logout answer holds
    // its own copy of the user name, so it needs nothing of this object.
    m_client.reset();
}

bool CVLSession::IsTraceUser(const std::string& username) {
    return LowerAscii(username) == kTraceUser;
}

// The session's password is the key source for every value, and the escaping comes last because it
// works on the finished cipher text. Callers can put out into a query as it is, but only when the
// result is true.
bool CVLSession::Protect(const std::string& plain, std::string& out) const {
    SLoginCrypto::EncryptFunction encrypt = m_crypto.encrypt ? m_crypto.encrypt : &EncryptString;
    if (!encrypt(plain, m_password, out)) return false;
    EscapeForQuery(out);
    return true;
}

// Builds the real path and its loggable twin together. Both are assigned only after every step has
// succeeded; on false, failure holds the reason for the status text.
bool CVLSession::BuildLoginPath(std::string& path, std::string& masked, std::string& failure) const {
    std::string user, password, program;
    if (!Protect(m_username, user) || !Protect(m_password, password)) {
        failure = "credential encryption failed";
        return false;
    }
    // 36 characters of GUID text plus the terminating zero, the least NewGuidStringFrom accepts.
    char guid[37];
    const char* source = m_crypto.randomSource.empty() ? kRandomSource : m_crypto.randomSource.c_str();
    // No text is set here on failure: the call writes the reason into failure itself.
    if (!NewGuidStringFrom(source, guid, sizeof guid, &failure)) return false;
    // The integration id, a comma and the fresh GUID are encrypted as one value, so the program
    // parameter differs from login to login.
    if (!Protect(std::string(kIntegrationId) + "," + guid, program)) {
        failure = "credential encryption failed";
        return false;
    }
    // Shared by both paths, so that the logged line shows the same parameters as the request. A
    // new parameter that is secret must not go in here but needs a mask of its own below.
    const std::string tail = std::string("&encrypted=1") + (m_sourceId ? kSourceIdParameter : "");
    path = "TessaroService/Login?username=" + user + "&password=" + password + tail + "&ConnectedProgram=" + program;
    const std::string mask(kCredentialMask);
    masked = "TessaroService/Login?username=" + mask + "&password=" + mask + tail + "&ConnectedProgram=" + mask;
    return true;
}

void CVLSession::SetStatus(int status) { SetStatus(status, StatusText(status)); }

void CVLSession::SetStatus(int status, const std::string& text) {
    m_status = status;
    m_statusText = text;
}

// format must take exactly two strings, the user name and then the status text, in that order.
void CVLSession::LoginFailed(int status, const std::string& text, const char* format) {
    SetStatus(status, text);
    Log(50, format, m_username.c_str(), m_statusText.c_str());
}

Task<int> CVLSession::Login() {
    // Everything the request needs is built first: no exception can leave the login.
    std::string path, masked, failure;
    bool ready = false;
    try {
        if (!m_client)
            failure = "no connection to the server";
        else
            ready = BuildLoginPath(path, masked, failure);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!ready) {
        LoginFailed(kConnectionError, failure, "Operator '%s' login request failed - %s");
        co_return m_status;
    }
    m_encrypted = true;
    Log(0, "Operator '%s' login request: %s", m_username.c_str(), masked.c_str());
    SHttpRequest login = GetRequest(path);
    login.keepOnStop = true;
    login.maxReplyBytes = kLoginReplyBytes;
    SHttpReply reply = co_await Request(m_client, login, AbandonedLoginHandler(m_client, m_username, m_logoutSender));
    if (reply.result != 0) {
        LoginFailed(kConnectionError, TransferFailureText(reply), "Operator '%s' login request failed - %s");
        co_return m_status;
    }
    ReadAnswer(masked, reply.body);
    co_return m_status;
}

// The session key alone decides the outcome: with one the login succeeded, without one the answer
// is treated as a refusal, even if it is well-formed XML of another kind.
void CVLSession::ReadAnswer(const std::string& maskedPath, const std::string& answer) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    if (document.Parse(answer.c_str()) != tinyxml2::XML_SUCCESS) {
        SetStatus(kInvalidDataFormat);
        Log(50, "Operator '%s' login response contains invalid format", m_username.c_str());
        return;
    }
    tinyxml2::XMLElement* root = document.FirstChildElement();
    tinyxml2::XMLElement* keyElement = root ? root->FirstChildElement("SessionKey") : nullptr;
    const char* key = ElementText(keyElement);
    if (!key) {
        // A document without any element gives a null message, which Refused turns into the text
        // of the status.
        Refused(root ? ElementText(root->FirstChildElement("Message")) : nullptr);
        return;
    }
    // Copied out of the document, which dies with this method and whose key text is overwritten
    // below. From here on Logout has a session to end.
    m_sessionKey = key;
    const char* operatorId = ElementText(root->FirstChildElement("OperatorID"));
    if (operatorId) m_operatorId = operatorId;
    SetStatus(kNoError);
    // The level changes before the success line and the TraceOn() check, so both already go by the
    // new level.
    if (m_sourceId && IsTraceUser(m_username)) {
        SetTraceLevel(25);
        LogText(25, "enabling debug trace");
    }
    Log(25, "Operator '%s' Login successful", m_username.c_str());
    if (TraceOn()) {
        // The mask replaces the key in the parsed tree before the tree is printed, which keeps the
        // key out of the trace line. m_sessionKey has its own copy, but key must not be used after
        // this.
        keyElement->FirstChild()->SetValue(kCredentialMask);
        LogText(25, "name=httpget,dir=in,url=" + maskedPath + "bdy=" + TraceXml(PrintCompact(document)));
    }
}

void CVLSession::Refused(const char* message) {
    const std::string text = message ? message : "";
    // Only the login faults name a status of their own; any other keeps the status.
    const int fault = FaultCode(text, {kInvalidCredentials, kConnectionError});
    // For example, a first login refused with an unrecognised message keeps status -1 but shows
    // that message as its text.
    const int status = fault == kLastCommandFailed ? m_status : fault;
    SetStatus(status, text.empty() ? StatusText(status) : text);
    Log(50, "Operator '%s' Login failed - %s", m_username.c_str(), m_statusText.c_str());
}

OrphanHandler CVLSession::AbandonedLoginHandler(const std::shared_ptr<IHttp>& client, const std::string& username,
                                                const LogoutSender& sender) {
    // A login still under way when its session was dropped (the device or the operator
    // stopped): a session the service grants all the same is ended at once, so that none
    // is left open at the service.
    std::weak_ptr<IHttp> weak = client;
    return [weak, username, sender](const SHttpReply& reply) {
        if (reply.result != 0) return;
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.Parse(reply.body.c_str(), reply.body.size()) != tinyxml2::XML_SUCCESS) return;
        const tinyxml2::XMLElement* root = document.FirstChildElement();
        const char* key = root ? ElementText(root->FirstChildElement("SessionKey")) : nullptr;
        std::shared_ptr<IHttp> http = weak.lock();
        if (!key || !http) return;
        Log(25, "Operator '%s' login answered after it was given up; logging out", username.c_str());
        EndSession(sender, http, username, key);
    };
}

void CVLSession::EndSession(const LogoutSender& sender, const std::shared_ptr<IHttp>& client,
                            const std::string& username, const std::string& sessionKey) {
    if (!(sender && sender(username, sessionKey, client))) SendLogout(client, username, sessionKey);
}

SHttpRequest CVLSession::LogoutRequest(const std::string& sessionKey) {
    return GetRequest("TessaroService/Logout?sdkey=" + UrlEncodeValue(sessionKey), kLoginReplyBytes);
}

void CVLSession::LogLogoutAnswer(const std::string& username, const std::string& body) {
    const int code = ParseCommandResult(body);
    if (code == kNoError)
        Log(25, "Operator '%s' logged out successfully", username.c_str());
    else
        Log(50, "Operator '%s' logout failed - %s", username.c_str(), StatusText(code));
}

void CVLSession::SendLogout(const std::shared_ptr<IHttp>& client, const std::string& username,
                            const std::string& sessionKey) {
    // The line says what the service answered; nothing else waits for the answer. The
    // client runs the handler: it is there to ask for the detail of a failed transfer.
    const SHttpRequest logout = LogoutRequest(sessionKey);
    const IHttp* http = client.get();
    bool sent = client->Send(logout, [username, http](const std::string& body, const std::string&, int result) {
        if (result != 0)
            Log(50, "Operator '%s' logout failed - %s", username.c_str(), TransferFailureText(*http, result).c_str());
        else
            LogLogoutAnswer(username, body);
    });
    if (!sent) {
        const std::string reason = client->GetLastErrorText();
        Log(50, "Operator '%s' logout failed - %s", username.c_str(), reason.c_str());
    }
}

void CVLSession::Logout() {
    if (m_sessionKey.empty()) return;
    if (m_client) EndSession(m_logoutSender, m_client, m_username, m_sessionKey);
    m_sessionKey.clear();
    SetStatus(kNoError);
    if (m_sourceId && IsTraceUser(m_username) && TraceLevel() != 101) {
        if (TraceOn()) LogText(25, "disabling debug trace");
        SetTraceLevel(101);
    }
}

}  // namespace qv
