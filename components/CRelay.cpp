// One output relay. Thread: service thread.
#include "components/CRelay.h"

#include <tinyxml2.h>

#include "components/EventCodes.h"

namespace qv {

namespace {
// Keeps the state of one output relay from service rows and plans its activate and deactivate
// requests. PlanAction picks from this table, where activation has two entries told apart by their
// flag, one of them for a limited time. HandleEvent drops rows that are not the relay's, derives
// one value from the first kind of fact it finds, and passes real changes to ApplyState.
const SActionRoute kRelayRoutes[] = {
    {kActionActivate, false, "ActivateRelay", "sdKey"},
    {kActionActivate, true, "TemporarilyActivateRelay", "sdkey"},
    {kActionDeactivate, false, "DeactivateRelay", "sdKey"},
};

// An input's STATE value: an input may share the relay's id, and its rows are not the relay's.
bool IsInputState(const std::string& state) {
    // Compares prefixes only, so longer texts that begin this way match too; an empty state does
    // not match and the row stays with the relay.
    return state.compare(0, 6, "NORMAL") == 0 || state.compare(0, 5, "ALARM") == 0;
}
}  // namespace

CRelay::CRelay(int deviceNumber, int id, const std::string& name, const std::string& deviceId)
    : CModule(deviceNumber, id, name, deviceId) {
    m_type = kTypeRelay;
    m_direction = 2;
    m_actionBitmask = kActionActivate | kActionDeactivate;
}

CRelay::~CRelay() {}

int CRelay::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                       Effects& effects) const {
    return PlanRoutedAction(code, delay, sessionKey, kRelayRoutes, sizeof kRelayRoutes / sizeof kRelayRoutes[0],
                            request, effects);
}

std::vector<SServiceRequest> CRelay::FeatureRequests() const {
    return {RecordRequest("RelaysFeatures", "sdkey", "relaysfeatures")};
}

bool CRelay::ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record, const ComponentList& list) {
    TakeTimeoutLimit(record, "ATValue");
    return false;
}

Effects CRelay::HandleEvent(const CRowInput& input) {
    Effects effects;
    const DataRow& row = input.Row();
    const std::string& state = RowValue(row, "STATE");
    if (!IsOwnId(RowId(row)) || IsInputState(state)) return effects;
    uint64_t value = StartValue();
    if (!state.empty()) {
        // Any text that passed the input check and does not start with DEACTIVATE means activated:
        // "DEACTIVATED" gives kDeactivated, "ACTIVATED" gives kActivated. A filled STATE also
        // outranks the failure fields below.
        value = state.compare(0, 10, "DEACTIVATE") == 0 ? kDeactivated : kActivated;
    } else if (RowValue(row, "CONTROLLERFAILURE") == "1" || RowValue(row, "RELAYEXIST") == "0") {
        value = kNotMonitoring;
    } else if (RowValue(row, "ENUM") == kCodeRelayChanged) {
        const std::string& name = RowValue(row, "P3TXT");
        // A name from a row counts only as long as input.NamesRead() is false.
        if (name != m_name && !input.NamesRead()) {
            m_name = name;
            effects.emplace_back(SEffect::kRenamed);
        }
    }
    // A row that repeats the current state stops here: with m_state at kActivated, another
    // activated row returns no effects.
    if (value != 0 && value != m_state) ApplyState(value, input, effects);
    return effects;
}

bool CRelay::IsAlarm() const { return m_state == kNotMonitoring; }

bool CRelay::IsAlert() const { return IsAlarm() || (m_state & kActivated) != 0; }

}  // namespace qv
