// The one status code space of the plug-in and its texts.
#pragma once

namespace qv {

enum StatusCode {
    kInvalidDataFormat = -13,
    kInvalidCommand = -12,
    kInternalError = -11,
    kOperatorPermissionError = -10,
    kOperatorInvalidCommand = -9,
    kOperatorCommandTimedOut = -8,
    kInvalidOperatorSession = -7,
    kOperatorError = -6,
    kLastCommandFailed = -5,
    kInvalidCredentials = -4,
    kConnectionError = -3,
    kNoError = 0,
    kNotConnected = 1,
    kConnecting = 2,
    kConnected = 3,
    kAuthenticating = 4,
    kRequestingData = 5,
};

// Text of a status code; "unknown status code" for every other value.
const char* StatusText(int code);

}  // namespace qv
