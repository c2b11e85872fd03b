// The logouts of the sessions a device gives up (its own at a setting change, a delete, a
// close or another server behind the address; an operator's when its login is dropped), sent
// until the server answers them: a logout that fails in transfer is owed and sent again once
// the server answers the next connect's identity, before anything else of that attempt, at
// most kTries times in all; then a line says the session is left at the server. So after an
// outage the server holds only the sessions in use. Thread: service thread only; the replies
// arrive from the pump.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "service/CVLSession.h"
#include "service/Task.h"

namespace qv {

class IHttp;
class IDeviceContext;
struct SHttpReply;

class CLogouts {
public:
    static constexpr int kTries = 3;

    explicit CLogouts(IDeviceContext& device);

    // The session of username with key is given up: its logout goes out over transport (the
    // session's own), or is owed when there is none.
    void Add(const std::string& username, const std::string& key, const std::shared_ptr<IHttp>& transport);
    // The server answers again: the logouts owed to it go out over transport, and the attempt
    // goes on once they are answered.
    Task<void> SendOwed(std::shared_ptr<IHttp> transport);
    // The device's settings changed: what is owed to another server than the one they name
    // is left to it, with a line (so is a logout to another server that fails later, when
    // the next connect sends what is owed).
    void ServerChanged();
    // What the device's sessions log out through (CVLSession::SetLogoutSender): this object,
    // while it lives.
    CVLSession::LogoutSender Sender();
    size_t Owed() const;

private:
    struct SLogout {
        std::string username;
        std::string key;
        std::string server;  // "host:port" of the server that granted the session
        int tries = 0;
    };
    struct SState {
        std::vector<SLogout> owed;
    };
    // The answer of one logout: done, or owed again after a failed transfer.
    static void Answered(SState& state, const std::string& label, SLogout logout, const SHttpReply& reply);
    std::string Server() const;
    // Drops, each with a line, what is owed to a server other than the current one.
    void LeaveOthers();

    IDeviceContext& m_device;
    std::shared_ptr<SState> m_state;  // shared with the replies still to come
};

}  // namespace qv
