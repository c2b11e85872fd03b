// "CVL" marks the classes of the one server kind spoken to, the "TessaroService" web service.
// One configured access-control server: settings, connection lifecycle, component
// discovery, event and state polling, host actions. Thread: service thread only.
//
// Nothing here waits for the server. Work runs in two lanes (CJobScheduler): the jobs (the
// login with the first discovery, the host's actions, a rename, an operator check) one
// after another in arrival order, and beside them the events lane, which hands the
// replies of the polls out in the order they came and runs the re-reads their rows ask for.
// The events request goes out on every tick whatever the jobs are doing, so no action,
// rename or rediscovery holds the events, and the polls keep the session alive. Stop ends
// the work of the old connection (no step of it runs after), hands out the rows already in
// and lets the events reply still under way finish: the service has taken its rows off its
// queue.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/CModule.h"
#include "components/CRowDispatcher.h"
#include "device/CDevice.h"
#include "device/CJobScheduler.h"
#include "device/CReplyRows.h"
#include "device/CStatesRepeat.h"
#include "service/Task.h"

namespace tinyxml2 { class XMLDocument; }

namespace qv {

class IHttp;
class ISession;
class COperatorManager;
class CReadAhead;
struct SHttpReply;

class CVLDevice : public CDevice, public IRowHandler, public std::enable_shared_from_this<CVLDevice> {
public:
    // One state-polling group: its DeviceIds, the status id of its own last reply (empty
    // until the first good reply) and its last reply that changed nothing. Groups stay apart
    // even when the service answers two of them with the same status id.
    struct SStatusGroup {
        std::string ids;
        std::string statusId;
        CStatesRepeat repeat;
    };
    // The state-polling groups by their fixed key, "token1".."token4" (empty until the first
    // poll after a connect or a full rediscovery).
    typedef std::map<std::string, SStatusGroup> StatusGroupMap;

    // Makes the HTTP client for (ipAddress, Port); the default makes a CCurlHttp.
    typedef std::function<std::shared_ptr<IHttp>(const std::string& host, const std::string& port)>
        TransportFactory;

    // The lists a re-read reads (bits); a full re-read also rebuilds the state groups.
    enum RereadKind : unsigned { kRereadInputs = 1, kRereadRelays = 2, kRereadDoors = 4, kRereadFull = 8 };
    // Immediate events polls after a reply with rows, per tick: a burst drains at the
    // service's pace.
    static constexpr int kDrainPolls = 10;
    // Reads of a discovery in flight at once (the lists, the components' settings records):
    // a 20-door site connects in 11 round trips instead of 85, and a server sees no flood.
    static constexpr size_t kReadWindow = 10;

    // Creates a device and makes observer its first observer (the plug-in).
    static std::shared_ptr<CVLDevice> Create(int number,
                                             const std::shared_ptr<IEventObserver>& observer,
                                             TransportFactory factory = TransportFactory());

    CVLDevice(int number, TransportFactory factory);
    ~CVLDevice() override;

    // CDevice
    void OnNotify() override;
    void Connect() override;
    void Stop() override;
    void Remove() override;
    void WriteConfig(CXmlWriter& out) override;
    void ReportStatus(int state) override;
    bool ApplyConfig(const tinyxml2::XMLElement* device, bool fromFile) override;
    void PollEvents() override;
    void PerformActions(const tinyxml2::XMLElement* firstDevice) override;
    void PumpTransport() override;
    bool HasWorkInFlight() const override;

    // Seams for tests, which otherwise see only what goes to the host and to the server:
    // whether work is running or waiting (a job, or replies in the events lane), the
    // component list, and the read-ahead window (compared with one request at a time).
    bool Busy() const { return m_work.Busy(); }
    const ComponentList& Components() const { return m_components; }
    void SetReadWindow(size_t window) { m_readWindow = window == 0 ? 1 : window; }

private:
    // What one list request brought back.
    enum ListOutcome { kListFailed, kListEmpty, kListFound };
    // The three lists, as bits of the lists whose last request failed.
    enum ListKind { kInputList = 1, kRelayList = 2, kDoorList = 4 };
    struct SListTable;
    static const size_t kListCount = 3;
    static const SListTable* Lists();
    static const SListTable& ListOf(unsigned kind);
    // The start shared by every reply of the polls.
    enum class EPollReply { Rows, Fault, Unreadable, Failed };

