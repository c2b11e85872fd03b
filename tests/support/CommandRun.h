// Runs a shell command for a test and collects its exit status and output (stdout and stderr
// together). Thread: the caller's.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace qv {
namespace test {

struct SCommandRun {
    int status = -1;      // exit status; -1 when the command did not exit normally
    std::string output;   // stdout and stderr
};

inline SCommandRun RunCommand(const std::string& command) {
    SCommandRun run;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return run;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Single-quotes a text for the shell.
inline std::string ShellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

}  // namespace test
}  // namespace qv
