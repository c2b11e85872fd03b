// "CVL" marks the classes of the one server kind spoken to, the "TessaroService" web service.
// One configured access-control server: settings, connection lifecycle, component
// discovery, event and state polling, host actions. Thread: service thread only.
//
// Nothing here waits for the server. Work that needs several requests in order (the login
// and first discovery, a rediscovery inside an events reply, the host's actions, a rename)
// runs as a job: a Task that sends one request at a time and resumes from the transport
// pump. The device runs its jobs one after another in arrival order, so its own requests,
// documents and log lines keep their order while other devices' work goes on. Stop
// destroys the jobs, so no step of old work runs after it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/CModule.h"
#include "device/CDevice.h"
#include "service/Task.h"

namespace tinyxml2 { class XMLDocument; }

namespace qv {

class IHttp;
class ISession;
class COperatorManager;

class CVLDevice : public CDevice, public std::enable_shared_from_this<CVLDevice> {
public:
    // One state-polling group: its DeviceIds and the status id of its own last reply
    // (empty until the first good reply). Groups stay apart even when the service answers
    // two of them with the same status id.
    struct SStatusGroup {
        std::string ids;
        std::string statusId;
    };
    // The state-polling groups by their fixed key, "token1".."token4" (empty until the first
    // poll after a connect or a full rediscovery).
    typedef std::map<std::string, SStatusGroup> StatusGroupMap;

    // Makes the HTTP client for (ipAddress, Port); the default makes a CCurlHttp.
    typedef std::function<std::shared_ptr<IHttp>(const std::string& host, const std::string& port)>
        TransportFactory;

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
    void WriteConfig(tinyxml2::XMLElement* parent) override;
    void ReportStatus(int state) override;
    bool ApplyConfig(const tinyxml2::XMLElement* device, bool fromFile) override;
    void PollEvents() override;
    void PerformActions(const tinyxml2::XMLElement* firstDevice) override;
    void PumpTransport() override;
    bool HasWorkInFlight() const override;

    // A job is running or waiting to run.
    bool Busy() const { return (m_job && !m_job.Done()) || !m_jobs.empty(); }

    // Discovery (true when the reply held at least one entry of its kind).
    // fetched: the list's reply already in (a retry at the polls); otherwise it is asked for.
    Task<bool> ListInputs(const struct SHttpReply* fetched = nullptr);
    Task<bool> ListRelays(const struct SHttpReply* fetched = nullptr);
    Task<bool> ListDoors(const struct SHttpReply* fetched = nullptr);
    // Reads the component's settings records, one after the other.
    Task<void> LoadFeatures(std::shared_ptr<CModule> component);
    void MarkStale(int type);
    void SweepStale(int type);

    // Reply handlers of the non-blocking requests.
    void OnIdentityReply(const std::string& body, const std::string& context, int result);
    void OnEventsReply(const std::string& body, const std::string& context, int result);
    void OnStatesReply(const std::string& body, const std::string& context, int result);

    const ComponentList& Components() const { return m_components; }
    const StatusGroupMap& StatusGroups() const { return m_groups; }
    const std::shared_ptr<IHttp>& Transport() const { return m_transport; }
    const std::shared_ptr<ISession>& Session() const { return m_session; }
    COperatorManager& Operators() { return *m_operators; }

private:
    // What one list request brought back.
    enum ListOutcome { kListFailed, kListEmpty, kListFound };
    // The three lists, as bits of the lists whose last request failed.
    enum ListKind { kInputList = 1, kRelayList = 2, kDoorList = 4 };

    // Stores the connection settings of a Device element; true when one of them changed.
    bool ApplySettings(const tinyxml2::XMLElement* device);
    // One "Input" child of a Device element: passed to its component or creates one.
    bool ApplyComponentConfig(const tinyxml2::XMLElement* element, bool create);
    bool CreateFromConfig(const tinyxml2::XMLElement* element, int id);
    std::shared_ptr<IHttp> MakeTransport();
    // A connect step failed: the state becomes state and the host gets its status document.
    void FailConnect(int state);
    // The connect could not start its request: the error fields and their log line.
    void ConnectError(int code, const std::string& text);

