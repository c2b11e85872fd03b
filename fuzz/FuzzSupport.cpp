// Shared pieces of the fuzz targets. Thread: the fuzzer's only thread (the host link may be
// called from the plug-in's threads, so the counter is only a hint).
#include "FuzzSupport.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace qv {
namespace fuzz {

int NullHost::SendToHost(const SHostMessage& message) {
    ++messages;
    if (message.type == kMessageLog) {
        std::string text(message.text ? message.text : "");
        for (const std::string& secret : m_forbidden) {
            if (!secret.empty() && text.find(secret) != std::string::npos) {
                std::fprintf(stderr, "credential in log line: %s\n", text.c_str());
                abort();
            }
        }
    }
    return 0;
}

NullHost& InstallNullHost() {
    static std::shared_ptr<NullHost> host = [] {
        std::shared_ptr<NullHost> made = std::make_shared<NullHost>();
        SetHostLink(made);
        return made;
    }();
    return *host;
}

namespace {
std::string g_workingDirectory;
void RemoveWorkingDirectory() {
    if (g_workingDirectory.empty() || chdir("/") != 0) return;
    std::string command = "rm -rf '" + g_workingDirectory + "'";
    if (system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", g_workingDirectory.c_str());
}
}  // namespace

const std::string& PrivateWorkingDirectory() {
    static std::string dir = [] {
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
    while (out.size() + 1 < count) {
        size_t at = text.find(kSeparator, start);
        if (at == std::string::npos) break;
        out.push_back(text.substr(start, at - start));
        start = at + kSeparator.size();
    }
    out.push_back(text.substr(start));
    out.resize(count);
    return out;
}

}  // namespace fuzz
}  // namespace qv
