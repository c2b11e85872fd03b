// CVLDevice: the connect, as one task: identity, login, the site's reading.
// Thread: service thread only; the task resumes from the transport pump.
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

void CVLDevice::ConnectError(int code, const std::string& text) {
    SetError(code, text);
    Log(50, "error connecting to device - %s", m_errorText.c_str());
}

void CVLDevice::Connect() {
    // A connect under way is never started again, nor one of a device that is connected.
    if (!MayConnect(Phase())) return;
    IDeviceContext& context = *this;
    if (!m_link) m_link = std::make_unique<CConnection>(CConnection::NextId(), nullptr, context, m_site, m_handout);
    Enter(EPhase::kIdentifying);
    if (!m_link->Transport()) {
        std::shared_ptr<IHttp> transport = MakeTransport();
        if (!transport || transport->GetLastError() != 0) {
            ConnectError(kInternalError, StatusText(kInternalError));
            Enter(EPhase::kLost);
            return;
        }
        m_link->SetTransport(std::move(transport));
    }
    m_work.StartConnect(ConnectJob(*m_link));
    AfterWork();
}

Task<void> CVLDevice::ConnectJob(CConnection& link) {
    SStep step = co_await Identify(link);
    if (step.ok) step = co_await LogIn(link);
    if (step.ok) step = co_await ReadSite(link);
    // The one place where a connect fails: the phase it fails into tells the host.
    if (!step.ok) Enter(step.failed, step.refusal);
}

Task<CVLDevice::SStep> CVLDevice::Identify(CConnection& link) {
    std::shared_ptr<IHttp> transport = link.Transport();
    SHttpRequest identity;
    identity.path = "TessaroService/ismac";
    identity.dropDuplicate = true;
    SStep failed;
    failed.ok = false;
    SHttpReply reply = co_await Request(transport, identity);
    if (reply.result == kTransferNotStarted && transport->GetLastError() != 0) {
        // The request could not even start: a failed connect, and the back-off tries again.
        ConnectError(kConnectionError, transport->GetLastErrorText());
        co_return failed;
    }
    if (reply.result != 0) {
        Log(50, "failed to connect to device :%s", TransferErrorText(reply.result));
        // An address without a scheme is tried over the other scheme next time.
        transport->SetSecure(!transport->IsSecure());
        co_return failed;
    }
    DataRows rows;
    if (ReadListReply(reply.body, rows).kind != EListReply::Rows || rows.empty()) co_return failed;
    m_settings.Name = RowValue(rows.front(), "CONNECTIONNAME");
    m_settings.Firmware = RowValue(rows.front(), "VOREDERAVEDVERSION");
    link.EndSession();  // a session held from before is ended: a new one is made
    co_return SStep();
}

Task<CVLDevice::SStep> CVLDevice::LogIn(CConnection& link) {
    Enter(EPhase::kLoggingIn);
    std::shared_ptr<ISession> session =
        std::make_shared<CVLSession>(link.Transport(), m_settings.username, m_settings.password, true);
    link.SetSession(session);
    const int status = co_await session->Login();
    if (status == 0) co_return SStep();
    // The failure of this login, not whatever an earlier request left behind.
    SetError(status, session->GetStatusText());
    Log(50, "Login failed on device %s - %s", m_settings.ipAddress.c_str(), m_errorText.c_str());
    SStep failed;
    failed.ok = false;
    // A login that did not reach the service is a lost connection (the back-off tries
    // again); a refusal stands until the settings change.
    failed.failed = status == kConnectionError ? EPhase::kLost : EPhase::kRefused;
    failed.refusal = status;
    co_return failed;
}

Task<CVLDevice::SStep> CVLDevice::ReadSite(CConnection& link) {
    Enter(EPhase::kReadingSite);
    // The events polls go out from now on; their rows wait until the list is read.
    const bool found = co_await m_site.ReadAll(link);
    co_await m_renames.SendPending(link);
    NotifyLater();
    WakePlugin();  // the host gets the components with the next tick, at once
    // The line of a success says so, whatever a list read before the last one left behind;
    // a failure names the list it comes from (an empty list reads as no data).
    if (found)
        Log(25, "%sgetting access control modules - %s ", "", StatusText(kNoError));
    else
        Log(50, "%sgetting access control modules - %s ", "Error ",
            (link.Lists().failure.empty() ? std::string(StatusText(kInvalidDataFormat)) : link.Lists().failure)
                .c_str());
    // Lost while reading (the service forgot the session): the reconnect follows.
    if (link.Phase() == EPhase::kReadingSite) Enter(EPhase::kConnected);
    co_return SStep();
}

}  // namespace qv
