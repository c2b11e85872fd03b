// The service's event codes (the "ENUM" value of an event row) that the plug-in acts on,
// as the service writes them; codes the components read as numbers are numbers here.
// Codes that mean the same to the plug-in are one list. Stateless; service thread.
#pragma once

#include <cstddef>
#include <string>

namespace qv {

// The device's lists change.
constexpr char kCodeOperatorChanged[] = "457";  // an operator (P2ID): check its session
constexpr const char* kCodesSiteChanged[] = {"408", "417", "432"};  // every list again
constexpr char kCodeInputChanged[] = "420";  // the input list; an input's new name (P3TXT)
constexpr char kCodeRelayChanged[] = "428";  // the relay list; a relay's new name (P3TXT)
constexpr char kCodeDoorChanged[] = "410";   // the door list; a door's new name (P3TXT)

// A door's contact input: readers and REX inputs of the door end their grant.
constexpr char kCodeDoorContact[] = "120";

// REX inputs.
constexpr char kCodeRexGranted[] = "86";
constexpr const char* kCodesRexAlarm[] = {"87", "98"};
constexpr char kCodeRexEnded[] = "88";

// Locks.
constexpr char kCodeLockFailure[] = "99";
constexpr char kCodeLockRestored[] = "100";

// The partition of a door.
constexpr const char* kCodesPreArm[] = {"62", "2068"};
constexpr char kCodePreArmEnded[] = "63";
constexpr const char* kCodesPreDisarm[] = {"64", "2069"};
constexpr char kCodePreDisarmEnded[] = "65";
constexpr const char* kCodesPartitionAlarm[] = {"68", "2066"};
constexpr const char* kCodesPartitionAlarmEnded[] = {"69", "2067"};

// Door lock events, read as numbers.
constexpr int kCodeLockDoor = 500;
constexpr int kCodeUnlockDoor = 501;

// Reader access events, read as numbers.
constexpr int kCodeDeniedFirst = 204;  // every code from here to kCodeDeniedLast
constexpr int kCodeDeniedLast = 232;
constexpr int kCodesGranted[] = {202, 203, 908, 914};
constexpr int kCodesAccessTimeout[] = {200, 911, 924};

// Whether code is one of the list.
template <size_t N>
bool IsOneOf(const std::string& code, const char* const (&codes)[N]) {
    for (const char* one : codes)
        if (code == one) return true;
    return false;
}
template <size_t N>
bool IsOneOf(int code, const int (&codes)[N]) {
    for (int one : codes)
        if (code == one) return true;
    return false;
}

}  // namespace qv
