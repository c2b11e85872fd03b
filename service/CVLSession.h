// "CVL" marks the classes of the one server kind spoken to, the "TessaroService" web service.
// One login of one service user: Login sends the login request and resumes with the
// outcome, kept as a status code and text; the destructor logs out (also a login still
// under way: a session the service grants after all is ended as soon as its answer is in). Thread: service thread
// only; the login resumes from the transport pump.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ISession.h"

namespace qv {

// What a login needs besides the transport: the credential cipher and the random source of
// the connected-program GUID. Tests replace them to make either fail.
struct SLoginCrypto {
    typedef bool (*EncryptFunction)(const std::string& plain, const std::string& keySource, std::string& out);
    EncryptFunction encrypt = nullptr;  // null: EncryptString
    std::string randomSource;           // empty: the system's random source
};

class CVLSession : public ISession {
public:
    // Sends the logout of a session given up, in place of the session itself (its owner
    // retries a logout that fails); false: the session sends it.
    typedef std::function<bool(const std::string& username, const std::string& key,
                               const std::shared_ptr<IHttp>& client)>
        LogoutSender;

    CVLSession(std::shared_ptr<IHttp> client, const std::string& username, const std::string& password,
               bool sourceId, const SLoginCrypto& crypto = SLoginCrypto());
    ~CVLSession() override;
    CVLSession(const CVLSession&) = delete;
    CVLSession& operator=(const CVLSession&) = delete;

    Task<int> Login() override;
    void Logout() override;
    void Forget() override { m_sessionKey.clear(); }
    void SetLogoutSender(LogoutSender sender) { m_logoutSender = std::move(sender); }
    int GetStatus() const override { return m_status; }
    const std::string& GetStatusText() const override { return m_statusText; }
    const std::string& GetUsername() const override { return m_username; }
    const std::string& GetPassword() const override { return m_password; }
    const std::string& GetSessionKey() const override { return m_sessionKey; }
    const std::string& GetOperatorId() const override { return m_operatorId; }

    // The trace user name, compared without regard to case.
    static bool IsTraceUser(const std::string& username);
    // The logout request of the session with sessionKey.
    static SHttpRequest LogoutRequest(const std::string& sessionKey);
    // The line of a logout of username whose transfer went through: body is what the service
    // answered (a success, or the failure with its status text).
    static void LogLogoutAnswer(const std::string& username, const std::string& body);

private:
    static OrphanHandler AbandonedLoginHandler(const std::shared_ptr<IHttp>& client, const std::string& username,
                                               const LogoutSender& sender);
    // Ends a session given up: its logout goes through sender, or is sent here.
    static void EndSession(const LogoutSender& sender, const std::shared_ptr<IHttp>& client,
                           const std::string& username, const std::string& sessionKey);
    static void SendLogout(const std::shared_ptr<IHttp>& client, const std::string& username,
                           const std::string& sessionKey);
    bool BuildLoginPath(std::string& path, std::string& masked, std::string& failure) const;
    bool Protect(const std::string& plain, std::string& out) const;
    void LoginFailed(int status, const std::string& text, const char* format);
    // The status and its text from the status table, or a text of its own.
    void SetStatus(int status);
    void SetStatus(int status, const std::string& text);
    void ReadAnswer(const std::string& path, const std::string& answer);
    void Refused(const char* message);

    std::string m_username;
    std::string m_password;
    std::string m_sessionKey;
    std::string m_statusText = "Not Connected";
    std::string m_operatorId;
    bool m_encrypted = false;
    bool m_sourceId = false;
    int m_status = -1;
    std::shared_ptr<IHttp> m_client;
    SLoginCrypto m_crypto;
    LogoutSender m_logoutSender;
};

}  // namespace qv
