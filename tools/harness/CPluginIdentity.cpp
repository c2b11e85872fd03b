// Reading the plug-in's version, libraries and integration identifier. Thread: any (locks).
#include "CPluginIdentity.h"

#include <tinyxml2.h>

#include "service/IntegrationId.h"

namespace qv {
namespace harness {

// The identity is gathered piece by piece: path and identifier at construction, the rest from
// messages passed to Observe. The first matching log line and the first configuration document
// with a version win, and later ones are ignored. One mutex covers the record and m_curlSeen, so
// Get returns a consistent copy, which may still have empty fields before Complete is true.
CPluginIdentity::CPluginIdentity(const std::string& libraryPath) {
    m_identity.path = libraryPath;
    m_identity.integrationId = BuiltInIntegrationId();
}

const char* CPluginIdentity::BuiltInIntegrationId() { return kIntegrationId; }

void CPluginIdentity::Observe(const SRecordedMessage& message) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (message.IsLog()) {
        // "libcurl <version> <TLS library>", the first line after Load.
        if (m_curlSeen || message.text.compare(0, 8, "libcurl ") != 0) return;
        m_curlSeen = true;
        std::string rest = message.text.substr(8);
        size_t space = rest.find(' ');
        // "7.88.1 OpenSSL/3.0.15" splits at the space; with no space, substr takes the whole rest
        // and tls stays empty.
        m_identity.libcurl = rest.substr(0, space);
        if (space != std::string::npos) m_identity.tls = rest.substr(space + 1);
        return;
    }
    // Testing the stored version here avoids parsing further documents once it is known.
    if (!message.IsDocument() || message.category != record::kCategoryConfig || !m_identity.version.empty()) return;
    tinyxml2::XMLDocument document;
    if (document.Parse(message.text.c_str(), message.text.size()) != tinyxml2::XML_SUCCESS) return;
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    const tinyxml2::XMLElement* modules = root ? root->FirstChildElement("Modules") : nullptr;
    const tinyxml2::XMLElement* module = modules ? modules->FirstChildElement("Module") : nullptr;
    if (const char* version = module ? module->Attribute("Version") : nullptr) m_identity.version = version;
}

SPluginIdentity CPluginIdentity::Get() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_identity;
}

bool CPluginIdentity::Complete() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_curlSeen && !m_identity.version.empty();
}

}  // namespace harness
}  // namespace qv
