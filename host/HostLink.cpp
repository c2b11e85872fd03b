// Free host helpers over the process-wide host link. Thread: any.
#include "host/HostLink.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include <tinyxml2.h>

namespace qv {

// Carries log lines, documents and control calls to one shared host link. The helpers that need
// the link take their own counted copy through GetHostLink, so a link replaced by SetHostLink
// stays alive until calls already under way return. Log formats and passes on to LogText,
// SendDocument prints and passes on to SendDocumentText; those two fill the message and call
// SendToHost.
const char* const kPluginName = "zudodivo";

namespace {
// Touched only through std::atomic_load and std::atomic_store; a plain access beside them would be
// a data race.
std::shared_ptr<IHostLink> g_link;
}  // namespace

void SetHostLink(const std::shared_ptr<IHostLink>& link) { std::atomic_store(&g_link, link); }
std::shared_ptr<IHostLink> GetHostLink() { return std::atomic_load(&g_link); }

void LogText(int level, const std::string& text) {
    std::shared_ptr<IHostLink> link = GetHostLink();
    if (!link) return;
    SHostMessage message;
    message.type = kMessageLog;
    message.category = kCategoryLog;
    message.level = level;
    message.text = text.c_str();
    // Counts the ending zero: "abc" goes out with length 4, where SendDocumentText gives 3.
    message.length = static_cast<uint32_t>(text.size() + 1);
    int result = link->SendToHost(message);
    // Goes to stderr because a Log call here would come back into the same failing link.
    if (result != 0) fprintf(stderr, "%s: error code %d", kPluginName, result);
}

void Log(int level, const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    LogText(level, buffer);
}

void SendDocument(const tinyxml2::XMLDocument& document, uint32_t category) {
    // Spares the print when nobody listens; SendDocumentText takes the link again and checks it
    // for itself.
    if (!GetHostLink()) return;
    SendDocumentText(PrintCompact(document), category);
}

void SendDocumentText(const std::string& text, uint32_t category) {
    std::shared_ptr<IHostLink> link = GetHostLink();
    if (!link) return;
    SHostMessage message;
    message.type = kMessageXml;
    message.category = category;
    message.level = 0;
    message.text = text.c_str();
    message.length = static_cast<uint32_t>(text.size());
    int result = link->SendToHost(message);
    if (result != 0) fprintf(stderr, "%s: error code %d", kPluginName, result);
}

void CurrentTime(int32_t& seconds, int32_t& milliseconds) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    seconds = static_cast<int32_t>(now.tv_sec);
    milliseconds = static_cast<int32_t>(now.tv_usec / 1000);
}

std::string UtcText(int32_t seconds) {
    const std::time_t time = seconds;
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

int TraceLevel() {
    std::shared_ptr<IHostLink> link = GetHostLink();
    // 101 lies above the 25 that TraceOn tests, so tracing is off without a link.
    return link ? link->GetTraceLevel() : 101;
}

void SetTraceLevel(int level) {
    if (std::shared_ptr<IHostLink> link = GetHostLink()) link->SetTraceLevel(level);
}

void WakePlugin() {
    if (std::shared_ptr<IHostLink> link = GetHostLink()) link->Wake();
}

}  // namespace qv
