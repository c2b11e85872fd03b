// The phases of a device's connection, the state number the host sees for each, and what
// each phase lets the entry points do (the tick, the back-off timer, a reply, a host
// document, a stop). A device is in one phase at a time; CVLDevice::Enter is the one place
// where it changes. Thread: service thread only.
#pragma once

#include <cstdint>

namespace qv {

enum class EPhase : uint8_t {
    kIdle,         // no connection under way; a connect may start (host state 1)
    kSuspended,    // stopped after a failed transfer with its session kept for a resume (1)
    kIdentifying,  // the identity request is under way (2)
    kResuming,     // the server answered; the events request under the kept session decides (4)
    kLoggingIn,    // the login is under way (4)
    kReadingSite,  // logged in; the lists and records are read, and events wait for them (3)
    kConnected,    // polled; actions, renames and operator checks run (3)
    kLost,         // the connection failed; the plug-in's back-off stops and connects it (-3)
    kRefused,      // the login was refused with a status of its own, which the host sees
};

// The state number the host sees; refusal: the status of a refused login.
int HostState(EPhase phase, int refusal);
// Whether the transition is one of a connection's life.
bool IsAllowed(EPhase from, EPhase to);
// A connect may start: nothing is under way and nothing is connected. A connect under way
// is never started again.
inline bool MayConnect(EPhase phase) {
    return phase == EPhase::kIdle || phase == EPhase::kSuspended || phase == EPhase::kLost ||
           phase == EPhase::kRefused;
}
// The host sees state 3: the device is polled and takes actions.
inline bool IsLoggedIn(EPhase phase) { return phase == EPhase::kReadingSite || phase == EPhase::kConnected; }

}  // namespace qv
