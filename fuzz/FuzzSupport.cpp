// Shared pieces of the fuzz targets. Thread: the fuzzer's only thread.
#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace qv {
namespace fuzz {

// Gives the fuzz targets their process-wide set-up and their input splitter. The host and the
// directory are function-local statics, so repeated runs in one process reuse them, and the
// directory is removed at normal exit.
test::NullHost& InstallNullHost() {
    static std::shared_ptr<test::NullHost> host = [] {
        std::shared_ptr<test::NullHost> made = std::make_shared<test::NullHost>(0);
        SetHostLink(made);
        return made;
    }();
    return *host;
}

namespace {
std::string g_workingDirectory;
void RemoveWorkingDirectory() {
    // Leaves the directory before deleting it; an empty name means none was made.
    if (g_workingDirectory.empty() || chdir("/") != 0) return;
    std::string command = "rm -rf '" + g_workingDirectory + "'";
    if (system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_workingDirectory.c_str());
}
}  // namespace

const std::string& PrivateWorkingDirectory() {
    static std::string dir = [] {
        // A writable array, since mkdtemp puts the final name into it.
        char pattern[] = "/tmp/zudodivo-fuzz-XXXXXX";
        if (!mkdtemp(pattern) || chdir(pattern) != 0) {
            std::perror("zudodivo fuzz: working directory");
            abort();
        }
        g_workingDirectory = pattern;
        atexit(RemoveWorkingDirectory);
        return std::string(pattern);
    }();
    return dir;
}

std::vector<std::string> SplitSections(const uint8_t* data, size_t size, size_t count) {
    static const std::string kSeparator = "\n#~\n";
    std::vector<std::string> out;
    std::string text = AsText(data, size);
    size_t start = 0;
    // Stops at count - 1 cuts, so further separators stay in the last section: with count 2,
    // "a\n#~\nb\n#~\nc" gives "a" and "b\n#~\nc".
    while (out.size() + 1 < count) {
        size_t at = text.find(kSeparator, start);
        if (at == std::string::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + kSeparator.size();
    }
    out.push_back(text.substr(start));
    // Pads a short input with empty sections, so callers can index up to count - 1.
    out.resize(count);
    return out;
}

}  // namespace fuzz
}  // namespace qv
