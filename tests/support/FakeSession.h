// An ISession with fixed values, for component and operator tests. Made logged in, or, after
// RequireLogin, as a session factory hands it out: no status and no key until Login ran.
#pragma once

#include "service/ISession.h"

namespace qv {
namespace test {

class FakeSession : public ISession {
public:
    FakeSession(const std::string& user = "admin", const std::string& password = "secret",
                const std::string& key = "KEY123", int status = 0,
                const std::string& operatorId = "")
        : m_user(user), m_password(password), m_key(key), m_operatorId(operatorId),
          m_status(status), m_statusText(status == 0 ? "No Error" : "failed") {}
    void RequireLogin() { m_loggedIn = false; }
    Task<int> Login() override {
        ++logins;
        m_loggedIn = true;
        co_return m_status;
    }
    void Logout() override { ++logouts; m_key.clear(); }
    void Forget() override { m_key.clear(); }
    int GetStatus() const override { return m_loggedIn ? m_status : -1; }
    const std::string& GetStatusText() const override { return m_loggedIn ? m_statusText : m_notConnected; }
    const std::string& GetUsername() const override { return m_user; }
    const std::string& GetPassword() const override { return m_password; }
    const std::string& GetSessionKey() const override { return m_loggedIn ? m_key : m_none; }
    const std::string& GetOperatorId() const override { return m_loggedIn ? m_operatorId : m_none; }
    int logins = 0;
    int logouts = 0;

private:
    std::string m_user, m_password, m_key, m_operatorId;
    int m_status;
    std::string m_statusText;
    bool m_loggedIn = true;
    const std::string m_none;
    const std::string m_notConnected = "Not Connected";
};

}  // namespace test
}  // namespace qv
