// Percent-encoding of values placed into request URLs (query values and path segments).
// Stateless; any thread.
#pragma once

#include <string>

namespace qv {

// Every byte outside ALPHA / DIGIT / "-" / "." / "_" / "~" becomes "%XX" (upper-case hex),
// except a "%XX" escape already present, which stays (escaped base64 passes unchanged).
std::string UrlEncodeValue(const std::string& value);
// Each id of a comma-separated list encoded on its own; the commas stay.
std::string UrlEncodeIdList(const std::string& ids);

}  // namespace qv
