// Lower-casing of texts. Stateless; any thread.
#include "service/TextCase.h"

#include <cctype>

namespace qv {

// Each function lowers its own copy, so the caller's text and its length stay unchanged.
std::string LowerAscii(const std::string& text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string LowerLocale(const std::string& text) {
    std::string out(text);
    // Without the cast a byte above 0x7F could reach tolower as a negative int, which is
    // undefined.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace qv
