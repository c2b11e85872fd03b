// Recording the plug-in's callback messages. Thread: any (see header).
#include "CMessageRecorder.h"

#include <atomic>
#include <cstring>

namespace qv {
namespace harness {

namespace {
// Copies each callback record into an SRecordedMessage and wakes the callers waiting for it.
// HostCallback finds the installed recorder here and runs Record on the calling thread: the fields
// are copied, the message is counted, matched and kept under m_mutex, the listener runs, and then
// m_changed is signalled. Where both locks are held, m_listenerMutex is taken before m_mutex, and
// that order must stay. Messages that arrive before Install are answered with 0 and not recorded.
std::atomic<CMessageRecorder*> g_recorder{nullptr};

uint32_t Read32(const uint8_t* bytes, size_t offset) {
    uint32_t value;
    // memcpy works at any offset, whether or not it is aligned for a uint32_t.
    std::memcpy(&value, bytes + offset, sizeof value);  // little-endian host
    return value;
}
}  // namespace

CMessageRecorder::CMessageRecorder(size_t keep) : m_start(std::chrono::steady_clock::now()), m_keep(keep) {}

CMessageRecorder::~CMessageRecorder() {
    CMessageRecorder* self = this;
    // Clears the pointer only if it still names this recorder, so one installed later stays. The
    // local copy is needed because a failed exchange overwrites its first argument.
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
    // Taken before the result is written below, so replyRaw shows the reply as it came in.
    if (reply) copy.replyRaw.assign(reply, reply + record::kReplySize);
    copy.length = Read32(message, record::kMsgLength);
    copy.category = Read32(message, record::kMsgCategory);
    copy.type = Read32(message, record::kMsgType);
    copy.level = static_cast<int32_t>(Read32(message, record::kMsgLevel));
    // The record holds the text's address in 32 bits, so the text must lie in the low 4 GiB of the
    // address space.
    const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(Read32(message, record::kMsgText)));
    // Read up to the zero byte, not by the length field; a null pointer leaves the text empty.
    if (text) copy.text = text;
    int result;
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        result = m_replyResult;
    }
    // A result of 0 leaves the reply untouched; any other fills its last four bytes, 8 to 11.
    if (reply && result != 0) {
        int32_t value = result;
        std::memcpy(reply + 8, &value, sizeof value);
    }
    {
        // Listeners see messages in the order they are counted.
        std::lock_guard<std::mutex> listenerGuard(m_listenerMutex);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_count;
            // Matched on arrival and remembered in the flag, because with m_keep 0 the text is
            // gone before a waiter wakes.
            for (SWatch& watch : m_awaited)
                if (!watch.seen) watch.seen = copy.text.find(watch.needle) != std::string::npos;
            for (SWatch& watch : m_waits)
                if (!watch.seen) watch.seen = copy.text.find(watch.needle) != std::string::npos;
            Keep(copy);
        }
        // Runs without m_mutex, so the listener may call Count or Messages. It must not call
        // SetListener, which takes the mutex held here.
        if (m_listener) m_listener(copy);
        // Waiters check again once the listener is done, so that a condition may look at what
        // the listener keeps: a waiter that checked before that is blocked by the time this
        // lock is ours.
        { std::lock_guard<std::mutex> guard(m_mutex); }
        m_changed.notify_all();
    }
}

void CMessageRecorder::Keep(const SRecordedMessage& message) {
    if (m_keep == 0) return;
    m_kept.push_back(message);
    // Dropping in batches saves shifting the vector for every message. With m_keep 100 the batch
    // is 26: at 126 messages the oldest 26 go and 100 remain.
    const size_t batch = m_keep / 4 + 1;
    if (m_kept.size() >= m_keep + batch)
        m_kept.erase(m_kept.begin(), m_kept.begin() + static_cast<std::ptrdiff_t>(m_kept.size() - m_keep));
}

std::vector<SRecordedMessage> CMessageRecorder::Messages() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_kept;
}

size_t CMessageRecorder::Count() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_count;
}

size_t CMessageRecorder::Dropped() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Cannot go below zero, since each message is counted once and kept at most once.
    return m_count - m_kept.size();
}

bool CMessageRecorder::WaitFor(const Condition& condition, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition runs with m_mutex held, so it must use the vector it is given and not call
    // members that lock, such as Messages.
    return m_changed.wait_for(lock, timeout, [&] { return condition(m_kept); });
}

bool CMessageRecorder::WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The same holds here: the condition may look at the listener's data but not call a locking
    // member of this recorder.
    return m_changed.wait_for(lock, timeout, condition);
}

bool CMessageRecorder::WaitForMore(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // With count taken from an earlier Count, a message that arrived in between satisfies the wait
    // at once.
    return m_changed.wait_for(lock, timeout, [&] { return m_count > count; });
}

bool CMessageRecorder::WaitForText(const std::string& needle, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The look back and the insertion happen under one lock, so no message can slip between them
    // unmatched.
    if (AnyContains(m_kept, needle)) return true;
    // A list keeps this iterator valid while other waiting calls add and remove their own entries.
    auto watch = m_waits.insert(m_waits.end(), SWatch{needle, false});
    const bool seen = m_changed.wait_for(lock, timeout, [&] { return watch->seen; });
    m_waits.erase(watch);
    return seen;
}

bool CMessageRecorder::AnyContains(const std::vector<SRecordedMessage>& messages, const std::string& needle) {
    for (const SRecordedMessage& message : messages)
        if (message.text.find(needle) != std::string::npos) return true;
    return false;
}

void CMessageRecorder::Await(const std::string& needle) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Looks back only at kept messages, so with m_keep 0 the call must come before the text
    // arrives.
    m_awaited.push_back(SWatch{needle, AnyContains(m_kept, needle)});
}

bool CMessageRecorder::AllAwaitedSeen() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return AllAwaitedSeenLocked();
}

bool CMessageRecorder::AllAwaitedSeenLocked() const {
    // With nothing awaited the answer is false, so WaitForAwaited then runs to its timeout.
    if (m_awaited.empty()) return false;
    for (const SWatch& watch : m_awaited)
        if (!watch.seen) return false;
    return true;
}

bool CMessageRecorder::WaitForAwaited(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Uses the Locked form because m_mutex is already held and cannot be locked twice by one
    // thread.
    return m_changed.wait_for(lock, timeout, [&] { return AllAwaitedSeenLocked(); });
}

}  // namespace harness
}  // namespace qv
