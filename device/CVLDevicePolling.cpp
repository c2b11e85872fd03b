// CVLDevice: event polling, state polling by groups, and the hand-out of their rows in the
// events lane. Thread: service thread only; the replies arrive from the pump.
#include "device/CVLDevice.h"

#include <tinyxml2.h>

#include "components/CRowInput.h"
#include "components/EventCodes.h"
#include "device/CLaneWork.h"
#include "host/HostLink.h"
#include "operators/COperatorManager.h"
#include "service/IHttp.h"
#include "service/ISession.h"
#include "service/ServiceReplies.h"
#include "service/StatusCodes.h"
#include "service/UrlEncode.h"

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

void CVLDevice::PollEvents() {
    if (m_state != kConnected || !m_transport) return;
    m_drainPolls = 0;
    SendEventsPoll();
    // States are asked for once the component list is whole: the groups are built from it.
    if (ListsReading()) return;
    if (m_groups.empty()) BuildStatusGroups();
    for (const auto& entry : m_groups)
        if (!entry.second.ids.empty()) RequestState(entry.first, entry.second);
    if (m_failedLists) RequestListRetry();
}

void CVLDevice::SendEventsPoll() {
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport || !m_session) return;
    std::weak_ptr<CVLDevice> weak = weak_from_this();
    const unsigned connection = m_connection;
    SHttpRequest request;
    request.path = "TessaroService/EventsAndStayAlive?sdkey=" + UrlEncodeValue(SessionKey());
    request.dropDuplicate = true;
    request.keepOnStop = true;  // its rows are off the service's queue once it is answered
    if (transport->Send(request, [weak, connection](const std::string& body, const std::string&, int result) {
            if (std::shared_ptr<CVLDevice> self = weak.lock()) self->OnEventsReply(body, result, connection);
        }))
        m_eventsInFlight = true;
}

void CVLDevice::DropStatusGroups() {
    m_groups.clear();  // their kept replies with them
    ++m_groupGeneration;
}

void CVLDevice::BuildStatusGroups() {
    DropStatusGroups();
    for (int i = 0; i < kGroupCount; ++i) m_groups[GroupKey(i)];
    std::string overflow;
    int n = 0;
    for (const std::shared_ptr<CModule>& c : m_components) {
        if (c->Type() == kTypeLock || c->Type() == kTypeReader) continue;
        ++n;
        if (n > kGroupSize * kGroupCount) {
            overflow += c->DeviceId() + " ";
            continue;
        }
        std::string& ids = m_groups[GroupKey((n - 1) / kGroupSize)].ids;
        ids += ids.empty() ? c->DeviceId() : "," + c->DeviceId();
    }
    if (!overflow.empty()) Log(25, "Cannot obtain initial state for following components: %s", overflow.c_str());
}

void CVLDevice::RequestState(const std::string& key, const SStatusGroup& group) {
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) return;
    std::string path = "TessaroService/ComponentsStates?sdkey=" + UrlEncodeValue(SessionKey()) +
                       "&ids=" + UrlEncodeIdList(group.ids) + "&statusid=" +
                       (group.statusId.empty() ? std::string("0") : UrlEncodeValue(group.statusId));
    std::weak_ptr<CVLDevice> weak = weak_from_this();
    const unsigned connection = m_connection;
    transport->GetAsync(path, StateContext(key, m_groupGeneration),
                        [weak, connection](const std::string& body, const std::string& context, int result) {
                            if (std::shared_ptr<CVLDevice> self = weak.lock())
                                self->OnStatesReply(body, context, result, connection);
                        });
}

void CVLDevice::ConnectionLost() {
    m_state = kConnectionError;
    WakePlugin();
}

void CVLDevice::SessionLost() {
    // Once per session: the first answer that it is unknown decides.
    if (m_sessionLost || m_state != kConnected) return;
    m_sessionLost = true;
    m_work.HoldJobs(true);
    Log(50, "Session of device %s is no longer known to the service; logging in again",
        m_settings.ipAddress.c_str());
    ConnectionLost();
}

