// CVLDevice: connect, identity reply, login and the summary of the first discovery.
// Thread: service thread only; the identity reply and the login job run from the pump.
#include "device/CVLDevice.h"

#include <tinyxml2.h>

#include "host/HostLink.h"
#include "service/CCurlHttp.h"
#include "service/CVLSession.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"

namespace qv {

std::shared_ptr<IHttp> CVLDevice::MakeTransport() {
    if (m_transportFactory) return m_transportFactory(m_settings.ipAddress, m_settings.Port);
    // Never wait for sockets inside the pump: measured with slow servers, waiting for one
    // device's replies delays the others' and holds the loop, and lowers no latency.
    SHttpOptions options;
    options.pollWaitMs = 0;
    return std::make_shared<CCurlHttp>(m_settings.ipAddress, m_settings.Port, options);
}

void CVLDevice::FailConnect(int state) {
    m_state = state;
    ReportStatus(state);
}

void CVLDevice::ConnectError(int code, const std::string& text) {
    SetError(code, text);
    Log(50, "error connecting to device - %s", m_errorText.c_str());
}

void CVLDevice::Connect() {
    m_state = kConnecting;
    ReportStatus(kConnecting);
    if (!m_transport) {
        m_transport = MakeTransport();
        if (!m_transport || m_transport->GetLastError() != 0) {
            m_transport.reset();
            ConnectError(kInternalError, StatusText(kInternalError));
            FailConnect(kConnectionError);
            return;
        }
    }
    std::weak_ptr<CVLDevice> weak = weak_from_this();
    std::shared_ptr<IHttp> transport = m_transport;
    SHttpRequest identity;
    identity.path = "TessaroService/ismac";
    identity.dropDuplicate = true;
    const unsigned connection = m_connection;
    const bool started = transport->Send(identity, [weak, connection](const std::string& body, const std::string&,
                                                                      int result) {
        if (std::shared_ptr<CVLDevice> self = weak.lock()) self->OnIdentityReply(body, result, connection);
    });
    if (transport->GetLastError() != 0) {
        ConnectError(kConnectionError, transport->GetLastErrorText());
        // A request that never started would leave the device waiting in state 2 for good:
        // it is a failed connect, and the back-off tries again. One that started may still
        // complete: the state stays "connecting".
        if (!started) {
            m_state = kConnectionError;
            ReleaseHeldWork();
        }
        ReportStatus(kConnectionError);
    }
}

void CVLDevice::ReleaseHeldWork() {
    // Work held for a new session runs now: after the login, or, when no login can come,
    // at once, and each action then says the device is not connected.
    m_sessionLost = false;
    if (!m_work.JobsHeld()) return;
    m_work.HoldJobs(false);
    m_work.Run();
}

void CVLDevice::OnIdentityReply(const std::string& body, int result, unsigned connection) {
    if (connection != m_connection) return;
    if (result != 0) {
        Log(50, "failed to connect to device :%s", TransferErrorText(result));
        FailConnect(kConnectionError);
        ReleaseHeldWork();
        // An address without a scheme is tried over the other scheme next time.
        if (m_transport) m_transport->SetSecure(!m_transport->IsSecure());
        return;
    }
    DataRows rows;
    if (ReadListReply(body, rows).kind != EListReply::Rows || rows.empty()) {
        FailConnect(kConnectionError);
        ReleaseHeldWork();
        return;
    }
    m_settings.Name = RowValue(rows.front(), "CONNECTIONNAME");
    m_settings.Firmware = RowValue(rows.front(), "VOREDERAVEDVERSION");
    if (m_session) {
        m_session->Logout();
        m_session.reset();
    }
    m_state = kAuthenticating;
    ReportStatus(kAuthenticating);
    // The login goes first; work held for the new session follows it.
    m_work.HoldJobs(false);
    m_work.EnqueueFront(LoginJob());
    AfterWork();
}

Task<void> CVLDevice::LoginJob() {
    m_sessionLost = false;
    if (!m_transport) co_return;
    std::shared_ptr<ISession> session =
        std::make_shared<CVLSession>(m_transport, m_settings.username, m_settings.password, true);
    m_session = session;
    int status = co_await session->Login();
    if (status != 0) {
        // The failure of this login, not whatever an earlier request left behind.
        SetError(status, session->GetStatusText());
        Log(50, "Login failed on device %s - %s", m_settings.ipAddress.c_str(), m_errorText.c_str());
        FailConnect(status);
        co_return;
    }
    m_state = kConnected;
    ReportStatus(kConnected);
    m_listFailure.clear();
    // The events polls go out from now on; their rows wait until the list is read.
    m_connectReading = true;
    m_work.HoldLane(true);
    bool found = co_await DiscoverAll();
    co_await SendPendingRenames();
    m_connectReading = false;
    m_work.HoldLane(false);
    NotifyLater();
    WakePlugin();  // the host gets the components with the next tick, at once
    // The line of a success says so, whatever a list read before the last one left behind;
    // a failure names the list it comes from (an empty list reads as no data).
    if (found)
        Log(25, "%sgetting access control modules - %s ", "", StatusText(kNoError));
    else
        Log(50, "%sgetting access control modules - %s ", "Error ",
            (m_listFailure.empty() ? std::string(StatusText(kInvalidDataFormat)) : m_listFailure).c_str());
    ReportStatus(m_state);
}

Task<void> CVLDevice::SendPendingRenames() {
    ComponentList pending;
    for (const std::shared_ptr<CModule>& component : m_components)
        if (component->RenamePending()) pending.push_back(component);
    for (const std::shared_ptr<CModule>& component : pending) {
        if (!component->RenamePending()) continue;
        co_await Rename(component, component->Name());
    }
}

}  // namespace qv
