// Lower-casing of texts, one function per rule. Stateless; any thread.
#pragma once

#include <string>

namespace qv {

// A-Z only, byte by byte: the service's rule for user names, fault names and answers.
std::string LowerAscii(const std::string& text);
// The C library's tolower, byte by byte (the locale of the process decides): the rule for
// the device's configured user name and the roots of its list replies.
std::string LowerLocale(const std::string& text);

}  // namespace qv
