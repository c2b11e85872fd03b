// CVLDevice: event polling, state polling by groups, rediscovery on configuration-change
// events. Thread: service thread only; the reply handlers run from the transport pump.
#include "device/CVLDevice.h"

#include <tinyxml2.h>

#include "components/CRowDispatcher.h"

#include "operators/COperatorManager.h"
#include "plugin/HostLink.h"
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
    if (m_state != 3) return;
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
}

void CVLDevice::BuildStatusGroups() {
    m_groups.clear();
    ++m_groupGeneration;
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
    RefreshGroupView();
}

void CVLDevice::RefreshGroupView() {
    m_statusGroups.clear();
    for (const auto& entry : m_groups) {
        const std::string& key = entry.second.statusId.empty() ? entry.first : entry.second.statusId;
        std::string& ids = m_statusGroups[key];
        if (ids.empty()) ids = entry.second.ids;
        else if (!entry.second.ids.empty()) ids += "," + entry.second.ids;
    }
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
    m_state = -3;
    WakePlugin();
}

bool CVLDevice::HandleEventCode(const DataRow& row) {
    const std::string& code = RowValue(row, "ENUM");
    bool found = false;
    if (code == "457") {
        m_operators->CheckOperatorSession(RowValue(row, "P2ID"));
        return false;
    }
    if (code == "408" || code == "417" || code == "432") {
        m_groups.clear();
        ++m_groupGeneration;
        RefreshGroupView();
        bool inputs = ListInputs();
        bool relays = ListRelays();
        bool doors = ListDoors();
        found = inputs || relays || doors;
    } else if (code == "420") {
        found = ListInputs();
    } else if (code == "428") {
        found = ListRelays();
    } else if (code == "410") {
        found = ListDoors();
    } else {
        return false;
    }
    if (found) NotifyObservers();
    return true;
}

CVLDevice::EPollReply CVLDevice::ReadPollReply(const std::string& body, int result,
                                               tinyxml2::XMLDocument& document, DataRows& rows,
                                               int& faultCode) {
    if (result != 0) {
        ConnectionLost();
        return EPollReply::Dropped;
    }
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) return EPollReply::Dropped;
    if (ParseDataRows(document, rows) != 0) {
        faultCode = ParseCommandResult(body);
        return EPollReply::Fault;
    }
    return EPollReply::Rows;
}

void CVLDevice::OnEventsReply(const std::string& body, const std::string& context, int result) {
    (void)context;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    DataRows rows;
    int code = 0;
    EPollReply reply = ReadPollReply(body, result, document, rows, code);
    if (reply == EPollReply::Fault && (code == kInvalidOperatorSession || code == kConnectionError))
        ConnectionLost();
    if (reply != EPollReply::Rows) return;
    CRowDispatcher dispatcher(m_components);
    for (const DataRow& row : rows) {
        // A rediscovery changes the list, the door claims and the input types.
        if (HandleEventCode(row)) dispatcher.Rebuild(m_components);
        dispatcher.Dispatch(row);
    }
    if (m_componentChanged) {
        NotifyObservers();
        WakePlugin();
        m_componentChanged = false;
    }
}

void CVLDevice::OnStatesReply(const std::string& body, const std::string& context, int result) {
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    DataRows rows;
    int code = 0;
    EPollReply reply = ReadPollReply(body, result, document, rows, code);
    if (reply == EPollReply::Fault && code != m_errorCode) {
        Log(50, "Cannot get initial state for device %s: %s", m_settings.ipAddress.c_str(), StatusText(code));
        m_errorCode = code;
    }
    if (reply != EPollReply::Rows) return;
    if (TraceOn()) LogText(25, "name=state,dir=in,xml=" + MaskedTraceText(document));
    std::string key;
    unsigned generation = 0;
    if (!rows.empty() && SplitContext(context, key, generation) && generation == m_groupGeneration) {
        const std::string& statusId = RowValue(rows.front(), "STATUSID");
        auto group = m_groups.find(key);
        if (!statusId.empty() && group != m_groups.end()) {
            group->second.statusId = statusId;
            RefreshGroupView();
        }
    }
    CRowDispatcher dispatcher(m_components);
    for (const DataRow& row : rows) dispatcher.Dispatch(row);
}

}  // namespace qv
