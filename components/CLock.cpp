// The lock of one door. Thread: service thread.
#include "components/CLock.h"

#include "components/EventCodes.h"

namespace qv {

namespace {
// A delay picks the third row: unlocking with delay 5 asks for TemporarilyUnlockDoor with
// "&delay=5". Locking has no delayed row, so the same delay is dropped and LockDoor is asked for.
const SActionRoute kLockRoutes[] = {
    {kActionLock, false, "LockDoor", "sdKey"},
    {kActionUnlock, false, "UnlockDoor", "sdKey"},
    {kActionUnlock, true, "TemporarilyUnlockDoor", "sdkey"},
};
}  // namespace

CLock::CLock(int deviceNumber, int id, const std::string& name, const std::string& deviceId)
    : CModule(deviceNumber, id, name, deviceId) {
    m_type = kTypeLock;
    m_direction = 2;
    m_actionBitmask = kActionLock | kActionUnlock;
}

CLock::~CLock() {}

int CLock::PlanAction(int code, int delay, const char* sessionKey, SServiceRequest& request,
                      Effects& effects) const {
    return PlanRoutedAction(code, delay, sessionKey, kLockRoutes, sizeof kLockRoutes / sizeof kLockRoutes[0],
                            request, effects);
}

Effects CLock::HandleEvent(const CRowInput& input) {
    Effects effects;
    const DataRow& row = input.Row();
    // The door has the same DeviceId, so its rows pass here too; the keys read below decide
    // whether they change the lock.
    if (!IsOwnId(RowId(row))) return effects;
    uint64_t value = StartValue();
    const std::string& lockState = RowValue(row, "LOCKSTATE");
    if (!lockState.empty()) {
        // A prefix test: UNLOCKED does not match it, and neither does any other text, which then
        // counts as unlocked.
        if (lockState.compare(0, 4, "LOCK") == 0)
            ChangeBits(value, kLocked, kUnlocked);
        else
            ChangeBits(value, kUnlocked, kLocked);
    } else if (RowValue(row, "CONTROLLERFAILURE") == "1" || RowValue(row, "DOOREXIST") == "0") {
        // ChangeBits leaves this whole value alone, so a lock failure code in the same row cannot
        // turn it into a mix of bits.
        value = kNotMonitoring;
    }
    const std::string& code = RowValue(row, "ENUM");
    if (code == kCodeLockFailure)
        ChangeBits(value, kLockFailure, 0);
    else if (code == kCodeLockRestored)
        ChangeBits(value, 0, kLockFailure);
    // 0 means the row told nothing, as when a whole state meets an unrelated code; the old state
    // then stands and nothing is reported.
    if (value != 0 && value != m_state) ApplyState(value, input, effects);
    return effects;
}

bool CLock::IsAlarm() const {
    return m_state == kNotMonitoring || (m_state & kLockFailure) != 0;
}

bool CLock::IsAlert() const { return IsAlarm() || (m_state & kUnlocked) != 0; }

}  // namespace qv
