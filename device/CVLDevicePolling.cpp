// CVLDevice: event polling, state polling by groups, rediscovery on configuration-change
// events. Thread: service thread only; the replies are handled as jobs, from the pump.
#include "device/CVLDevice.h"

#include <tinyxml2.h>

#include "components/CRowDispatcher.h"
#include "components/EventCodes.h"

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

}  // namespace

void CVLDevice::PollEvents() {
    // A device busy with its discovery or an action polls again once that is done.
    if (m_state != kConnected || Busy()) return;
    std::shared_ptr<IHttp> transport = m_transport;
    if (!transport) return;
    std::weak_ptr<CVLDevice> weak = weak_from_this();
    transport->GetAsync("TessaroService/EventsAndStayAlive?sdkey=" + UrlEncodeValue(SessionKey()), "",
                        [weak](const std::string& body, const std::string& context, int result) {
                            if (std::shared_ptr<CVLDevice> self = weak.lock())
                                self->OnEventsReply(body, context, result);
                        });
    if (m_groups.empty()) BuildStatusGroups();
    for (const auto& entry : m_groups)
        if (!entry.second.ids.empty()) RequestState(entry.first, entry.second);
    if (m_failedLists) RequestListRetry();
}

void CVLDevice::DropStatusGroups() {
    m_groups.clear();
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
    transport->GetAsync(path, StateContext(key, m_groupGeneration),
                        [weak](const std::string& body, const std::string& context, int result) {
                            if (std::shared_ptr<CVLDevice> self = weak.lock())
                                self->OnStatesReply(body, context, result);
                        });
}

void CVLDevice::ConnectionLost() {
    m_state = kConnectionError;
    WakePlugin();
}

Task<bool> CVLDevice::HandleEventCode(const DataRow& row) {
    const std::string& code = RowValue(row, "ENUM");
    bool found = false;
    if (code == kCodeOperatorChanged) {
        co_await m_operators->CheckOperatorSession(RowValue(row, "P2ID"));
        co_return false;
    }
    if (IsOneOf(code, kCodesSiteChanged)) {
        DropStatusGroups();
        found = co_await DiscoverAll();
    } else if (code == kCodeInputChanged) {
        found = co_await ListInputs();
    } else if (code == kCodeRelayChanged) {
        found = co_await ListRelays();
    } else if (code == kCodeDoorChanged) {
        found = co_await ListDoors();
    } else {
        co_return false;
    }
    if (found) NotifyLater();
    co_return true;
}

namespace {
// Points the device at the set of components whose features one reply has read, until the
// reply is done (or its job destroyed).
class CFeaturesMark {
public:
    CFeaturesMark(std::set<const CModule*>*& mark, std::set<const CModule*>& set) : m_mark(mark) { m_mark = &set; }
    ~CFeaturesMark() { m_mark = nullptr; }
    CFeaturesMark(const CFeaturesMark&) = delete;
    CFeaturesMark& operator=(const CFeaturesMark&) = delete;

private:
    std::set<const CModule*>*& m_mark;
};

bool RunsRequests(const std::string& code) {
    return code == kCodeOperatorChanged || IsOneOf(code, kCodesSiteChanged) || code == kCodeInputChanged ||
           code == kCodeRelayChanged || code == kCodeDoorChanged;
}
}  // namespace

void CVLDevice::CarryOutAtOnce(const SEffect& effect) {
    if (effect.kind == SEffect::kReport)
        SendReport(effect);
    else if (effect.kind == SEffect::kRenamed)
        m_componentChanged = true;
}

bool CVLDevice::CarryOutNow(const Effects& effects) {
    for (const SEffect& effect : effects)
        if (effect.kind == SEffect::kReloadFeatures) return false;
    for (const SEffect& effect : effects) CarryOutAtOnce(effect);
    return true;
}

Task<void> CVLDevice::CarryOut(std::shared_ptr<CModule> component, Effects effects) {
    for (const SEffect& effect : effects) {
        if (effect.kind != SEffect::kReloadFeatures)
            CarryOutAtOnce(effect);
        else if (!m_featuresRead || !m_featuresRead->count(component.get()))
            co_await LoadFeatures(component);  // once per component within one reply
    }
}

Task<void> CVLDevice::HandRow(CRowDispatcher& dispatcher, const DataRow& row) {
    for (size_t position : dispatcher.Recipients(row)) {
        std::shared_ptr<CModule> component = dispatcher.At(position);
        Effects effects = component->HandleEvent(row);
        if (!CarryOutNow(effects)) co_await CarryOut(component, std::move(effects));
    }
}

CVLDevice::EPollReply CVLDevice::ReadPollReply(const std::string& body, int result, DataRows& rows,
                                               int& faultCode) {
    if (result != 0) {
        ConnectionLost();
        return EPollReply::Dropped;
    }
    SListReply reply = ReadListReply(body, rows);
    if (reply.kind == EListReply::NotXml) return EPollReply::Dropped;
    if (reply.kind == EListReply::Fault) {
        faultCode = reply.faultCode;
        return EPollReply::Fault;
    }
    return EPollReply::Rows;
}

void CVLDevice::OnEventsReply(const std::string& body, const std::string& context, int result) {
    (void)context;
    Enqueue(EventsJob(body, result));
}

void CVLDevice::OnStatesReply(const std::string& body, const std::string& context, int result) {
    Enqueue(StatesJob(body, context, result));
}

Task<void> CVLDevice::EventsJob(std::string body, int result) {
    DataRows rows;
    int code = 0;
    EPollReply reply = ReadPollReply(body, result, rows, code);
    if (reply == EPollReply::Fault && (code == kInvalidOperatorSession || code == kConnectionError))
        ConnectionLost();
    if (reply != EPollReply::Rows) co_return;
    // Features read by a rediscovery of this reply are not read again for a row's sake.
    std::set<const CModule*> featuresRead;
    CFeaturesMark mark(m_featuresRead, featuresRead);
    CRowDispatcher dispatcher(m_components);
    for (const DataRow& row : rows) {
        // A rediscovery changes the list, the door claims and the input types.
        if (RunsRequests(RowValue(row, "ENUM"))) {
            bool rediscovered = co_await HandleEventCode(row);
            if (rediscovered) dispatcher.Rebuild(m_components);
        }
        co_await HandRow(dispatcher, row);
    }
    if (m_componentChanged) {
        NotifyLater();
        WakePlugin();
        m_componentChanged = false;
    }
}

Task<void> CVLDevice::StatesJob(std::string body, std::string context, int result) {
    DataRows rows;
    int code = 0;
    EPollReply reply = ReadPollReply(body, result, rows, code);
    if (reply == EPollReply::Fault && code != m_stateFaultCode) {
        Log(50, "Cannot get initial state for device %s: %s", m_settings.ipAddress.c_str(), StatusText(code));
        SetError(code);
        m_stateFaultCode = code;
    }
    if (reply != EPollReply::Rows) co_return;
    if (TraceOn()) LogText(25, "name=state,dir=in,xml=" + MaskedTraceText(body));
    std::string key;
    unsigned generation = 0;
    if (!rows.empty() && SplitContext(context, key, generation) && generation == m_groupGeneration) {
        const std::string& statusId = RowValue(rows.front(), "STATUSID");
        auto group = m_groups.find(key);
        if (!statusId.empty() && group != m_groups.end()) group->second.statusId = statusId;
    }
    CRowDispatcher dispatcher(m_components);
    for (const DataRow& row : rows) co_await HandRow(dispatcher, row);
}

}  // namespace qv
