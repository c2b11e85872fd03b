// The names of the component model for log and trace lines: state bits and whole states,
// component types and action codes. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

// The name of one state value: a single bit, 0 or a whole state; "UNDEFINED=" + the
// decimal value for any other.
std::string StateName(uint64_t value);
// The names of every bit set, lowest first, joined by "|"; 0 and a whole state by their name.
std::string StateNames(uint64_t value);
// Lower-case hexadecimal digits without a prefix.
std::string StateHex(uint64_t value);
// Empty for a type code without a name; the texts are shared, built once.
const std::string& TypeName(unsigned type);
// Empty for an action code without a name.
std::string ActionName(int code);

}  // namespace qv