    // ---- settings and configuration (CVLDevice.cpp) ----
    // Stores the connection settings of a Device element; true when one of them changed.
    bool ApplySettings(const tinyxml2::XMLElement* device);
    // One "Input" child of a Device element: passed to its component or creates one.
    bool ApplyComponentConfig(const tinyxml2::XMLElement* element, bool create);
    // Asks the service for the last name the host gave the component.
    Task<void> RenameJob(std::shared_ptr<CModule> component);
    Task<void> Rename(std::shared_ptr<CModule> component, std::string name);
    // Work queued from outside the pump goes on at once; observers are told after it.
    void Schedule(Task<void> job);
    void PushLane(std::unique_ptr<ILaneItem> item);
    // Observers are told of a change once the work's step is over, never from inside it: an
    // observer may stop the device.
    void NotifyLater() { m_notifyPending = true; }
    void AfterWork();
    // The status groups are dropped, the session parked or logged out, the state reset.
    void EndConnection();

    // ---- connect and login (CVLDeviceConnect.cpp) ----
    std::shared_ptr<IHttp> MakeTransport();
    // A connect step failed: the state becomes state and the host gets its status document.
    void FailConnect(int state);
    // The connect could not start its request: the error fields and their log line.
    void ConnectError(int code, const std::string& text);
    void OnIdentityReply(const std::string& body, int result, unsigned connection);
    Task<void> LoginJob();
    // Asks the service for the names the host gave while the device was not connected.
    Task<void> SendPendingRenames();
    // Releases work held for a new session once the login has run (or cannot).
    void ReleaseHeldWork();

    // ---- discovery (CVLDeviceDiscovery.cpp) ----
    Task<bool> DiscoverAll();
    // The lists of the kinds (RereadKind bits), with the settings records they need read
    // ahead; true when any list had an entry.
    Task<bool> ReadLists(unsigned kinds);
    // Asks for the settings records of the components a list's reply names.
    void PlanRecords(const SListTable& list, const SHttpReply& reply, CReadAhead& reads);
    // The component of the list's kinds with that DeviceId (for doors: the door).
    std::shared_ptr<CModule> FindListed(const SListTable& list, const std::string& id) const;
    // One list whose reply is in, its entries reconciled with the component list; their
    // records come from reads (read ahead), or are asked for one at a time when null.
    Task<bool> ReadList(const SListTable& list, const SHttpReply* fetched, CReadAhead* reads);
    Task<ListOutcome> FetchList(const SListTable& list, tinyxml2::XMLDocument& document,
                                const tinyxml2::XMLElement*& first, const SHttpReply* fetched);
    Task<void> ReconcileEntry(const SListTable& list, std::string id, std::string description, CReadAhead* reads);
    Task<void> DiscoverDoor(std::string id, std::string description, CReadAhead* reads);
    void DiscoverPart(const std::string& id, const std::string& description, unsigned type);
    Task<void> Refresh(std::shared_ptr<CModule> component, std::string name, CReadAhead* reads);
    std::shared_ptr<CModule> MakeComponent(unsigned type, int number, const std::string& name,
                                           const std::string& deviceId);
    bool CreateFromConfig(const tinyxml2::XMLElement* element, int id);
    void Append(const std::shared_ptr<CModule>& component);
    void MarkStale(int type);
    void SweepStale(int type);
    void FinishList(bool found);
    // Keeps which lists failed: the first failure of a list is logged, and the list is asked
    // for again on the following polls until it is read.
    void NoteList(ListKind kind, ListOutcome outcome);
    void RequestListRetry();
    Task<void> RetryList(ListKind kind, SHttpReply reply);
    // Reads the component's settings records in order (from reads when read ahead).
    Task<void> LoadFeatures(std::shared_ptr<CModule> component, CReadAhead* reads);
    // The re-read the events lane runs for rows that ask for one (kinds: RereadKind bits).
    Task<void> Reread(unsigned kinds);
    static unsigned RereadKindsOf(const DataRow& row);
    // The RereadKind bits of the lists whose last read failed.
    unsigned ListBitsFailed() const;
    std::string SessionKey() const;

