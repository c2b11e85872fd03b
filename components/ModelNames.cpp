// The names of the component model: states, types and actions. Stateless; any thread.
#include "components/ModelNames.h"

#include <cinttypes>
#include <cstdio>

#include "components/CModule.h"

namespace qv {

namespace {

// Turns numeric states, types and actions into text by searching small tables, or by index for
// types. StateNames splits a value into bits and has StateName look up each one, so both draw on
// one table. Unmatched states keep their number in the text, whereas unmatched types and actions
// come back empty.
struct SNamedState {
    uint64_t value;
    const char* text;
};

const SNamedState kStateNames[] = {
    {0x0, "INVALID"},
    {0x1, "INPUT NORMAL"},
    {0x2, "INPUT ALARMED"},
    {0x4, "LOCKED"},
    {0x8, "UNLOCKED"},
    {0x10, "ARMED"},
    {0x20, "DISARMED"},
    {0x40, "ACTIVATED"},
    {0x80, "DEACTIVATED"},
    {0x100, "READER ENABLED"},
    {0x200, "READER DISABLED"},
    {0x400, "DOOR OPEN"},
    {0x800, "DOOR OPEN TOO LONG"},
    {0x1000, "DOOR CLOSED"},
    {0x2000, "DOOR FORCED OPEN"},
    {0x4000, "ACCESS GRANTED"},
    {0x8000, "ACCESS DENIED"},
    {0x10000, "REX GRANTED"},
    {0x40000, "LOCK FAILURE"},
    {0x80000, "INPUT SUPERVISED"},
    {0x100000, "INPUT NOT SUPERVISED"},
    {0x200000, "PARTITION PRE ARM"},
    {0x400000, "PARTITION PRE DISARM"},
    {0x800000, "PARTITION ALARM"},
    {0x1000000, "PARTITION ARMED STAY"},
    {0x2000000, "PARTITION ARMED AWAY"},
    {0x4000000, "PARTITION ARMED NO ENTRY DELAY"},
    {0x8000000, "PARTITION NOT READY"},
    {0x10000000, "ZONE OPEN"},
    {0x20000000, "ZONE ALARM"},
    {0x40000000, "PARTITION PRE ARM END"},
    {0x80000000, "PARTITION PRE DISARM END"},
    {kNotMonitoring, "NOT MONITORING"},
    {kStateError, "STATE ERROR"},
};

// The position is the type code, so a new name goes just before the closing empty text, which
// stands for every code without a name.
const std::string kTypeNames[] = {"Relay", "Input", "Lock",      "REX",   "Reader",
                                  "Door",  "Partition", "Zone", "Output", ""};
// Ten entries less the empty one give 9, which is also the index of the empty one.
const size_t kNamedTypes = sizeof kTypeNames / sizeof kTypeNames[0] - 1;

struct SNamedAction {
    uint64_t code;
    const char* text;
};

const SNamedAction kActionNames[] = {
    {0x2, "Lock"},           {0x4, "Unlock"},          {0x8, "Arm"},      {0x10, "Disarm"},
    {0x20, "Activate"},      {0x40, "Deactivate"},     {0x80, "Enable Reader"},
    {0x100, "Disable Reader"}, {0x400, "Allow"},       {0x800, "Bypass"}, {0x1000, "Allow"},
    {0x2000, "ArmAway"},     {0x4000, "ArmStay"},      {0x8000, "ArmNoDelay"},
};

}  // namespace

std::string StateName(uint64_t value) {
    // Compares the whole value, so combined bits match only if the table has that exact
    // combination.
    for (const SNamedState& entry : kStateNames)
        if (entry.value == value) return entry.text;
    return "UNDEFINED=" + std::to_string(value);
}

std::string StateNames(uint64_t value) {
    // Checked before splitting: 0 has no bits and would give an empty text, and a whole state
    // would fall apart into bit names.
    if (value == 0 || IsWholeState(value)) return StateName(value);
    std::string text;
    // For example, 0x1004, if not a whole state, has bits 2 and 12 set and gives "LOCKED|DOOR
    // CLOSED".
    for (int bit = 0; bit < 64; ++bit) {
        uint64_t single = uint64_t(1) << bit;
        if (!(value & single)) continue;
        if (!text.empty()) text += "|";
        text += StateName(single);
    }
    return text;
}

std::string StateHex(uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%" PRIx64, value);
    return buffer;
}

// Codes of 9 and above all land on the empty entry, so the index stays inside the table.
const std::string& TypeName(unsigned type) { return kTypeNames[type < kNamedTypes ? type : kNamedTypes]; }

std::string ActionName(int code) {
    // A negative code is sign-extended to a huge value that matches no entry, so it gives an empty
    // name.
    uint64_t wide = static_cast<uint64_t>(static_cast<int64_t>(code));
    for (const SNamedAction& entry : kActionNames)
        if (entry.code == wide) return entry.text;
    return "";
}

}  // namespace qv
