// One identity request of the diagnostic mode's own, with the transport settings the
// plug-in uses (certificate and host name verified, the trust store of ZUDODIVO_CA_BUNDLE or
// the system's, 10-second limits), to read libcurl's detailed error text when the plug-in
// could not reach the server: its log line carries only the short text of the error code,
// which is the same for a self-signed certificate and for one issued to another host name.
// The request needs no session and changes nothing on the server. Its answer also names the
// server when the plug-in did not report it (a login that failed). Thread: the caller's.
#pragma once

#include <string>

namespace qv {
namespace harness {

struct SProbeResult {
    bool ran = false;      // the request could be made at all
    int code = 0;          // libcurl's result code (0: the server answered)
    std::string text;      // libcurl's short text of the code
    std::string detail;    // libcurl's detailed error text (may be empty)
    std::string url;       // what was asked for
    std::string serverName, serverVersion;  // CONNECTIONNAME, VOREDERAVEDVERSION of the answer
};

class CTransportProbe {
public:
    // address as the device's "ipAddress" (a scheme or none: then HTTP, as the plug-in
    // tries first); port may be empty.
    static SProbeResult Identity(const std::string& address, const std::string& port);
};

}  // namespace harness
}  // namespace qv
