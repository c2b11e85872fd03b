// The logouts a device owes. Thread: service thread only.
#include "device/CLogouts.h"

#include "device/IDeviceContext.h"
#include "host/HostLink.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/TransferFailure.h"

namespace qv {

CLogouts::CLogouts(IDeviceContext& device) : m_device(device), m_state(std::make_shared<SState>()) {}

std::string CLogouts::Server() const { return m_device.Settings().ipAddress + ":" + m_device.Settings().Port; }

size_t CLogouts::Owed() const { return m_state->owed.size(); }

CVLSession::LogoutSender CLogouts::Sender() {
    std::weak_ptr<SState> weak = m_state;
    CLogouts* self = this;
    return [weak, self](const std::string& username, const std::string& key, const std::shared_ptr<IHttp>& client) {
        if (!weak.lock()) return false;  // the device is gone: the session sends it itself
        self->Add(username, key, client);
        return true;
    };
}

void CLogouts::Answered(SState& state, const std::string& label, SLogout logout, const SHttpReply& reply) {
    if (reply.result == 0) {
        // The service answered: the session is gone, whatever it said of it.
        CVLSession::LogLogoutAnswer(logout.username, reply.body);
        return;
    }
    if (++logout.tries < kTries) {
        state.owed.push_back(std::move(logout));
        return;
    }
    Log(50, "Operator '%s' logout failed - %s; the session is left at the server of device %s after %d tries",
        logout.username.c_str(), TransferFailureText(reply).c_str(), label.c_str(), logout.tries);
}

void CLogouts::Add(const std::string& username, const std::string& key, const std::shared_ptr<IHttp>& transport) {
    SLogout logout;
    logout.username = username;
    logout.key = key;
    // The server that granted the session: the one its transport talks to, which is not the
    // device's own once its settings changed (the stop for a change comes after it).
    const std::string address = transport ? transport->Address() : std::string();
    logout.server = address.empty() ? Server() : address;
    if (!transport) {
        m_state->owed.push_back(std::move(logout));
        return;
    }
    std::weak_ptr<SState> weak = m_state;
    const std::string label = m_device.Label();
    SLogout sent = logout;
    const SHttpRequest request = CVLSession::LogoutRequest(key);
    const IHttp* http = transport.get();  // runs the handler: it tells the transfer's detail
    const bool started = transport->Send(request, [weak, label, sent, http](std::string& body, const std::string&,
                                                                            int result) {
        std::shared_ptr<SState> state = weak.lock();
        if (!state) return;
        SHttpReply reply;
        FillReply(reply, *http, body, result);
        Answered(*state, label, sent, reply);
    });
    if (!started) m_state->owed.push_back(std::move(logout));
}

Task<void> CLogouts::SendOwed(std::shared_ptr<IHttp> transport) {
    LeaveOthers();
    std::vector<SLogout> owed;
    owed.swap(m_state->owed);
    std::shared_ptr<SState> state = m_state;
    const std::string label = m_device.Label();
    for (SLogout& logout : owed) {
        SHttpReply reply = co_await Request(transport, CVLSession::LogoutRequest(logout.key));
        Answered(*state, label, std::move(logout), reply);
    }
}

void CLogouts::ServerChanged() { LeaveOthers(); }

void CLogouts::LeaveOthers() {
    std::vector<SLogout> kept;
    for (SLogout& logout : m_state->owed) {
        if (logout.server == Server()) {
            kept.push_back(std::move(logout));
            continue;
        }
        Log(50, "Operator '%s' logout not sent: the session is left at the server %s, which device %s no longer uses",
            logout.username.c_str(), logout.server.c_str(), m_device.Label().c_str());
    }
    m_state->owed.swap(kept);
}

}  // namespace qv
