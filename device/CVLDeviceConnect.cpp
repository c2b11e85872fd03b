// CVLDevice: the connect, as one task: identity, login, the site's reading.
// Thread: service thread only; the task resumes from the transport pump.
#include "device/CVLDevice.h"

#include <ctime>

#include <tinyxml2.h>

#include "host/CHeapTrim.h"
#include "host/HostLink.h"
#include "service/CCurlHttp.h"
#include "service/CVLSession.h"
#include "service/HttpAwait.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/ReplyLimits.h"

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
    // The server answers: the logouts it is owed go first.
    if (step.ok) co_await m_logouts.SendOwed(link.Transport());
    // A session kept through a failed transfer is asked after before anything else.
    if (step.ok && link.Session()) step = co_await Resume(link);
    if (step.ok && !step.done && !link.Session()) step = co_await LogIn(link, step);
    if (step.ok && !step.done) step = co_await ReadSite(link);
    // The one place where a connect fails: the phase it fails into tells the host.
    if (!step.ok) Enter(step.failed, step.refusal);
}

Task<CVLDevice::SStep> CVLDevice::Identify(CConnection& link) {
    std::shared_ptr<IHttp> transport = link.Transport();
    SHttpRequest identity;
    identity.path = "TessaroService/ismac";
    identity.dropDuplicate = true;
    identity.maxReplyBytes = kIdentityReplyBytes;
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
    const std::string server = m_settings.Name + "\n" + m_settings.Firmware;
    if (link.Identity().empty()) {
        link.SetIdentity(server);
    } else if (link.Identity() != server) {
        // Another server behind the address: the session kept is of the old one.
        Log(50, "Server of device %s is another one now ('%s', version '%s'); logging in again", Label().c_str(),
            m_settings.Name.c_str(), m_settings.Firmware.c_str());
        link.SetIdentity(server);
        link.EndSession();
        link.NewLogin();
    }
    co_return SStep();
}

Task<CVLDevice::SStep> CVLDevice::Resume(CConnection& link) {
    Enter(EPhase::kResuming);
    const int32_t lastReply = link.Poller().LastReply();
    const CPoller::EProbe probe = co_await link.Poller().Probe();
    SStep step;
    if (probe == CPoller::EProbe::kFailed) {
        step.ok = false;
        co_return step;
    }
    if (probe == CPoller::EProbe::kSessionUnknown) {
        // The server no longer has the session (it restarted): a new login, and what was
        // queued for the old session may be gone.
        link.ForgetSession();
        link.NewLogin();
        step.missingSince = lastReply;
        co_return step;
    }
    // Resumed: the rows queued for the session meanwhile go out in order, the states groups ask
    // for what changed since their status ids, and nothing is read again or logged in.
    co_await m_renames.SendPending(link);
    if (!link.SiteRead()) co_return step;  // lost while it was read: it is read now
    if (link.Phase() == EPhase::kResuming) Enter(EPhase::kConnected);
    step.done = true;
    co_return step;
}

Task<CVLDevice::SStep> CVLDevice::LogIn(CConnection& link, SStep before) {
    Enter(EPhase::kLoggingIn);
    std::shared_ptr<CVLSession> session =
        std::make_shared<CVLSession>(link.Transport(), m_settings.username, m_settings.password, true);
    session->SetLogoutSender(m_logouts.Sender());
    link.SetSession(session);
    const int status = co_await session->Login();
    if (status == 0) {
        link.Poller().SessionStarts();
        if (before.missingSince != 0) {
            int32_t now = 0, milliseconds = 0;
            CurrentTime(now, milliseconds);
            Log(50,
                "Events of device %s queued for its old session at the server may be missing between %s (the last "
                "events reply read) and %s (the new login)",
                Label().c_str(), UtcText(before.missingSince).c_str(), UtcText(now).c_str());
        }
        co_return SStep();
    }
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
    TrimFreedMemory();  // the lists and records read are freed: their pages go back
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
    if (link.Phase() == EPhase::kReadingSite) {
        link.SetSiteRead();
        Enter(EPhase::kConnected);
    }
    co_return SStep();
}

}  // namespace qv
