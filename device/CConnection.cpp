// One connection of a device. Thread: service thread only.
#include "device/CConnection.h"

#include <atomic>

#include "service/IHttp.h"
#include "service/ISession.h"

namespace qv {

CConnection::CConnection(unsigned id, std::shared_ptr<IHttp> transport, IDeviceContext& device, CSiteReader& site,
                         CRowHandout& handout)
    : m_id(id), m_transport(std::move(transport)), m_poller(new CPoller(device, *this, site, handout)) {}

CConnection::~CConnection() {
    // A session still held when the connection goes (the device is destroyed) is ended.
    if (m_session && !m_session->GetSessionKey().empty()) m_session->Logout();
}

unsigned CConnection::NextId() {
    // Devices of more than one plug-in object may run on threads of their own (tests).
    static std::atomic<unsigned> s_last{0};
    return ++s_last;
}

std::string CConnection::SessionKey() const { return m_session ? m_session->GetSessionKey() : std::string(); }

void CConnection::ForgetSession() {
    if (!m_session) return;
    m_session->Forget();
    m_session.reset();
}

void CConnection::EndSession() {
    if (!m_session) return;
    m_session->Logout();
    m_session.reset();
}

void CConnection::NewLogin() {
    m_poller->DropGroups();
    m_lists = SListsRead();
    m_siteRead = false;
}

void CConnection::Retire() {
    m_retired = true;
    m_poller->DropGroups();
    // With its events reply under way the session is ended once that reply is in.
    if (!m_poller->EventsInFlight()) EndSession();
}

void CConnection::LastEventsReplyIn() { EndSession(); }

size_t CConnection::InFlight() const { return m_transport ? m_transport->InFlight() : 0; }

void CConnection::Pump() {
    // A handler may stop the device and drop this connection: keep the transport alive.
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport || transport->InFlight() == 0) return;  // nothing to deliver: the turn costs nothing
    if (IPollable* pollable = dynamic_cast<IPollable*>(transport.get())) pollable->Poll(0);
}

}  // namespace qv
