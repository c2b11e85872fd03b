// Percent-encoding of URL values. Stateless; any thread.
#include "service/UrlEncode.h"

namespace qv {

namespace {

// Builds the output byte by byte: a byte is copied when it is unreserved or starts an existing
// escape, and is otherwise written as "%" and two hex digits. The list form splits at commas and
// runs each piece through the same encoder.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// A "%XX" already in the value is an escape made earlier (escaped base64): kept as it is.
bool IsEscape(const std::string& value, size_t at) {
    return value[at] == '%' && at + 2 < value.size() && IsHex(value[at + 1]) && IsHex(value[at + 2]);
}

}  // namespace

std::string UrlEncodeValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        char ch = value[i];
        unsigned char c = static_cast<unsigned char>(ch);
        // An escape is matched at its "%"; its two hex digits then pass as unreserved bytes on the
        // next turns. "%2F" stays "%2F", while "5%" becomes "5%25".
        if (IsUnreserved(c) || IsEscape(value, i)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::string UrlEncodeIdList(const std::string& ids) {
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t comma = ids.find(',', start);
        // An empty piece encodes to nothing, so "1,,2" keeps both commas.
        out += UrlEncodeValue(ids.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos) break;
        out += ',';
        start = comma + 1;
    }
    return out;
}

}  // namespace qv
