// The polling of one connection: the events request on every tick (and again at once after a
// reply with rows, as long as the lane keeps up: a burst drains at the service's pace), the
// states requests of the polling groups once the component list is whole, the failed lists
// asked for again beside them, and the replies pushed into the events lane in the order they
// came. A states reply that repeats its group's last one, which changed nothing, while nothing
// changed since, is not read again; of one that repeats it in some rows, only the others are
// read and handed out (CStatesRepeat). Thread: service thread only; replies arrive from the pump.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "device/CStatesRepeat.h"
#include "service/Task.h"

namespace qv {

class IDeviceContext;
class IHttp;
class CConnection;
class CSiteReader;
class CRowHandout;

class CPoller {
public:
    // Immediate events polls after a reply with rows, per tick.
    static constexpr int kDrainPolls = 10;
    // What the events request of a resume says of the session it was sent with.
    enum class EProbe { kRows, kSessionUnknown, kFailed };

    CPoller(IDeviceContext& device, CConnection& link, CSiteReader& site, CRowHandout& handout);

    // The tick: the events request, the states of every group once the list is whole, and a
    // failed list again.
    void Poll();
    // After the pump pass: the events request again after a reply with rows (the transport
    // lists the answered one until its handler is over, so it goes out here).
    void AfterPump();
    // Empties the groups; replies to the requests made for them are ignored from now on.
    void DropGroups();
    bool EventsInFlight() const { return m_eventsInFlight; }
    // The resume's question: the events request under the kept session. Its rows go out as
    // any poll's, in the lane, and it resumes with what the reply says of the session.
    Task<EProbe> Probe();
    // When the last events reply was read, or the session began when none was (UTC seconds;
    // 0: no session yet): what the server queued for the session after it may be lost.
    int32_t LastReply() const { return m_lastReply; }
    void SessionStarts();

private:
    // One state-polling group: its DeviceIds, the status id of its own last reply (empty
    // until the first good reply) and its last reply that changed nothing. Groups stay apart
    // even when the service answers two of them with the same status id.
    struct SStatusGroup {
        std::string ids;
        std::string encodedIds;  // as the request names them
        std::string statusId;
        CStatesRepeat repeat;
    };
    // What a reply of the polls is.
    enum class EReply { Rows, Fault, Unreadable, Failed };

    struct SProbe;
    bool SendEvents();
    void Answer(EProbe outcome);
    void BuildGroups();
    void RequestState(const std::string& key, const SStatusGroup& group);
    void OnEventsReply(const std::string& body, int result);
    // The last events reply of a retired connection: its rows still go out.
    void OnLateEventsReply(const std::string& body, int result);
    // body: the transport's, which it may take.
    void OnStatesReply(std::string& body, const std::string& context, int result);
    // Pushes a states reply's rows into the lane; its group (key; empty when the reply is of
    // no current group) keeps the reply, with what each row's hand-out was. checkQuiet: the reply repeats one that changed nothing and is
    // handed out only to prove that it changes nothing. plan: the reply is like the kept one,
    // and only its rows that differ were read (rows holds them in their places).
    void HandOutStates(std::string& body, DataRows rows, const std::string& key, bool checkQuiet,
                       CStatesRepeat::SPlan* plan);
    SStatusGroup* GroupOf(const std::string& context, std::string& key);
    EReply Read(const std::string& body, int result, DataRows& rows, int& faultCode, std::string& problem) const;
    // The states fault line, once per fault, in its place among the documents.
    void NoteStatesFault(int code);
    // An events transfer that failed after the server had the request: the events it handed
    // out in the reply are nowhere else. Said once until events are read again.
    void NoteReplyGivenUp();

    IDeviceContext& m_device;
    CConnection& m_link;
    CSiteReader& m_site;
    CRowHandout& m_handout;
    std::map<std::string, SStatusGroup> m_groups;  // by "token1".."token4"
    unsigned m_generation = 0;                     // tells replies for emptied groups apart
    int m_stateFaultCode = 0;                      // the states fault last logged
    int m_drainPolls = 0;                          // immediate events polls since the last tick
    bool m_eventsInFlight = false;
    bool m_drainDue = false;
    bool m_givenUpNoted = false;  // the line of NoteReplyGivenUp is out
    std::shared_ptr<SProbe> m_probe;  // a resume waits for the events reply
    int32_t m_lastReply = 0;
};

}  // namespace qv
