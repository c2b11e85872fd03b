// The host's reading of the codes in the plug-in's documents: connection and status codes
// with their texts, component type names and the names of the state bits. These are the
// values of the documented host interface, kept here so that the harness stays a host and
// links nothing of the plug-in. Thread: any (pure functions).
#pragma once

#include <cstdint>
#include <string>

namespace qv {
namespace harness {

class CHostVocabulary {
public:
    // Text of a status code ("Connection Successful" for 3, "Invalid data format" for -13 ...).
    static const char* StatusText(int code);
    // Name of a component type code ("Door" for 5); empty for an unknown code.
    static const char* TypeName(unsigned type);
    // Name of one whole state value, "UNDEFINED=<value>" when it has none.
    static std::string StateName(uint64_t value);
    // Names of the bits of a state joined by "|"; the whole-value names for 0, NOT MONITORING
    // and STATE ERROR.
    static std::string StateNames(uint64_t value);
};

}  // namespace harness
}  // namespace qv
