// One login of one user to the web service. Status 0 means logged in. Thread: service thread.
#pragma once

#include <string>

#include "service/Task.h"

namespace qv {

class ISession {
public:
    // Logs in; resumes with the status (0 = logged in).
    virtual Task<int> Login() = 0;
    // Sends the logout when a session key is held, and forgets the key; does not wait.
    virtual void Logout() = 0;
    // The service no longer knows the session: the key is forgotten without a logout.
    virtual void Forget() = 0;
    virtual int GetStatus() const = 0;
    virtual const std::string& GetStatusText() const = 0;
    virtual const std::string& GetUsername() const = 0;
    virtual const std::string& GetPassword() const = 0;
    virtual const std::string& GetSessionKey() const = 0;
    virtual const std::string& GetOperatorId() const = 0;
    virtual ~ISession() {}
};

}  // namespace qv
