// Texts of the plug-in's status codes. Stateless; any thread.
#include "service/StatusCodes.h"

namespace qv {

// Maps a status code to a fixed English text through one switch; the results are string literals,
// so callers may keep the pointer and must not free it.
const char* StatusText(int code) {
    switch (code) {
    case kInvalidDataFormat: return "Invalid data format";
    case kInvalidCommand: return "Invalid command";
    case kInternalError: return "Internal error";
    case kOperatorPermissionError: return "Operator permission error";
    case kOperatorInvalidCommand: return "Operator invalid command";
    case kOperatorCommandTimedOut: return "Operator command timed out";
    case kInvalidOperatorSession: return "Invalid operator session";
    case kOperatorError: return "Operator error";
    case kLastCommandFailed: return "Last command failed";
    case kInvalidCredentials: return "Invalid username and/or password";
    case kConnectionError: return "Connection error";
    case kNoError: return "No Error";
    case kNotConnected: return "Not Connected";
    case kConnecting: return "Connecting";
    case kConnected: return "Connection Successful";
    case kAuthenticating: return "Authenticating";
    case kRequestingData: return "Requesting data from device";
    // Also reached by the unassigned values -1 and -2. Because the switch is on an int, a code
    // added to StatusCode without a case here ends up here with no compiler warning.
    default: return "unknown status code";
    }
}

}  // namespace qv