bool CVLDevice::IsSessionFault(const std::string& body) {
    // Cheap first: the fault names come from the service's fault table.
    if (body.find("VOREDERAVED_NOT_LOGIN") == std::string::npos &&
        body.find("VOREDERAVED_UNKNOWN_WEB_SDK_ID") == std::string::npos)
        return false;
    return ParseCommandResult(body) == kInvalidOperatorSession;
}

CVLDevice::EPollReply CVLDevice::ReadPollReply(const IHttp* transport, const std::string& body, int result,
                                               DataRows& rows, int& faultCode, std::string& problem) {
    if (result != 0) {
        const std::string detail = transport ? transport->GetLastErrorDetail() : std::string();
        problem = std::string("the transfer failed - ") + (detail.empty() ? TransferErrorText(result) : detail.c_str());
        return EPollReply::Failed;
    }
    SListReply reply = ReadListReply(body, rows);
    if (reply.kind == EListReply::Rows) return EPollReply::Rows;
    if (reply.kind == EListReply::Fault) {
        // An array without rows is an answer with nothing in it, not a fault.
        if (reply.faultCode == kInvalidDataFormat && body.find(kRowArrayName) != std::string::npos)
            return EPollReply::Rows;
        faultCode = reply.faultCode;
        problem = std::string("the service answered '") + StatusText(faultCode) + "'";
        return EPollReply::Fault;
    }
    const int status = transport ? transport->GetLastHttpStatus() : 0;
    problem = status >= 400 ? "HTTP status " + std::to_string(status) : std::string("the reply is not XML");
    return EPollReply::Unreadable;
}

void CVLDevice::NoteEventsPath(const std::string& problem) {
    if (problem == m_eventsProblem) return;
    if (problem.empty())
        Log(50, "Events of device %s are read again", m_settings.ipAddress.c_str());
    else if (m_eventsProblem.empty())
        Log(50, "Events of device %s cannot be read: %s", m_settings.ipAddress.c_str(), problem.c_str());
    else
        return;  // still failing, for another reason: the first line stands
    m_eventsProblem = problem;
}

std::unique_ptr<CReplyRows> CVLDevice::MakeRows(DataRows rows, bool events, std::string trace) {
    std::vector<unsigned> rereads;
    if (events) {
        rereads.reserve(rows.size());
        for (const DataRow& row : rows) rereads.push_back(RereadKindsOf(row));
    }
    return std::make_unique<CReplyRows>(*this, std::move(rows), std::move(rereads), std::move(trace), events);
}

void CVLDevice::OnEventsReply(const std::string& body, int result, unsigned connection) {
    if (connection != m_connection) {
        OnLateEventsReply(body, result, connection);
        return;
    }
    m_eventsInFlight = false;
    DataRows rows;
    int code = 0;
    std::string problem;
    EPollReply reply = ReadPollReply(m_transport.get(), body, result, rows, code, problem);
    if (reply == EPollReply::Fault && code == kInvalidOperatorSession) {
        SessionLost();
        return;
    }
    if (reply == EPollReply::Fault && code == kConnectionError) {
        ConnectionLost();
        return;
    }
    NoteEventsPath(reply == EPollReply::Rows ? std::string() : problem);
    if (reply == EPollReply::Failed) ConnectionLost();
    if (reply != EPollReply::Rows) return;
    const bool more = !rows.empty();
    PushLane(MakeRows(std::move(rows), true, std::string()));
    // A burst is drained at the service's pace, not one reply per tick, as long as the lane
    // keeps up (rows waiting for a re-read stay at the service meanwhile).
    // The request is sent once this handler is over: until then the transport still lists
    // the one answered, and would drop another of the same path.
    if (more && m_state == kConnected && m_drainPolls < kDrainPolls && m_work.LaneItems() == 0) {
        ++m_drainPolls;
        m_drainDue = true;
    }
}

