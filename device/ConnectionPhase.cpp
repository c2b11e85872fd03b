// The phases of a connection. Thread: service thread only.
#include "device/ConnectionPhase.h"

#include "service/StatusCodes.h"

namespace qv {

int HostState(EPhase phase, int refusal) {
    switch (phase) {
    case EPhase::kIdle:
    case EPhase::kSuspended: return kNotConnected;
    case EPhase::kIdentifying: return kConnecting;
    case EPhase::kResuming:
    case EPhase::kLoggingIn: return kAuthenticating;
    case EPhase::kReadingSite:
    case EPhase::kConnected: return kConnected;
    case EPhase::kLost: return kConnectionError;
    case EPhase::kRefused: return refusal;
    }
    return kNotConnected;
}

bool IsAllowed(EPhase from, EPhase to) {
    if (to == EPhase::kIdle) return true;  // a stop, from anywhere
    switch (from) {
    case EPhase::kIdle:
    case EPhase::kSuspended:
    case EPhase::kRefused:
        // A connect starts, or its transport cannot even be made.
        return to == EPhase::kIdentifying || to == EPhase::kLost;
    case EPhase::kLost:
        // A connect starts again, or the reconnect's stop keeps the session for a resume.
        return to == EPhase::kIdentifying || to == EPhase::kSuspended;
    case EPhase::kIdentifying: return to == EPhase::kResuming || to == EPhase::kLoggingIn || to == EPhase::kLost;
    case EPhase::kResuming:
        // Resumed (its site read before, or read now), or a new login: the session is gone.
        return to == EPhase::kConnected || to == EPhase::kReadingSite || to == EPhase::kLoggingIn ||
               to == EPhase::kLost;
    case EPhase::kLoggingIn: return to == EPhase::kReadingSite || to == EPhase::kLost || to == EPhase::kRefused;
    case EPhase::kReadingSite: return to == EPhase::kConnected || to == EPhase::kLost;
    case EPhase::kConnected: return to == EPhase::kLost;
    }
    return false;
}

}  // namespace qv
