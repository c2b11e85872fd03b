// Recording the plug-in's callback messages. Thread: any (see header).
#include "CMessageRecorder.h"

#include <atomic>
#include <cstring>

namespace qv {
namespace harness {

namespace {
std::atomic<CMessageRecorder*> g_recorder{nullptr};

uint32_t Read32(const uint8_t* bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes + offset, sizeof value);  // little-endian host
    return value;
}
}  // namespace

CMessageRecorder::CMessageRecorder() : m_start(std::chrono::steady_clock::now()) {}

CMessageRecorder::~CMessageRecorder() {
    CMessageRecorder* self = this;
    g_recorder.compare_exchange_strong(self, nullptr);
}

void CMessageRecorder::Install() { g_recorder.store(this); }

int CMessageRecorder::HostCallback(void* message, void* reply) {
    CMessageRecorder* recorder = g_recorder.load();
    if (recorder && message) recorder->Record(static_cast<const uint8_t*>(message), static_cast<uint8_t*>(reply));
    return 0;
}

void* CMessageRecorder::CallbackAddress() {
    return reinterpret_cast<void*>(&CMessageRecorder::HostCallback);
}

void CMessageRecorder::SetListener(Listener listener) {
    std::lock_guard<std::mutex> guard(m_listenerMutex);
    m_listener = std::move(listener);
}

void CMessageRecorder::SetReplyResult(int result) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_replyResult = result;
}

void CMessageRecorder::Record(const uint8_t* message, uint8_t* reply) {
    SRecordedMessage copy;
    copy.ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - m_start).count();
    copy.raw.assign(message, message + record::kMessageSize);
    if (reply) copy.replyRaw.assign(reply, reply + record::kReplySize);
    copy.length = Read32(message, record::kMsgLength);
    copy.category = Read32(message, record::kMsgCategory);
    copy.type = Read32(message, record::kMsgType);
    copy.level = static_cast<int32_t>(Read32(message, record::kMsgLevel));
    const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(Read32(message, record::kMsgText)));
    if (text) copy.text = text;
    int result;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        result = m_replyResult;
    }
    if (reply && result != 0) {
        int32_t value = result;
        std::memcpy(reply + 8, &value, sizeof value);
    }
    {
        // Listeners see messages in the order they are stored.
        std::lock_guard<std::mutex> listenerGuard(m_listenerMutex);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_messages.push_back(copy);
        }
        m_changed.notify_all();
        if (m_listener) m_listener(copy);
    }
}

std::vector<SRecordedMessage> CMessageRecorder::Messages() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages;
}

size_t CMessageRecorder::Count() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_messages.size();
}

bool CMessageRecorder::WaitFor(const Condition& condition, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_messages); });
}

bool CMessageRecorder::WaitForText(const std::string& needle, std::chrono::milliseconds timeout) const {
    return WaitFor([&](const std::vector<SRecordedMessage>& messages) { return AnyContains(messages, needle); },
                   timeout);
}

bool CMessageRecorder::AnyContains(const std::vector<SRecordedMessage>& messages, const std::string& needle) {
    for (const SRecordedMessage& message : messages)
        if (message.text.find(needle) != std::string::npos) return true;
    return false;
}

}  // namespace harness
}  // namespace qv