void CVLDevice::OnLateEventsReply(const std::string& body, int result, unsigned connection) {
    DataRows rows;
    int code = 0;
    std::string problem;
    EPollReply reply = ReadPollReply(nullptr, body, result, rows, code, problem);
    if (reply == EPollReply::Rows && !rows.empty()) {
        if (m_removed) {
            Log(50, "device %d was deleted: %u event rows of its last reply are not handed out", m_settings.Number,
                static_cast<unsigned>(rows.size()));
        } else {
            // Handed out at once, before anything of a new connection (whose rows wait in its
            // lane until its list is read).
            std::unique_ptr<CReplyRows> late = MakeRows(std::move(rows), true, std::string());
            late->Flush();
        }
    } else if (reply == EPollReply::Failed || reply == EPollReply::Unreadable) {
        Log(50, "The last events reply of a stopped connection to device %s was lost: %s",
            m_settings.ipAddress.c_str(), problem.c_str());
    }
    for (auto it = m_lingering.begin(); it != m_lingering.end(); ++it) {
        if (it->first != connection) continue;
        std::shared_ptr<ISession> session = it->second;
        m_lingering.erase(it);
        session->Logout();
        break;
    }
    AfterWork();
}

void CVLDevice::OnStatesReply(const std::string& body, const std::string& context, int result, unsigned connection) {
    if (connection != m_connection) return;
    std::string key;
    unsigned generation = 0;
    SStatusGroup* group = nullptr;
    if (SplitContext(context, key, generation) && generation == m_groupGeneration) {
        auto found = m_groups.find(key);
        if (found != m_groups.end()) group = &found->second;
    }
    // The group's last reply again, which changed nothing, and nothing changed since: its
    // rows would change nothing either. Only its status id is new. (With trace on, every
    // reply is read and written.)
    std::string repeatedId;
    if (result == 0 && group && !m_work.LaneBusy() && !m_row.active && !TraceOn() &&
        group->repeat.Repeats(body, m_changeMark, repeatedId)) {
        group->statusId = repeatedId;
        return;
    }
    DataRows rows;
    int code = 0;
    std::string problem;
    EPollReply reply = ReadPollReply(m_transport.get(), body, result, rows, code, problem);
    if (reply == EPollReply::Failed) {
        ConnectionLost();
        return;
    }
    if (reply == EPollReply::Fault && code == kInvalidOperatorSession) {
        SessionLost();
        return;
    }
    if (reply == EPollReply::Fault && code != m_stateFaultCode) {
        // The line keeps its place among the documents of the replies before it.
        m_stateFaultCode = code;
        PushLane(std::make_unique<CLaneWork>([this, code] {
            Log(50, "Cannot get initial state for device %s: %s", m_settings.ipAddress.c_str(), StatusText(code));
            SetError(code);
        }));
        return;
    }
    if (reply != EPollReply::Rows) return;
    if (!rows.empty() && group) {
        const std::string& statusId = RowValue(rows.front(), "STATUSID");
        if (!statusId.empty()) group->statusId = statusId;
    }
    std::shared_ptr<CStatesRepeat::SReply> offered;
    if (group) offered = std::make_shared<CStatesRepeat::SReply>(CStatesRepeat::Offer(body, rows));
    std::unique_ptr<CReplyRows> item =
        MakeRows(std::move(rows), false, TraceOn() ? "name=state,dir=in,xml=" + MaskedTraceText(body) : std::string());
    if (offered) {
        // Kept by its group when its hand-out changed nothing.
        std::shared_ptr<uint64_t> begun = std::make_shared<uint64_t>(0);
        item->SetBounds([this, begun] { *begun = m_changeMark; },
                        [this, begun, offered, key, generation] {
                            if (generation != m_groupGeneration) return;
                            auto found = m_groups.find(key);
                            if (found != m_groups.end())
                                found->second.repeat.HandedOut(std::move(*offered), *begun == m_changeMark,
                                                               m_changeMark);
                        });
    }
    PushLane(std::move(item));
}

