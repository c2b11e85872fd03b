// One card reader. Thread: service thread.
#include "components/CReader.h"

#include "components/EventCodes.h"

namespace qv {

namespace {
// Turns service rows about one card reader into a state value, an event type and reports, and
// plans the requests that enable or disable the reader. HandleEvent is the way in: a row with the
// reader's own id goes through OwnRow, which works out the new value and picks the event type,
// while a contact row of its door can only take away a grant. m_state carries over from row to
// row, so each result is compared with it before anything is reported.
const SActionRoute kReaderRoutes[] = {
    {kActionEnableReader, false, "EnableReader", "sdKey"},
    {kActionDisableReader, false, "DisableReader", "sdKey"},
};
}  // namespace

CReader::CReader(int deviceNumber, int id, const std::string& name, const std::string& deviceId)
    : CModule(deviceNumber, id, name, deviceId) {
    m_type = kTypeReader;
    m_direction = 2;
    m_actionBitmask = kActionEnableReader | kActionDisableReader;
}

CReader::~CReader() {}

int CReader::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                        Effects& effects) const {
    return PlanRoutedAction(code, delay, sessionKey, kReaderRoutes, sizeof kReaderRoutes / sizeof kReaderRoutes[0],
                            request, effects);
}

uint64_t CReader::OwnRow(const DataRow& row, const std::string*& eventType) {
    uint64_t value = StartValue();
    int code = ReadEventCode(RowValue(row, "ENUM"));
    // An empty field leaves the enabled and disabled bits as they were; any text other than "1"
    // counts as enabled.
    const std::string& disabled = RowValue(row, "READERDISABLE");
    if (!disabled.empty()) {
        if (disabled == "1")
            ChangeBits(value, kReaderDisabled, kReaderEnabled);
        else
            ChangeBits(value, kReaderEnabled, kReaderDisabled);
    }
    // Comes after the READERDISABLE step because it replaces the whole value, including the bits
    // just set there.
    if (RowValue(row, "CONTROLLERFAILURE") == "1" || RowValue(row, "DOOREXIST") == "0")
        value = kNotMonitoring;
    if (code >= kCodeDeniedFirst && code <= kCodeDeniedLast) {
        ChangeBits(value, kAccessDenied, kAccessGranted);
        eventType = &kEventAccessDenied;
        // Makes HandleEvent report even if the bits stay the same, so a second grant while the
        // first still stands is not lost.
        m_userPending = true;
    } else if (IsOneOf(code, kCodesGranted)) {
        ChangeBits(value, kAccessGranted, kAccessDenied);
        eventType = &kEventAccessGranted;
        m_userPending = true;
    } else if (IsOneOf(code, kCodesAccessTimeout)) {
        ChangeBits(value, 0, kAccessGranted);
        eventType = &kEventAccessTimeout;
        m_userPending = true;
    }
    return value;
}

Effects CReader::HandleEvent(const CRowInput& input) {
    Effects effects;
    const DataRow& row = input.Row();
    const std::string* eventType = &kEventUnknown;
    const std::string& id = RowId(row);
    uint64_t value = m_state;
    if (NamedKeys(row, id) & kKeyOwnId) {
        value = OwnRow(row, eventType);
        // Without a whole state, 0 is let through: a timeout that removes the last bit really
        // empties the state.
        if (value == 0 && IsWholeState(m_state)) value = m_state;  // no facts: stays
    } else if (HoldsBit(kAccessGranted) && IsDoorContactRow(row, id, m_doorGroup.get())) {
        // Only a granted reader can change here: its door's contacts are looked at for it alone.
        value = StartValue();
        ChangeBits(value, 0, kAccessGranted);
        if (value == 0) value = m_state;
    }
    // A pulse without a change of its own is timed now.
    SEventTime time;
    if (value != m_state || m_userPending) {
        time = input.Time();
        if (m_userPending) {
            TakeCardHolder(row, *eventType);
            effects.push_back(
                SEffect::Log(50, "'%s' on door %s card %s", eventType->c_str(), m_name.c_str(), User().c_str()));
        }
        m_state = value;
        Report(effects, time, input.Context());
    }
    // A denial is a pulse: it is reported with its bit set, then the bit is dropped and reported
    // again with the same time. IsAlarm therefore holds only between the two. Whole states are
    // left out, as their value is not a set of bits.
    if (!IsWholeState(m_state) && (m_state & kAccessDenied)) {
        m_state &= ~kAccessDenied;
        Report(effects, time, input.Context());
    }
    return effects;
}

bool CReader::IsAlarm() const {
    return m_state == kNotMonitoring || (m_state & kAccessDenied) != 0;
}

bool CReader::IsAlert() const {
    return IsAlarm() || (m_state & (kAccessGranted | kReaderDisabled)) != 0;
}

}  // namespace qv
