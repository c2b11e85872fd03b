// One connection of a device to its server, from the connect that makes it to the stop
// that drops it whole: its phase, its transport and session, which lists failed to read,
// and its polling. A stopped connection lingers (retired) while its last requests are in
// flight: an events reply, whose rows the service has taken off its queue, and the logout
// of its session, which is sent once that reply is in. The session can outlive a
// transport: a new one can be given to the same connection. Thread: service thread only.
#pragma once

#include <memory>
#include <string>

#include "device/CPoller.h"
#include "device/ConnectionPhase.h"

namespace qv {

class IHttp;
class ISession;
class IDeviceContext;
class CSiteReader;
class CRowHandout;

// The lists whose last read on this connection failed, and the text of the last failure.
struct SListsRead {
    unsigned failed = 0;  // CSiteReader::ListKind bits
    std::string failure;
};

class CConnection {
public:
    CConnection(unsigned id, std::shared_ptr<IHttp> transport, IDeviceContext& device, CSiteReader& site,
                CRowHandout& handout);
    ~CConnection();
    CConnection(const CConnection&) = delete;
    CConnection& operator=(const CConnection&) = delete;

    // A new id for a connection: ids tell the replies of connections apart.
    static unsigned NextId();
    unsigned Id() const { return m_id; }
    EPhase Phase() const { return m_phase; }
    int Refusal() const { return m_refusal; }
    // Only the device's one transition function sets the phase.
    void SetPhase(EPhase phase, int refusal) {
        m_phase = phase;
        m_refusal = refusal;
    }

    const std::shared_ptr<IHttp>& Transport() const { return m_transport; }
    void SetTransport(std::shared_ptr<IHttp> transport) { m_transport = std::move(transport); }
    const std::shared_ptr<ISession>& Session() const { return m_session; }
    void SetSession(std::shared_ptr<ISession> session) { m_session = std::move(session); }
    // The session's key; empty without one.
    std::string SessionKey() const;
    // The service no longer knows the session: it is dropped without a logout.
    void ForgetSession();
    // Logs the session out (when it has a key) and drops it.
    void EndSession();

    SListsRead& Lists() { return m_lists; }
    CPoller& Poller() { return *m_poller; }

    // What the server said of itself at the first identity of this connection (empty before).
    const std::string& Identity() const { return m_identity; }
    void SetIdentity(const std::string& identity) { m_identity = identity; }
    // The site was read whole on this connection: a resume goes straight to polling.
    bool SiteRead() const { return m_siteRead; }
    void SetSiteRead() { m_siteRead = true; }
    // A new login on this connection (its session is gone): what the old one read is
    // read again (the polling groups, the lists, the site).
    void NewLogin();

    // The device stopped (and has given up its requests in flight, but the events reply; the
    // operators' logouts sent since stay under way): the session is ended now, or once that
    // reply is in.
    void Retire();
    bool Retired() const { return m_retired; }
    // The last events reply of the retired connection is in.
    void LastEventsReplyIn();
    // Requests of this connection still in flight.
    size_t InFlight() const;
    // Gives the transport its turn: finished transfers reach their handlers.
    void Pump();

private:
    unsigned m_id;
    EPhase m_phase = EPhase::kIdle;
    int m_refusal = 0;
    bool m_retired = false;
    std::shared_ptr<IHttp> m_transport;
    std::shared_ptr<ISession> m_session;
    SListsRead m_lists;
    std::unique_ptr<CPoller> m_poller;
    std::string m_identity;
    bool m_siteRead = false;
};

}  // namespace qv
