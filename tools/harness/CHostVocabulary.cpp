// Host-side texts of status codes, component types and state bits. Thread: any.
#include "CHostVocabulary.h"

namespace qv {
namespace harness {

namespace {

// Turns numeric status codes, component type codes and state values into fixed English texts,
// keeping nothing between calls. A state value is read in two ways: StateName takes it as one
// whole value, while StateNames splits it and hands each set bit back to StateName. Both test 0
// and the two constants here first, since StateNames would otherwise list them as 31 and 32
// separate bits.
const uint64_t kNotMonitoring = 0xFFFFFFFEull;
const uint64_t kStateError = 0xFFFFFFFFull;

// Indexed by bit number, so the position of a name is its meaning: DOOR OPEN at index 10 stands
// for 0x400. The nullptr at 17 holds the later names in place, and StateName reports that bit as
// UNDEFINED=131072.
const char* const kBitNames[32] = {
    "INPUT NORMAL", "INPUT ALARMED", "LOCKED", "UNLOCKED", "ARMED", "DISARMED", "ACTIVATED",
    "DEACTIVATED", "READER ENABLED", "READER DISABLED", "DOOR OPEN", "DOOR OPEN TOO LONG",
    "DOOR CLOSED", "DOOR FORCED OPEN", "ACCESS GRANTED", "ACCESS DENIED", "REX GRANTED",
    nullptr, "LOCK FAILURE", "INPUT SUPERVISED", "INPUT NOT SUPERVISED", "PARTITION PRE ARM",
    "PARTITION PRE DISARM", "PARTITION ALARM", "PARTITION ARMED STAY", "PARTITION ARMED AWAY",
    "PARTITION ARMED NO ENTRY DELAY", "PARTITION NOT READY", "ZONE OPEN", "ZONE ALARM",
    "PARTITION PRE ARM END", "PARTITION PRE DISARM END",
};

}  // namespace

const char* CHostVocabulary::StatusText(int code) {
    switch (code) {
    case -13: return "Invalid data format";
    case -12: return "Invalid command";
    case -11: return "Internal error";
    case -10: return "Operator permission error";
    case -9: return "Operator invalid command";
    case -8: return "Operator command timed out";
    case -7: return "Invalid operator session";
    case -6: return "Operator error";
    case -5: return "Last command failed";
    case -4: return "Invalid username and/or password";
    case -3: return "Connection error";
    case 0: return "No Error";
    case 1: return "Not Connected";
    case 2: return "Connecting";
    case 3: return "Connection Successful";
    case 4: return "Authenticating";
    case 5: return "Requesting data from device";
    default: return "unknown status code";
    }
}

const char* CHostVocabulary::TypeName(unsigned type) {
    static const char* const names[] = {"Relay", "Input", "Lock", "REX", "Reader",
                                        "Door", "Partition", "Zone", "Output"};
    // The bound is taken from the table itself, so a type of 9 or more gives an empty string
    // instead of a read past the end.
    return type < sizeof names / sizeof names[0] ? names[type] : "";
}

std::string CHostVocabulary::StateName(uint64_t value) {
    if (value == 0) return "INVALID";
    if (value == kNotMonitoring) return "NOT MONITORING";
    if (value == kStateError) return "STATE ERROR";
    // Matches only a value with exactly one bit set; 0x14 has two and ends as UNDEFINED=20.
    for (int bit = 0; bit < 32; ++bit)
        if (value == (1ull << bit) && kBitNames[bit]) return kBitNames[bit];
    return "UNDEFINED=" + std::to_string(value);
}

std::string CHostVocabulary::StateNames(uint64_t value) {
    if (value == 0 || value == kNotMonitoring || value == kStateError) return StateName(value);
    std::string names;
    // Covers all 64 bits although names exist for the low 32, so a high bit shows as
    // UNDEFINED=<value> instead of vanishing. 0x410 gives ARMED|DOOR OPEN.
    for (int bit = 0; bit < 64; ++bit) {
        uint64_t one = 1ull << bit;
        if (!(value & one)) continue;
        if (!names.empty()) names += "|";
        names += StateName(one);
    }
    return names;
}

}  // namespace harness
}  // namespace qv
