// One login of one user to the web service. Status 0 means logged in. Thread: service thread.
#pragma once

#include <string>

namespace qv {

class ISession {
public:
    virtual void Login() = 0;
    virtual void Logout() = 0;
    virtual int GetStatus() const = 0;
    virtual const std::string& GetStatusText() const = 0;
    virtual const std::string& GetUsername() const = 0;
    virtual const std::string& GetPassword() const = 0;
    virtual const std::string& GetSessionKey() const = 0;
    virtual const std::string& GetOperatorId() const = 0;
    virtual ~ISession() {}
};

}  // namespace qv
