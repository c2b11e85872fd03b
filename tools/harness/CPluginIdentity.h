// What the loaded plug-in says about itself, for --version and the diagnosis report: its
// version (the description document it sends at Open) and the versions of libcurl and the TLS
// library (its first log line after Load); with them the integration identifier of this build
// (the plug-in tells no one its identifier but the service, encrypted; the harness is built
// from the same tree, and its package requires the plug-in package of the same build).
// Thread: Observe may be called from any plug-in thread; every member locks.
#pragma once

#include <mutex>
#include <string>

#include "CMessageRecorder.h"

namespace qv {
namespace harness {

struct SPluginIdentity {
    std::string path;           // the library file loaded
    std::string version;        // "19.09.1.0"; empty until the description arrived
    std::string libcurl;        // "7.88.1"
    std::string tls;            // "OpenSSL/3.0.15"
    std::string integrationId;  // the GUID text of this build
};

class CPluginIdentity {
public:
    explicit CPluginIdentity(const std::string& libraryPath);

    void Observe(const SRecordedMessage& message);
    SPluginIdentity Get() const;
    // True once the version and the libcurl line have arrived.
    bool Complete() const;

    // The identifier of this build (service/IntegrationId.h of the harness's tree).
    static const char* BuiltInIntegrationId();

private:
    mutable std::mutex m_mutex;
    SPluginIdentity m_identity;
    bool m_curlSeen = false;
};

}  // namespace harness
}  // namespace qv
