// One input. Thread: service thread.
#include "components/CInput.h"

#include <tinyxml2.h>

#include "components/EventCodes.h"

namespace qv {

namespace {
const SActionRoute kInputRoutes[] = {
    {kActionContinuousSupervision, false, "InputContinuousSupervision", "sdkey"},
    {kActionNoSupervision, false, "InputNoSupervision", "sdkey"},
    {kActionNoSupervision, true, "InputNoSupervisionTemporarily", "sdkey"},
    {kActionInputNormal, false, "InputNormal", "sdkey"},
};

// A relay's STATE value: a relay may share the input's id, and its rows are not the input's.
bool IsRelayState(const std::string& state) {
    return state.compare(0, 8, "ACTIVATE") == 0 || state.compare(0, 10, "DEACTIVATE") == 0;
}
}  // namespace

CInput::CInput(int deviceNumber, int id, const std::string& name, const std::string& deviceId)
    : CModule(deviceNumber, id, name, deviceId) {
    m_type = kTypeInput;
    m_direction = 0;
    m_actionBitmask = kActionContinuousSupervision | kActionNoSupervision | kActionInputNormal;
}

CInput::~CInput() {}

int CInput::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                       Effects& effects) const {
    return PlanRoutedAction(code, delay, sessionKey, kInputRoutes, sizeof kInputRoutes / sizeof kInputRoutes[0],
                            request, effects);
}

std::vector<SServiceRequest> CInput::FeatureRequests() const {
    return {RecordRequest("InputsFeatures", "sdkey", "inputsfeatures")};
}

bool CInput::ApplyFeatureRecord(size_t index, const tinyxml2::XMLDocument& record, const ComponentList& list) {
    TakeTimeoutLimit(record, "STValue");
    return false;
}

// The new value for a row about this input, or about its door (fromDoor): a door's row
// carries the REX codes of its contacts, but its state, failure and existence keys are
// the door's own and leave the input as it is.
uint64_t CInput::OwnRow(const CRowInput& input, bool fromDoor, Effects& effects) {
    const DataRow& row = input.Row();
    if (!IsWholeState(m_state) && (m_state & kRexAlarm)) {
        m_state &= ~kRexAlarm;
        Report(effects, input.Context().now, input.Context());  // timed now, not at the row's time
    }
    uint64_t value = StartValue();
    const std::string& code = RowValue(row, "ENUM");
    if (!fromDoor) {
        const std::string& state = RowValue(row, "STATE");
        if (!state.empty()) {
            if (state.compare(0, 6, "NORMAL") == 0)
                ChangeBits(value, kInputNormal, kInputAlarmed);
            else
                ChangeBits(value, kInputAlarmed, kInputNormal);
            if (state.find("NOTSUPERVISED") != std::string::npos)
                ChangeBits(value, kInputNotSupervised, kInputSupervised);
            else
                ChangeBits(value, kInputSupervised, kInputNotSupervised);
        }
        if (RowValue(row, "CONTROLLERFAILURE") == "1" || RowValue(row, "INPUTEXIST") == "0")
            value = kNotMonitoring;
        if (code == kCodeInputChanged) {
            const std::string& name = RowValue(row, "P3TXT");
            if (name != m_name && !input.NamesRead()) {
                m_name = name;
                effects.emplace_back(SEffect::kRenamed);
            }
            return value;
        }
    }
    if (code == kCodeRexGranted && m_type == kTypeRex) {
        ChangeBits(value, kRexGranted, kRexAlarm);
    } else if (IsOneOf(code, kCodesRexAlarm) && m_type == kTypeRex) {
        ChangeBits(value, kRexAlarm, kRexGranted);
    } else if (code == kCodeRexEnded) {
        ChangeBits(value, 0, kRexGranted);
    }
    return value;
}

Effects CInput::HandleEvent(const CRowInput& input) {
    Effects effects;
    const DataRow& row = input.Row();
    const std::string& id = RowId(row);
    uint64_t value = 0;
    const unsigned named = NamedKeys(row, id);
    if (named != 0 && !IsRelayState(RowValue(row, "STATE"))) {
        value = OwnRow(input, (named & kKeyOwnId) == 0, effects);
    } else if (HoldsBit(kRexGranted) && IsDoorContactRow(row, id, m_doorGroup.get())) {
        // Only a granted REX input can change here: its door's contacts are looked at for it alone.
        value = StartValue();
        ChangeBits(value, 0, kRexGranted);
    }
    if (value != 0 && value != m_state) ApplyState(value, input, effects);
    return effects;
}

bool CInput::IsAlarm() const {
    if (m_state == kNotMonitoring) return true;
    if (m_type == kTypeInput)
        return (m_state & (kInputAlarmed | kInputSupervised)) == (kInputAlarmed | kInputSupervised);
    return (m_state & kRexAlarm) != 0;
}

bool CInput::IsAlert() const { return IsAlarm(); }

}  // namespace qv
