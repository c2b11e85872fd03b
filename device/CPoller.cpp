// The polling of one connection. Thread: service thread only; the replies arrive from the pump.
#include "device/CPoller.h"

#include <cassert>
#include <coroutine>
#include <utility>

#include "device/CConnection.h"
#include "device/CLaneWork.h"
#include "device/CReplyRows.h"
#include "device/CRowHandout.h"
#include "device/CRowSkips.h"
#include "device/CSiteReader.h"
#include "device/IDeviceContext.h"
#include "host/HostLink.h"
#include "service/IHttp.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/TransferFailure.h"
#include "service/UrlEncode.h"
#include "service/ReplyLimits.h"

namespace qv {

namespace {

const int kGroupSize = 320;
const int kGroupCount = 4;

const char* GroupKey(int index) {
    static const char* const keys[kGroupCount] = {"token1", "token2", "token3", "token4"};
    return keys[index];
}

// Context of a state request: group key and the generation of the groups it was made for.
std::string StateContext(const std::string& key, unsigned generation) {
    return key + "#" + std::to_string(generation);
}

bool SplitContext(const std::string& context, std::string& key, unsigned& generation) {
    size_t hash = context.find('#');
    if (hash == std::string::npos) return false;
    key = context.substr(0, hash);
    try {
        generation = static_cast<unsigned>(std::stoul(context.substr(hash + 1)));
    } catch (...) {
        return false;
    }
    return true;
}

// The root element of the service's replies of data rows.
const char* const kRowArrayName = "ArrayOfVorederAvedDataRow";

}  // namespace

// The resume waiting for the events reply, and what it said.
struct CPoller::SProbe {
    std::coroutine_handle<> waiting;
    bool answered = false;
    EProbe outcome = EProbe::kFailed;
};

CPoller::CPoller(IDeviceContext& device, CConnection& link, CSiteReader& site, CRowHandout& handout)
    : m_device(device), m_link(link), m_site(site), m_handout(handout) {}

Task<CPoller::EProbe> CPoller::Probe() {
    std::shared_ptr<SProbe> probe = std::make_shared<SProbe>();
    m_probe = probe;
    if (!SendEvents()) {
        m_probe.reset();
        co_return EProbe::kFailed;
    }
    struct SAwaiter {
        SProbe& probe;
        bool await_ready() const { return probe.answered; }
        void await_suspend(std::coroutine_handle<> waiting) { probe.waiting = waiting; }
        void await_resume() {}
        ~SAwaiter() { probe.waiting = nullptr; }
    };
    co_await SAwaiter{*probe};
    co_return probe->outcome;
}

void CPoller::SessionStarts() {
    int32_t milliseconds = 0;
    CurrentTime(m_lastReply, milliseconds);
}

void CPoller::Answer(EProbe outcome) {
    std::shared_ptr<SProbe> probe = std::move(m_probe);
    if (!probe) return;
    probe->answered = true;
    probe->outcome = outcome;
    if (probe->waiting) std::exchange(probe->waiting, nullptr).resume();
}

void CPoller::Poll() {
    if (!IsLoggedIn(m_link.Phase()) || !m_link.Transport()) return;
    m_drainPolls = 0;
    SendEvents();
    // States are asked for once the component list is whole: the groups are built from it.
    if (m_link.Phase() == EPhase::kReadingSite || m_site.Rereads().Running()) return;
    if (m_groups.empty()) BuildGroups();
    for (const auto& entry : m_groups)
        if (!entry.second.ids.empty()) RequestState(entry.first, entry.second);
    if (m_link.Lists().failed) m_site.RetryFailedList(m_link);
}

void CPoller::AfterPump() {
    if (!m_drainDue) return;
    m_drainDue = false;
    if (IsLoggedIn(m_link.Phase())) SendEvents();
}

bool CPoller::SendEvents() {
    std::shared_ptr<IHttp> transport = m_link.Transport();
    if (!transport || !m_link.Session()) return false;
    SHttpRequest request;
    request.path = "TessaroService/EventsAndStayAlive?sdkey=" + UrlEncodeValue(m_link.SessionKey());
    request.dropDuplicate = true;
    request.keepOnStop = true;  // its rows are off the service's queue once it is answered
    request.maxReplyBytes = kEventsReplyBytes;
    request.patientReply = true;  // once answered, its rows are nowhere else
    AsyncHandler handler = m_device.Bind(m_link, [](CConnection& link, const std::string& body, const std::string&,
                                                    int result) { link.Poller().OnEventsReply(body, result); });
    if (!transport->Send(request, std::move(handler))) return false;
    m_eventsInFlight = true;
    return true;
}

void CPoller::DropGroups() {
    m_groups.clear();  // their kept replies with them
    ++m_generation;
}

void CPoller::BuildGroups() {
    DropGroups();
    for (int i = 0; i < kGroupCount; ++i) m_groups[GroupKey(i)];
    std::string overflow;
    int n = 0;
    for (const std::shared_ptr<CModule>& c : m_site.Components()) {
        if (c->Type() == kTypeLock || c->Type() == kTypeReader) continue;
        ++n;
        if (n > kGroupSize * kGroupCount) {
            overflow += c->DeviceId() + " ";
            continue;
        }
        std::string& ids = m_groups[GroupKey((n - 1) / kGroupSize)].ids;
        ids += ids.empty() ? c->DeviceId() : "," + c->DeviceId();
    }
    for (auto& entry : m_groups) entry.second.encodedIds = UrlEncodeIdList(entry.second.ids);  // once, not per poll
    if (!overflow.empty()) Log(25, "Cannot obtain initial state for following components: %s", overflow.c_str());
}

void CPoller::RequestState(const std::string& key, const SStatusGroup& group) {
    std::shared_ptr<IHttp> transport = m_link.Transport();
    if (!transport) return;
    std::string path = "TessaroService/ComponentsStates?sdkey=" + UrlEncodeValue(m_link.SessionKey()) +
                       "&ids=" + group.encodedIds + "&statusid=" +
                       (group.statusId.empty() ? std::string("0") : UrlEncodeValue(group.statusId));
    transport->GetAsync(path, StateContext(key, m_generation),
                        m_device.Bind(m_link, [](CConnection& link, std::string& body,
                                                 const std::string& context, int result) {
                            link.Poller().OnStatesReply(body, context, result);
                        }),
                        kStatesReplyBytes);
}

CPoller::EReply CPoller::Read(const std::string& body, int result, DataRows& rows, int& faultCode,
                              std::string& problem) const {
    const IHttp* transport = m_link.Retired() ? nullptr : m_link.Transport().get();
    if (result != 0) {
        const std::string detail = transport ? transport->GetLastErrorDetail() : std::string();
        problem = "the transfer failed - " + TransferFailureText(result, detail);
        return EReply::Failed;
    }
    SListReply reply = ReadListReply(body, rows);
    if (reply.kind == EListReply::Rows) return EReply::Rows;
    if (reply.kind == EListReply::Fault) {
        // An array without rows is an answer with nothing in it, not a fault.
        if (reply.faultCode == kInvalidDataFormat && body.find(kRowArrayName) != std::string::npos)
            return EReply::Rows;
        faultCode = reply.faultCode;
        problem = std::string("the service answered '") + StatusText(faultCode) + "'";
        return EReply::Fault;
    }
    const int status = transport ? transport->GetLastHttpStatus() : 0;
    problem = status >= 400 ? "HTTP status " + std::to_string(status) : std::string("the reply is not XML");
    return EReply::Unreadable;
}

void CPoller::OnEventsReply(const std::string& body, int result) {
    m_eventsInFlight = false;
    if (m_link.Retired()) {
        OnLateEventsReply(body, result);
        return;
    }
    DataRows rows;
    int code = 0;
    std::string problem;
    const EReply reply = Read(body, result, rows, code, problem);
    if (reply == EReply::Fault && code == kInvalidOperatorSession) {
        m_device.SessionLost();
        Answer(EProbe::kSessionUnknown);
        return;
    }
    if (reply == EReply::Fault && code == kConnectionError) {
        m_device.ConnectionLost();
        Answer(EProbe::kFailed);
        return;
    }
    m_device.NoteEventsPath(reply == EReply::Rows ? std::string() : problem);
    if (reply == EReply::Failed) {
        NoteReplyGivenUp();
        m_device.ConnectionLost();
    }
    if (reply != EReply::Rows) {
        Answer(EProbe::kFailed);
        return;
    }
    SessionStarts();  // read up to now
    m_givenUpNoted = false;
    const bool more = !rows.empty();
    const bool probed = m_probe != nullptr;
    m_device.PushLane(m_handout.MakeRows(std::move(rows), true));
    // A burst is drained at the service's pace, not one reply per tick, as long as the lane
    // keeps up (rows waiting for a re-read stay at the service meanwhile); after a resume
    // the rows queued for the session meanwhile drain at once.
    if (more && m_drainPolls < kDrainPolls && (probed || (IsLoggedIn(m_link.Phase()) && m_device.LaneItems() == 0))) {
        ++m_drainPolls;
        m_drainDue = true;
    }
    Answer(EProbe::kRows);
}

void CPoller::NoteReplyGivenUp() {
    const IHttp* transport = m_link.Transport().get();
    if (m_givenUpNoted || !transport || !transport->GetLastRequestDelivered()) return;
    m_givenUpNoted = true;
    int32_t now = 0, milliseconds = 0;
    CurrentTime(now, milliseconds);
    Log(50,
        "Events of device %s that the server handed out in the events reply given up at %s may be missing: the "
        "server had the request, and it hands out each event once",
        m_device.Label().c_str(), UtcText(now).c_str());
}

void CPoller::OnLateEventsReply(const std::string& body, int result) {
    DataRows rows;
    int code = 0;
    std::string problem;
    const EReply reply = Read(body, result, rows, code, problem);
    if (reply == EReply::Rows && !rows.empty()) {
        if (m_device.Removed()) {
            Log(50, "device %s was deleted: %u event rows of its last reply are not handed out",
                m_device.Label().c_str(), static_cast<unsigned>(rows.size()));
        } else {
            // Handed out at once, before anything of a new connection (whose rows wait in its
            // lane until its list is read).
            m_handout.HandOutAtOnce(std::move(rows));
        }
    } else if (reply == EReply::Failed || reply == EReply::Unreadable) {
        Log(50, "The last events reply of a stopped connection to device %s was lost: %s",
            m_device.Label().c_str(), problem.c_str());
    }
    m_link.LastEventsReplyIn();
}

CPoller::SStatusGroup* CPoller::GroupOf(const std::string& context, std::string& key) {
    unsigned generation = 0;
    if (!SplitContext(context, key, generation) || generation != m_generation) return nullptr;
    auto found = m_groups.find(key);
    return found == m_groups.end() ? nullptr : &found->second;
}

void CPoller::OnStatesReply(std::string& body, const std::string& context, int result) {
    if (m_link.Retired()) return;
    std::string key;
    SStatusGroup* group = GroupOf(context, key);
    // What is like the group's kept reply is not read again, but with trace on (every reply
    // is read and written), or while the lane is busy.
    const bool steady = result == 0 && group && m_handout.SkipsRepeats() && !m_device.LaneBusy() && !TraceOn();
    // The group's last reply again, which changed nothing, and nothing changed since: its
    // rows would change nothing either. Only its status id is new.
    std::string repeatedId;
    const bool repeats = steady && group->repeat.Repeats(body, m_device.ChangeMark(), repeatedId);
    if (repeats) {
        group->statusId = repeatedId;
#ifdef NDEBUG
        return;
#endif
    }
    // The same rows as the kept reply's: only those whose bytes differ are read now.
    CStatesRepeat::SPlan plan;
    if (steady && !repeats && group->repeat.Plan(body, m_site.Generation(), plan)) {
        plan.reply->body = std::move(body);  // kept from now on, read from there
        DataRows rows;
        if (CStatesRepeat::ReadPlanned(plan, rows)) {
            const std::string& statusId = RowValue(rows.front(), "STATUSID");
            if (!statusId.empty()) group->statusId = statusId;
            HandOutStates(plan.reply->body, std::move(rows), key, false, &plan);
            return;
        }
        body = std::move(plan.reply->body);  // read whole after all
    }
    DataRows rows;
    int code = 0;
    std::string problem;
    const EReply reply = Read(body, result, rows, code, problem);
    if (reply == EReply::Failed) {
        m_device.ConnectionLost();
        return;
    }
    if (reply == EReply::Fault && code == kInvalidOperatorSession) {
        m_device.SessionLost();
        return;
    }
    if (reply == EReply::Fault) {
        NoteStatesFault(code);
        return;
    }
    if (reply != EReply::Rows) return;
    if (!rows.empty() && group) {
        const std::string& statusId = RowValue(rows.front(), "STATUSID");
        if (!statusId.empty()) group->statusId = statusId;
    }
    HandOutStates(body, std::move(rows), group ? key : std::string(), repeats, nullptr);
}

void CPoller::NoteStatesFault(int code) {
    if (code == m_stateFaultCode) return;
    // The line keeps its place among the documents of the replies before it.
    m_stateFaultCode = code;
    IDeviceContext& device = m_device;
    m_device.PushLane(std::make_unique<CLaneWork>([&device, code] {
        Log(50, "Cannot get initial state for device %s: %s", device.Settings().ipAddress.c_str(), StatusText(code));
        device.SetDeviceError(code);
    }));
}

void CPoller::HandOutStates(std::string& body, DataRows rows, const std::string& key, bool checkQuiet,
                            CStatesRepeat::SPlan* plan) {
    // The trace line is written when the hand-out begins; the group keeps the reply, with
    // what each row's hand-out was.
    std::string trace = TraceOn() ? "name=state,dir=in,xml=" + MaskedTraceText(body) : std::string();
    std::shared_ptr<CStatesRepeat::SReply> offered;
    std::unique_ptr<IRowGate> gate;
    if (plan) {
        offered = plan->reply;
        gate = std::make_unique<CRowSkips>(m_handout, m_site, offered, std::move(plan->kept), std::move(plan->same));
    } else if (!key.empty()) {
        offered = CStatesRepeat::Offer(std::move(body), rows);
        // Its rows are recorded, for the next reply's rows.
        if (offered->split) gate = std::make_unique<CRowSkips>(m_handout, m_site, offered, nullptr, std::vector<bool>());
    }
    std::unique_ptr<CReplyRows> item = m_handout.MakeRows(std::move(rows), false);
    if (gate) item->SetGate(std::move(gate));
    std::shared_ptr<uint64_t> begun = std::make_shared<uint64_t>(0);
    std::shared_ptr<uint64_t> effects = std::make_shared<uint64_t>(0);
    const unsigned generation = m_generation;
    CPoller* self = this;
    CRowHandout* handout = &m_handout;
    IDeviceContext* device = &m_device;
    const CSiteReader* site = &m_site;
    item->SetBounds(
        [device, handout, site, begun, effects, offered, trace] {
            if (!trace.empty()) LogText(25, trace);
            *begun = device->ChangeMark();
            *effects = handout->Effects();
            if (offered) offered->generation = site->Generation();
        },
        [self, device, handout, site, begun, effects, offered, key, generation, checkQuiet] {
            // A reply that would have been skipped must have changed nothing.
            assert(!checkQuiet || handout->Effects() == *effects);
            (void)checkQuiet;
            (void)effects;
            (void)handout;
            if (!offered || generation != self->m_generation) return;
            auto found = self->m_groups.find(key);
            if (found != self->m_groups.end())
                found->second.repeat.HandedOut(offered, *begun == device->ChangeMark(), device->ChangeMark(),
                                               site->Generation());
        });
    m_device.PushLane(std::move(item));
}

}  // namespace qv