    // Jobs: queued in arrival order, run one at a time.
    void Enqueue(Task<void> job);
    void RunJobs();
    // Observers are told of a change once the job's step is over, never from inside it: an
    // observer may stop the device.
    void NotifyLater() { m_notifyPending = true; }
    Task<void> LoginJob();
    Task<void> ActionsJob(std::shared_ptr<tinyxml2::XMLDocument> devices);
    Task<void> RenameJob(std::shared_ptr<CModule> component, std::string name);
    Task<void> Rename(std::shared_ptr<CModule> component, std::string name);
    // Asks the service for the names the host gave while the device was not connected.
    Task<void> SendPendingRenames();
    Task<void> FeaturesJob(std::shared_ptr<CModule> component);
    Task<void> EventsJob(std::string body, int result);
    Task<void> StatesJob(std::string body, std::string context, int result);
    // Hands a row to the components that may react to it and carries out their effects.
    Task<void> HandRow(class CRowDispatcher& dispatcher, const DataRow& row);
    // The effects of one component's row: documents, renames, features read again (once per
    // component within one events reply).
    Task<void> CarryOut(std::shared_ptr<CModule> component, Effects effects);
    bool CarryOutNow(const Effects& effects);
    // A report or a rename: nothing to wait for.
    void CarryOutAtOnce(const SEffect& effect);

    // Discovery helpers.
    Task<ListOutcome> FetchList(std::string path, const char* entryName, tinyxml2::XMLDocument& document,
                                const tinyxml2::XMLElement*& first, const SHttpReply* fetched);
    void FinishList(bool found);
    // Keeps which lists failed: the first failure of a list is logged, and the list is asked
    // for again on the following polls until it is read.
    void NoteList(ListKind kind, ListOutcome outcome);
    void RequestListRetry();
    Task<void> RetryListJob(ListKind kind, std::string body, int result);
    Task<void> Refresh(std::shared_ptr<CModule> component, std::string name, bool load);
    void Append(const std::shared_ptr<CModule>& component);
    Task<void> DiscoverDoor(std::string id, std::string description);
    void DiscoverPart(const std::string& id, const std::string& description, unsigned type);
    Task<bool> DiscoverAll();
    std::string SessionKey() const;

    // Polling helpers.
    enum class EPollReply { Rows, Fault, Dropped };
    // The start shared by the events and states replies: a failed transfer is a lost
    // connection and an unreadable body is dropped (both Dropped); a reply without rows is a
    // Fault with its command result in faultCode.
    EPollReply ReadPollReply(const std::string& body, int result, DataRows& rows, int& faultCode);
    // Empties the groups; replies to the requests made for them are ignored from now on.
    void DropStatusGroups();
    void BuildStatusGroups();
    void RequestState(const std::string& key, const SStatusGroup& group);
    void ConnectionLost();
    // True when the row ran a rediscovery.
    Task<bool> HandleEventCode(const DataRow& row);

    TransportFactory m_transportFactory;
    int m_highestComponentNumber = 0;
    bool m_componentChanged = false;
    StatusGroupMap m_groups;
    unsigned m_groupGeneration = 0;                // tells replies for emptied groups apart
    std::shared_ptr<ISession> m_session;
    std::shared_ptr<IHttp> m_transport;
    ComponentList m_components;
    std::unique_ptr<COperatorManager> m_operators;
    // Transports of earlier connections with their logouts still in flight; pumped until
    // they are done.
    std::vector<std::shared_ptr<IHttp>> m_retiring;
    // Components whose features the events reply being handled has read already.
    std::set<const CModule*>* m_featuresRead = nullptr;
    bool m_runningJobs = false;
    unsigned m_failedLists = 0;     // ListKind bits
    std::string m_listFailure;      // text and list of the last list that failed
    int m_pumping = 0;              // inside the transports' handlers, which resume jobs
    bool m_notifyPending = false;
    int m_stateFaultCode = 0;       // the states fault last logged
    // Renames asked of the service and not yet answered: kept locally when the device stops.
    std::map<std::shared_ptr<CModule>, std::string> m_renamesOut;
    // Jobs stopped while one of them was running: destroyed once it has suspended.
    std::vector<Task<void>> m_abandoned;
    // Declared last: destroyed first, before everything their frames refer to.
    std::deque<Task<void>> m_jobs;
    Task<void> m_job;
};

}  // namespace qv
