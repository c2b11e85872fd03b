// Query decoding and lookup. Runs on the simulator's io_context thread.
#include "CQuery.h"

#include <cctype>

namespace qv {
namespace sim {

// Splits a query into decoded pairs and finds values in them. Parse cuts at "&" and at the first
// "=" before it decodes, so an escaped separator stays part of its key or value. Value returns a
// pointer into the list it was given, so that list must outlive the pointer.
std::string CQuery::Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string CQuery::UrlDecode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex escape is copied as it stands, and the digit check keeps stoi
        // from throwing. "%2541" gives "%41", not "A", as the result is not decoded again.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

SQuery CQuery::Parse(const std::string& query) {
    SQuery q;
    size_t pos = 0;
    while (pos < query.size()) {
        size_t amp = query.find('&', pos);
        if (amp == std::string::npos) amp = query.size();
        std::string pair = query.substr(pos, amp - pos);
        size_t eq = pair.find('=');
        // Empty parts are skipped: "a=1&&b" gives a with "1" and b with an empty value.
        if (!pair.empty()) {
            if (eq == std::string::npos) q.emplace_back(UrlDecode(pair), "");
            else q.emplace_back(UrlDecode(pair.substr(0, eq)), UrlDecode(pair.substr(eq + 1)));
        }
        pos = amp + 1;
    }
    return q;
}

const std::string* CQuery::Value(const SQuery& q, const std::string& key) {
    std::string k = Lower(key);
    for (const auto& kv : q)
        if (Lower(kv.first) == k) return &kv.second;
    return nullptr;
}

}  // namespace sim
}  // namespace qv