void CVLDevice::QueueOperatorCheck(const std::string& serviceOperatorId) {
    NoteChange();
    // One check per operator waiting at a time: a burst of rows about it costs one.
    if (!m_checksQueued.insert(serviceOperatorId).second) return;
    m_work.Enqueue(OperatorCheckJob(serviceOperatorId));
}

Task<void> CVLDevice::OperatorCheckJob(std::string serviceOperatorId) {
    m_checksQueued.erase(serviceOperatorId);
    co_await m_operators->CheckOperatorSession(serviceOperatorId);
}

void CVLDevice::Trace(const std::string& text) {
    if (!text.empty()) LogText(25, text);
}

bool CVLDevice::HandRow(const DataRow& row, bool covered, bool plain, SLaneWait& wait) {
    if (!m_row.active) {
        if (!plain && RowValue(row, "ENUM") == kCodeOperatorChanged) QueueOperatorCheck(RowValue(row, "P2ID"));
        // The index follows the list: rebuilt only when the list, the claims or the types
        // changed, and never in the middle of a row.
        if (m_dispatcherStale) {
            m_dispatcher.Rebuild(m_components);
            m_dispatcherStale = false;
        }
        m_row.active = true;
        // A re-read that ran for the row read its list: the names there are newer than the
        // row's (unless that list failed).
        m_row.namesRead = covered && (RereadKindsOf(row) & ListBitsFailed()) == 0;
        CurrentTime(m_row.context.now.seconds, m_row.context.now.milliseconds);
        m_row.context.trace = TraceOn();
        m_dispatcher.Recipients(row, m_row.recipients);
        m_row.at = 0;
        m_row.effect = 0;
        m_row.effects.clear();
    } else if (m_dispatcherStale) {
        // Back from a door's records read for this row: the later recipients see its claims.
        m_dispatcher.ClaimsChanged();
    }
    for (; m_row.at < m_row.recipients.size(); ++m_row.at) {
        const std::shared_ptr<CModule>& component = m_dispatcher.At(m_row.recipients[m_row.at]);
        if (m_row.effect == 0 && m_row.effects.empty())
            m_row.effects = component->HandleEvent(CRowInput(row, m_row.context, &GetEventTime, m_row.namesRead));
        if (!CarryOut(component, m_row.effects, m_row.effect, covered, plain, wait)) return false;
        m_row.effects.clear();
        m_row.effect = 0;
    }
    // A row about a door's change may have made the door read its claims again.
    if (RowValue(row, "ENUM") == kCodeDoorChanged) ListOrClaimsChanged();
    m_row.active = false;  // its buffers are kept for the next row
    return true;
}

bool CVLDevice::CarryOut(const std::shared_ptr<CModule>& component, const Effects& effects, size_t& next,
                         bool covered, bool plain, SLaneWait& wait) {
    for (; next < effects.size(); ++next) {
        const SEffect& effect = effects[next];
        if (effect.kind != SEffect::kReloadFeatures) {
            CarryOutAtOnce(effect);
            continue;
        }
        NoteChange();  // a records read asked for, whether it runs now or not
        // Read once: not again when the re-read that ran for the row has read them.
        if (plain || (covered && m_rereadFeatures.count(component.get()))) continue;
        wait.task = LoadFeatures(component, nullptr);
        ++next;
        return false;
    }
    return true;
}

void CVLDevice::CarryOutAtOnce(const SEffect& effect) {
    NoteChange();
    if (effect.kind == SEffect::kReport)
        SendDocumentText(effect.document, kCategoryStatus);
    else if (effect.kind == SEffect::kLog)
        LogText(effect.level, effect.text);
    else if (effect.kind == SEffect::kRenamed)
        m_componentChanged = true;
}

void CVLDevice::RowsDone(bool events) {
    if (!events || !m_componentChanged) return;
    m_componentChanged = false;
    NotifyLater();
    WakePlugin();
}

}  // namespace qv
