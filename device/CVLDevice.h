// "CVL" marks the classes of the one server kind spoken to, the "TessaroService" web service.
// One configured access-control server: its settings and configuration, and the parts it
// composes: the site (components and their reading, CSiteReader), the host's renames
// (CRenames), the hand-out of rows (CRowHandout), the host's actions (CActionLedger and the
// actions jobs), and the connection (CConnection: phase, transport, session, polling),
// which a stop drops whole. Thread: service thread only.
//
// Nothing here waits for the server. A device is in one phase at a time (ConnectionPhase.h),
// changed in one place (Enter); every entry point asks the phase what it may do. The
// connect is one task (identity, login, the site's reading); the jobs (actions, renames,
// operator checks) run one after another once connected; the events lane hands the replies
// of the polls out in the order they came, beside the jobs, and the events request goes out
// on every tick whatever they do. An action is judged when its document comes: a device
// that is not connected refuses it at once; one accepted and not sent within 10 s is given
// up with a line and its result. A stop ends the work of the old connection (no step of it
// runs after), hands out the rows already in and lets the events reply still under way
// finish: the service has taken its rows off its queue.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/CModule.h"
#include "device/CActionLedger.h"
#include "device/CConnection.h"
#include "device/CDevice.h"
#include "device/CJobScheduler.h"
#include "device/CLogouts.h"
#include "device/CRenames.h"
#include "device/CRowHandout.h"
#include "device/CSiteReader.h"
#include "device/ConnectionPhase.h"
#include "device/IDeviceContext.h"
#include "service/Task.h"

namespace tinyxml2 { class XMLDocument; }

namespace qv {

class IHttp;
class ISession;
class COperatorManager;

class CVLDevice : public CDevice, private IDeviceContext, public std::enable_shared_from_this<CVLDevice> {
public:
    // Makes the HTTP client for (ipAddress, Port); the default makes a CCurlHttp.
    typedef std::function<std::shared_ptr<IHttp>(const std::string& host, const std::string& port)>
        TransportFactory;

    // Creates a device and makes observer its first observer (the plug-in).
    static std::shared_ptr<CVLDevice> Create(int number, const std::shared_ptr<IEventObserver>& observer,
                                             TransportFactory factory = TransportFactory(),
                                             SActionTiming timing = SActionTiming());

    CVLDevice(int number, TransportFactory factory, SActionTiming timing);
    ~CVLDevice() override;

    // CDevice
    void Connect() override;
    void Stop() override;
    void Close() override;
    void Remove() override;
    void WriteConfig(CXmlWriter& out) override;
    void ReportStatus(int state) override;
    bool ApplyConfig(const tinyxml2::XMLElement* device, bool fromFile) override;
    void PollEvents() override;
    void PerformActions(const tinyxml2::XMLElement* firstDevice) override;
    void PumpTransport() override;
    bool HasWorkInFlight() const override;
    int GetState() const override;

    EPhase Phase() const { return m_link ? m_link->Phase() : EPhase::kIdle; }

    // Seams for tests, which otherwise see only what goes to the host and to the server:
    // whether work is running or waiting (the connect, a job, or replies in the events
    // lane), the component list, and the read-ahead window (compared with one request at a
    // time).
    bool Busy() const { return m_work.Busy(); }
    // Off: every states reply is read and handed out whole, even one that repeats what
    // changed nothing (to compare with the skips).
    void SetSkipsRepeats(bool on) { m_handout.SetSkipsRepeats(on); }
    const ComponentList& Components() const { return m_site.Components(); }
    void SetReadWindow(size_t window) { m_site.SetReadWindow(window); }

private:
    // How a stop ends the connection: for good (a setting changed, deleted, closed); to
    // connect again after it was lost (the work queued waits for the new connection); or,
    // after a failed transfer, to resume it: its session, polling groups and operators wait
    // for the server to answer again.
    enum class EStop { kForGood, kReconnect, kSuspend };
    // The host's actions of one document, accepted together: the Device elements and the
    // ticket of each action of the ledger.
    struct SActionBatch;
    // How one step of the connect ended: on (done: connected, nothing more to do), or in the
    // phase it failed into; missingSince: the last events reply of a session the resume
    // found gone (UTC seconds), for the line of the new login.
    struct SStep {
        bool ok = true;
        bool done = false;
        EPhase failed = EPhase::kLost;
        int refusal = 0;
        int32_t missingSince = 0;
    };

