// An ISession with fixed values, for component and operator tests.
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
    Task<int> Login() override { co_return m_status; }
    void Logout() override { ++logouts; m_key.clear(); }
    int GetStatus() const override { return m_status; }
    const std::string& GetStatusText() const override { return m_statusText; }
    const std::string& GetUsername() const override { return m_user; }
    const std::string& GetPassword() const override { return m_password; }
    const std::string& GetSessionKey() const override { return m_key; }
    const std::string& GetOperatorId() const override { return m_operatorId; }
    int logouts = 0;

private:
    std::string m_user, m_password, m_key, m_operatorId;
    int m_status;
    std::string m_statusText;
};

}  // namespace test
}  // namespace qv
