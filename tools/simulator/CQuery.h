// The query part of a request target ("a=1&b=two"): decoding and lookup with keys matched
// without regard to letter case, as the simulated service matches them. Pure functions,
// used on the simulator's io_context thread.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace sim {

// Decoded key/value pairs in the order sent.
using SQuery = std::vector<std::pair<std::string, std::string>>;

class CQuery {
public:
    static SQuery Parse(const std::string& query);
    // %XX escapes; "+" stays as it is.
    static std::string UrlDecode(const std::string& text);
    // The value of the first key equal to key in any letter case; nullptr when absent.
    static const std::string* Value(const SQuery& q, const std::string& key);
    // ASCII lower case, the simulator's rule for every comparison that ignores letter case.
    static std::string Lower(std::string s);
};

}  // namespace sim
}  // namespace qv
