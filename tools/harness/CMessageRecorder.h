// The host's side of the plug-in's callback: copies each HostMessage record (all 184 bytes,
// the text and the HostReply as the plug-in filled it), hands the copy to a listener, and
// lets the caller wait for messages. What it keeps is bounded: a count of the messages, the
// texts awaited (each matched against every message as it arrives), and the last `keep`
// messages for callers that look back (tests); a host that keeps nothing keeps 0.
// One recorder is installed per process, because the callback carries no context of its own.
// Thread: the callback runs on any plug-in thread; every member is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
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
    // Sees the kept messages, oldest first (none with keep 0).
    typedef std::function<bool(const std::vector<SRecordedMessage>&)> Condition;
    typedef std::function<void(const SRecordedMessage&)> Listener;

    // keep: how many of the latest messages to keep for Messages() and conditions.
    explicit CMessageRecorder(size_t keep = 0);
    ~CMessageRecorder();  // uninstalls itself

    // Makes this recorder the target of HostCallback.
    void Install();
    // The function whose address goes into the Load request.
    static int HostCallback(void* message, void* reply);
    static void* CallbackAddress();

    void SetListener(Listener listener);   // called for every message, in arrival order
    void SetReplyResult(int result);       // what the host answers in HostReply (0 = fine)

    // The kept messages, oldest first; while nothing was dropped, message i of the run is
    // element i.
    std::vector<SRecordedMessage> Messages() const;
    size_t Count() const;    // messages received in all
    size_t Dropped() const;  // received but no longer kept
    // Waits until the condition holds or the timeout passes; returns whether it held. The
    // condition is checked at the call and after each message, once the listener has seen it.
    bool WaitFor(const Condition& condition, std::chrono::milliseconds timeout) const;
    bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const;
    // Until more than count messages have arrived in all.
    bool WaitForMore(size_t count, std::chrono::milliseconds timeout) const;
    // Until a kept message or a later one contains the needle.
    bool WaitForText(const std::string& needle, std::chrono::milliseconds timeout) const;
    static bool AnyContains(const std::vector<SRecordedMessage>& messages, const std::string& needle);

    // A text to wait for: the kept messages and every later one are matched against it.
    void Await(const std::string& needle);
    // Whether texts are awaited and every one of them has arrived.
    bool AllAwaitedSeen() const;
    // Until AllAwaitedSeen or the timeout.
    bool WaitForAwaited(std::chrono::milliseconds timeout) const;

private:
    struct SWatch {
        std::string needle;
        bool seen = false;
    };
    void Record(const uint8_t* message, uint8_t* reply);
    void Keep(const SRecordedMessage& message);  // m_mutex held
    bool AllAwaitedSeenLocked() const;

    std::chrono::steady_clock::time_point m_start;
    const size_t m_keep;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    // The latest messages: at least m_keep of them once so many came, at most a quarter more
    // (the oldest go in batches).
    std::vector<SRecordedMessage> m_kept;
    size_t m_count = 0;
    std::vector<SWatch> m_awaited;     // the texts of Await
    mutable std::list<SWatch> m_waits; // those of WaitForText calls under way
    std::mutex m_listenerMutex;
    Listener m_listener;
    int m_replyResult = 0;
};

}  // namespace harness
}  // namespace qv
