// Shared pieces of the fuzz targets: the null host installed once (with the trace on,
// so that the trace paths see the input too), a private working directory, and the splitting
// of one input into the replies of a scripted server. Thread: the fuzzer's only thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/NullHost.h"

namespace qv {
namespace fuzz {

// Installs one null host, with the trace on, for the whole process (first call) and returns it.
test::NullHost& InstallNullHost();

// Moves the process into a fresh temporary directory once, so configuration saves stay there.
const std::string& PrivateWorkingDirectory();

// The input cut at every "\n#~\n"; missing sections are empty.
std::vector<std::string> SplitSections(const uint8_t* data, size_t size, size_t count);

// The bytes as a text (embedded zero bytes kept).
inline std::string AsText(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace fuzz
}  // namespace qv