    // ---- polling (CVLDevicePolling.cpp) ----
    void SendEventsPoll();
    void OnEventsReply(const std::string& body, int result, unsigned connection);
    // The last events reply of a connection that has stopped: its rows still go out.
    void OnLateEventsReply(const std::string& body, int result, unsigned connection);
    void OnStatesReply(const std::string& body, const std::string& context, int result, unsigned connection);
    // transport: the one the reply came through (its HTTP status and detail), or null.
    EPollReply ReadPollReply(const IHttp* transport, const std::string& body, int result, DataRows& rows,
                             int& faultCode, std::string& problem);
    // The events path is failing (problem) or answers again (empty): one line each way.
    void NoteEventsPath(const std::string& problem);
    std::unique_ptr<CReplyRows> MakeRows(DataRows rows, bool events, std::string trace);
    // Empties the groups; replies to the requests made for them are ignored from now on.
    void DropStatusGroups();
    void BuildStatusGroups();
    void RequestState(const std::string& key, const SStatusGroup& group);
    // The component list is being read (by the connect or a full re-read): states wait.
    bool ListsReading() const { return m_connectReading || m_work.Rereading(); }
    void ConnectionLost();
    // The service no longer knows the device's own session: the device logs in again, and
    // the work queued under the old session waits for the new one.
    void SessionLost();
    // True when the reply says the service does not know the session it was sent with.
    static bool IsSessionFault(const std::string& body);
    void QueueOperatorCheck(const std::string& serviceOperatorId);
    Task<void> OperatorCheckJob(std::string serviceOperatorId);
    // IRowHandler: one row to the components that may react to it, and their effects.
    bool HandRow(const DataRow& row, bool covered, bool plain, SLaneWait& wait) override;
    void RowsDone(bool events) override;
    void Trace(const std::string& text) override;
    // Carries out one component's effects from the one at next on, in order; false when a
    // features read must come first (wait filled, next kept).
    bool CarryOut(const std::shared_ptr<CModule>& component, const Effects& effects, size_t& next, bool covered,
                  bool plain, SLaneWait& wait);
    // An effect that waits for nothing: a document, a log line, a rename to save.
    void CarryOutAtOnce(const SEffect& effect);
    // Something on the device may have changed what a row does (an effect, a setting, the
    // list, the links, a connection): a states reply that changed nothing before is read
    // again.
    void NoteChange() { ++m_changeMark; }
    // The list, the door claims or the types changed: the index is rebuilt before the next
    // row, and that is a change.
    void ListOrClaimsChanged() {
        m_dispatcherStale = true;
        NoteChange();
    }

    // ---- actions (CVLDeviceActions.cpp) ----
    Task<void> ActionsJob(std::shared_ptr<tinyxml2::XMLDocument> devices);
    // One "Input" action of a Device element under the operator's session key: its result
    // (0 when it is skipped or done). The element lives in the job's document.
    Task<int> PerformAction(const tinyxml2::XMLElement& input, std::string operatorId, std::string sessionKey);

    TransportFactory m_transportFactory;
    int m_highestComponentNumber = 0;
    bool m_componentChanged = false;
    StatusGroupMap m_groups;
    unsigned m_groupGeneration = 0;                // tells replies for emptied groups apart
    unsigned m_connection = 0;                     // tells replies of stopped connections apart
    std::shared_ptr<ISession> m_session;
    std::shared_ptr<IHttp> m_transport;
    ComponentList m_components;
    CRowDispatcher m_dispatcher;
    bool m_dispatcherStale = true;  // the list, the door claims or the types changed
    uint64_t m_changeMark = 0;      // NoteChange
    // The row being handed out: its recipients, the one at, and where its effects are.
    struct SRowInProgress {
        bool active = false;
        SReportContext context;  // the time now and the trace switch, once a row
        bool namesRead = false;
        std::vector<size_t> recipients;
        size_t at = 0;
        Effects effects;
        size_t effect = 0;
    } m_row;
    std::unique_ptr<COperatorManager> m_operators;
    // Transports of earlier connections with their last requests in flight (an events
    // reply, logouts); pumped until they are done.
    std::vector<std::shared_ptr<IHttp>> m_retiring;
    // Sessions of stopped connections whose events reply is still under way: logged out
    // when it is in.
    std::vector<std::pair<unsigned, std::shared_ptr<ISession>>> m_lingering;
    // Components whose features the last re-read read: rows it covers do not read them again.
    std::set<const CModule*> m_rereadFeatures;
    bool m_collectFeatures = false;
    std::set<std::string> m_checksQueued;  // operator checks queued and not yet started
    unsigned m_failedLists = 0;     // ListKind bits
    std::string m_listFailure;      // text and list of the last list that failed
    std::string m_eventsProblem;    // why the events path fails; empty while it works
    int m_pumping = 0;              // inside the transports' handlers, which resume work
    int m_drainPolls = 0;           // immediate events polls since the last tick
    bool m_eventsInFlight = false;
    bool m_drainDue = false;        // an events poll to send again once the pump pass is over
    bool m_notifyPending = false;
    bool m_connectReading = false;  // the connect's discovery is running
    bool m_sessionLost = false;     // the service forgot the session; work waits for a new one
    bool m_removed = false;         // deleted by the host: nothing more goes out
    int m_stateFaultCode = 0;       // the states fault last logged
    size_t m_readWindow = kReadWindow;
    // Renames asked of the service and not yet answered, and the host's names waiting to be
    // asked for: kept locally when the device stops.
    std::map<std::shared_ptr<CModule>, std::string> m_renamesOut;
    std::map<std::shared_ptr<CModule>, std::string> m_renamesQueued;
    // Declared last: destroyed first, before everything the work's frames refer to.
    CJobScheduler m_work;
};

}  // namespace qv