    // IDeviceContext
    CConnection* Link() override { return m_link.get(); }
    AsyncHandler Bind(const CConnection& link, LinkHandler handler) override;
    const DeviceSettings& Settings() const override { return m_settings; }
    std::string Label() const override;
    bool Removed() const override { return m_removed; }
    void SetDeviceError(int code, const std::string& text) override { SetError(code, text); }
    void SetDeviceError(int code) override { SetError(code); }
    const std::string& DeviceErrorText() const override { return m_errorText; }
    void SessionLost() override;
    void ConnectionLost() override;
    void NotifyLater() override { m_notifyPending = true; }
    void Schedule(Task<void> job) override;
    void PushLane(std::unique_ptr<ILaneItem> item) override;
    size_t LaneItems() const override { return m_work.LaneItems(); }
    bool LaneBusy() const override { return m_work.LaneBusy(); }
    void QueueOperatorCheck(const std::string& serviceOperatorId) override;
    uint64_t ChangeMark() const override { return m_site.Generation() + m_handout.Effects(); }
    void NoteEventsPath(const std::string& problem) override;

    // ---- phases, stop, pump (CVLDevice.cpp) ----
    // The one place where the phase changes: it holds or releases the jobs and the lane,
    // and tells the host the state (a connection lost while logged in is told by the stop
    // of the reconnect that follows).
    void Enter(EPhase phase, int refusal = 0);
    void StopAs(EStop how);
    // The connection leaves: it lingers while its last requests are in flight.
    void RetireLink();
    CConnection* FindLink(unsigned id);
    // Observers are told of a change once the work's step is over, never from inside it: an
    // observer may stop the device.
    void AfterWork();
    bool ApplySettings(const tinyxml2::XMLElement* device);
    // One "Input" child of a Device element: passed to its component or creates one.
    bool ApplyComponentConfig(const tinyxml2::XMLElement* element, bool create);
    Task<void> OperatorCheckJob(std::string serviceOperatorId);

    // ---- connect (CVLDeviceConnect.cpp) ----
    std::shared_ptr<IHttp> MakeTransport();
    // The connect: identity, login and the site's reading, one after another, and the one
    // place where it fails.
    Task<void> ConnectJob(CConnection& link);
    Task<SStep> Identify(CConnection& link);
    // The server answered: the events request under the kept session says whether it lives.
    Task<SStep> Resume(CConnection& link);
    Task<SStep> LogIn(CConnection& link, SStep before);
    Task<SStep> ReadSite(CConnection& link);
    // The error fields and the line of a connect that cannot start its request.
    void ConnectError(int code, const std::string& text);

    // ---- actions (CVLDeviceActions.cpp) ----
    std::shared_ptr<SActionBatch> Accept(const tinyxml2::XMLElement* firstDevice);
    Task<void> ActionsJob(std::shared_ptr<SActionBatch> batch);
    // One Device element of a batch: its operator, then its actions in order. False when
    // the rest of the batch must wait for a new connection.
    Task<bool> ActionsOf(std::shared_ptr<SActionBatch> batch, const tinyxml2::XMLElement* device);
    // One "Input" action under the operator's session key: its result (0 when it is skipped
    // or done). The element lives in the batch's document.
    Task<int> PerformAction(const tinyxml2::XMLElement& input, std::string operatorId, std::string sessionKey);

    TransportFactory m_transportFactory;
    CLogouts m_logouts;
    CSiteReader m_site;
    CRenames m_renames;
    CRowHandout m_handout;
    std::unique_ptr<COperatorManager> m_operators;
    CActionLedger m_actions;
    std::unique_ptr<CConnection> m_link;                  // the connection; none while idle
    std::vector<std::unique_ptr<CConnection>> m_retiring;  // stopped ones with requests in flight
    std::shared_ptr<SActionBatch> m_sendingBatch;          // the batch whose job is running
    std::string m_eventsProblem;  // why the events path fails; empty while it works (across connections)
    int m_pumping = 0;     // inside the transports' handlers, which resume work
    bool m_notifyPending = false;
    bool m_removed = false;  // deleted by the host: nothing more goes out
    // Declared last: destroyed first, before everything the work's frames refer to.
    CJobScheduler m_work;
};

}  // namespace qv
