// The diagnostic mode's identity request through libcurl. Thread: the caller's.
#include "CTransportProbe.h"

#include <stdlib.h>

#include <curl/curl.h>
#include <tinyxml2.h>

namespace qv {
namespace harness {

namespace {

// Makes one HTTP request with libcurl and reports how the transport went and, on success, the name
// and version found in the answer. Identity builds the URL, sets the options and performs the
// request; libcurl hands the body in pieces to Collect, which gathers it up to this limit, and
// ReadIdentity then picks two values out of the XML. The body and the result belong to one call,
// so requests share no state here.
const size_t kMaxAnswer = 64 * 1024;

// Returning less than it was given makes libcurl abort the transfer with a write error, so an
// oversized answer ends as a failed request and is not parsed.
size_t Collect(char* data, size_t size, size_t count, void* sink) {
    std::string& body = *static_cast<std::string*>(sink);
    if (body.size() + size * count > kMaxAnswer) return 0;  // not an identity answer
    body.append(data, size * count);
    return size * count;
}

// Accepts null so that lookups can be chained over elements that may be missing.
const char* Text(const tinyxml2::XMLElement* element) { return element ? element->GetText() : nullptr; }

// The values of the first data row's items named name and version.
void ReadIdentity(const std::string& body, SProbeResult& result) {
    tinyxml2::XMLDocument document;
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) return;
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    const tinyxml2::XMLElement* row = root ? root->FirstChildElement() : nullptr;
    for (const tinyxml2::XMLElement* item = row ? row->FirstChildElement("item") : nullptr; item;
         item = item->NextSiblingElement("item")) {
        const tinyxml2::XMLElement* key = item->FirstChildElement("key");
        const char* name = Text(key ? key->FirstChildElement("string") : nullptr);
        const tinyxml2::XMLElement* value = item->FirstChildElement("value");
        // The text sits one level deeper, in an element of any name: value, then its first child,
        // then "Value".
        value = value ? value->FirstChildElement() : nullptr;
        const char* text = Text(value ? value->FirstChildElement("Value") : nullptr);
        if (!name || !text) continue;
        if (std::string(name) == "CONNECTIONNAME") result.serverName = text;
        if (std::string(name) == "VOREDERAVEDVERSION") result.serverVersion = text;
    }
}

}  // namespace

// Look at ran before code: when no handle can be made or an option is refused, code keeps its
// default 0, which would otherwise read as success.
SProbeResult CTransportProbe::Identity(const std::string& address, const std::string& port) {
    SProbeResult result;
    const bool schemed = address.compare(0, 7, "http://") == 0 || address.compare(0, 8, "https://") == 0;
    result.url = (schemed ? address : "http://" + address) + (port.empty() ? "" : ":" + port) +
                 "/TessaroService/ismac";
    CURL* easy = curl_easy_init();
    if (!easy) return result;
    char errorBuffer[CURL_ERROR_SIZE];
    // libcurl may leave the buffer untouched, so it starts as an empty string.
    errorBuffer[0] = '\0';
    // Gathers the outcome of every option: if one is refused, no request is made, rather than one
    // without, say, the certificate check.
    bool ok = true;
    ok &= curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_URL, result.url.c_str()) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 10000L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L) == CURLE_OK;
    std::string body;
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Collect) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    ok &= curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer) == CURLE_OK;
    const char* bundle = getenv("ZUDODIVO_CA_BUNDLE");
    if (bundle && *bundle) ok &= curl_easy_setopt(easy, CURLOPT_CAINFO, bundle) == CURLE_OK;
    if (ok) {
        CURLcode code = curl_easy_perform(easy);
        result.ran = true;
        result.code = code;
        result.text = curl_easy_strerror(code);
        result.detail = errorBuffer;
        while (!result.detail.empty() && (result.detail.back() == '\n' || result.detail.back() == ' '))
            result.detail.pop_back();
        if (code == CURLE_OK) ReadIdentity(body, result);
    }
    curl_easy_cleanup(easy);
    return result;
}

}  // namespace harness
}  // namespace qv
