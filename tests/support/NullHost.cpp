// The host link that drops what it is sent. Thread: whichever sends.
#include "support/NullHost.h"

#include <cstdio>
#include <cstdlib>

namespace qv {
namespace test {

int NullHost::SendToHost(const SHostMessage& message) {
    ++messages;
    bytes += message.length;
    if (message.type == kMessageXml) {
        ++documents;
        return 0;
    }
    // Whatever is not a document counts as a log, but only kMessageLog texts are searched below.
    ++logs;
    if (message.type != kMessageLog || m_forbidden.empty()) return 0;
    std::string text(message.text ? message.text : "");
    for (const std::string& secret : m_forbidden) {
        // An empty secret is skipped because find would match it at position 0 and abort on the
        // first log line.
        if (!secret.empty() && text.find(secret) != std::string::npos) {
            std::fprintf(stderr, "credential in log line: %s\n", text.c_str());
            // Aborting here stops the process inside the send, with the sender still on the stack.
            abort();
        }
    }
    return 0;
}

ScopedNullHost::ScopedNullHost(int traceLevel) : m_host(std::make_shared<NullHost>(traceLevel)) { SetHostLink(m_host); }
ScopedNullHost::~ScopedNullHost() { SetHostLink(std::shared_ptr<IHostLink>()); }

}  // namespace test
}  // namespace qv
