// The host's side of the plug-in's callback: copies every HostMessage record (all 184 bytes,
// the text and the HostReply as the plug-in filled it) and lets the caller wait for messages.
// One recorder is installed per process, because the callback carries no context of its own.
// Thread: the callback runs on any plug-in thread; every member is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace harness {

// Offsets and values of the callback records, as the host knows them.
namespace record {
const size_t kMessageSize = 184;
const size_t kReplySize = 12;
const size_t kMsgSize = 0x00, kMsgVersion = 0x04, kMsgLength = 0x08, kMsgText = 0x0C,
             kMsgPluginId = 0x10, kMsgCategory = 0x18, kMsgType = 0x1C, kMsgLevel = 0x28;
const uint32_t kTypeLog = 0x01000002, kTypeXml = 0x01000010;
const uint32_t kCategoryStatus = 4, kCategoryLog = 64, kCategoryConfig = 256;
}  // namespace record

struct SRecordedMessage {
    int64_t ms = 0;                  // since the recorder was created
    std::vector<uint8_t> raw;        // the 184 bytes of the HostMessage
    std::vector<uint8_t> replyRaw;   // the 12 bytes of the HostReply as received
    std::string text;                // copied from the text pointer up to its zero byte
    uint32_t length = 0;             // the length field
    uint32_t type = 0;
    uint32_t category = 0;
    int32_t level = 0;
    bool IsLog() const { return type == record::kTypeLog; }
    bool IsDocument() const { return type == record::kTypeXml; }
};

class CMessageRecorder {
public:
    typedef std::function<bool(const std::vector<SRecordedMessage>&)> Condition;
    typedef std::function<void(const SRecordedMessage&)> Listener;

    CMessageRecorder();
    ~CMessageRecorder();  // uninstalls itself

    // Makes this recorder the target of HostCallback.
    void Install();
    // The function whose address goes into the Load request.
    static int HostCallback(void* message, void* reply);
    static void* CallbackAddress();

    void SetListener(Listener listener);   // called for every message, in arrival order
    void SetReplyResult(int result);       // what the host answers in HostReply (0 = fine)

    std::vector<SRecordedMessage> Messages() const;
    size_t Count() const;
    // Waits until the condition holds or the timeout passes; returns whether it held.
    bool WaitFor(const Condition& condition, std::chrono::milliseconds timeout) const;
    bool WaitForText(const std::string& needle, std::chrono::milliseconds timeout) const;
    static bool AnyContains(const std::vector<SRecordedMessage>& messages, const std::string& needle);

private:
    void Record(const uint8_t* message, uint8_t* reply);

    std::chrono::steady_clock::time_point m_start;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<SRecordedMessage> m_messages;
    std::mutex m_listenerMutex;
    Listener m_listener;
    int m_replyResult = 0;
};

}  // namespace harness
}  // namespace qv
