// The plug-in's one way back to the host: log lines and XML documents, the trace level, Wake.
// Every subsystem reaches the host through the free helpers below, which go through the
// process-wide host link (the plug-in object, or a capturing host in tests). With no link
// installed the helpers do nothing. Thread: any; the link pointer is read atomically.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/DocumentText.h"

namespace tinyxml2 { class XMLDocument; class XMLElement; }

namespace qv {

const uint32_t kPluginId = 0x004A0000;  // 4849664
extern const char* const kPluginName;   // "zudodivo"

enum HostCategory : uint32_t { kCategoryStatus = 4, kCategoryLog = 64, kCategoryConfig = 256 };
enum HostMessageType : uint32_t { kMessageLog = 0x01000002, kMessageXml = 0x01000010 };

// What the plug-in hands to the host, before the record layer lays it out (HostRecords.h).
struct SHostMessage {
    uint32_t type = 0;      // kMessageLog or kMessageXml
    uint32_t category = 0;  // kCategoryLog for log lines
    int32_t level = 0;      // log lines only
    const char* text = "";  // zero-terminated, valid during the call
    uint32_t length = 0;    // log line: characters + 1; document: characters
};

// Implemented by the plug-in object (CAccessCtrlPI) and by the capturing host of the tests.
class IHostLink {
public:
    virtual ~IHostLink() {}
    virtual int SendToHost(const SHostMessage& message) = 0;  // the host's result, 0 = fine
    virtual int GetTraceLevel() const = 0;
    virtual void SetTraceLevel(int level) = 0;
    virtual void Wake() = 0;
};

void SetHostLink(const std::shared_ptr<IHostLink>& link);
std::shared_ptr<IHostLink> GetHostLink();

// printf-style log line, cut to 511 characters.
void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A ready text sent whole.
void LogText(int level, const std::string& text);
// Prints the document compactly and sends it with the category.
void SendDocument(const tinyxml2::XMLDocument& document, uint32_t category);
// Sends a document already printed.
void SendDocumentText(const std::string& text, uint32_t category);
// UTC seconds since 1970 and the millisecond part.
void CurrentTime(int32_t& seconds, int32_t& milliseconds);
// A time for a log line: "2027-01-03 20:31:52 UTC".
std::string UtcText(int32_t seconds);
int TraceLevel();            // 101 when no link is installed
void SetTraceLevel(int level);
inline bool TraceOn() { return TraceLevel() <= 25; }
void WakePlugin();

}  // namespace qv
