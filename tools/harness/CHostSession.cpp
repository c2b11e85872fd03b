// Driving one plug-in lifetime through its entry points. Thread: see header.
#include "CHostSession.h"

namespace qv {
namespace harness {

CHostSession::CHostSession(const CPluginLibrary& library, void* callback, uint8_t fill)
    : m_library(library), m_callback(callback), m_fill(fill), m_loopCall(fill) {}

// Destroying a std::thread that is still joinable ends the process through std::terminate, so the
// thread must be either joined or detached here. After a successful WaitLoopEnded there is nothing
// left to do.
CHostSession::~CHostSession() {
    if (!m_loopThread.joinable()) return;
    if (m_loopEnded.load())
        m_loopThread.join();
    else
        m_loopThread.detach();  // a plug-in that never returns: leave it rather than hang
}

int CHostSession::Call(CPluginLibrary::Entry entry, CRecordBuffer& request, CRecordBuffer& reply) const {
    return m_library.Call(entry, request.Data(), reply.Data());
}

SCall CHostSession::Simple(CPluginLibrary::Entry entry) {
    SCall call(m_fill);
    call.returned = Call(entry, call.request, call.reply);
    return call;
}

SCall CHostSession::Load() {
    SCall call(m_fill);
    call.request.PutPointer(record::kLoadCallback, m_callback);
    call.returned = Call(CPluginLibrary::kLoad, call.request, call.reply);
    return call;
}

SCall CHostSession::Unload() { return Simple(CPluginLibrary::kUnload); }
SCall CHostSession::Open() { return Simple(CPluginLibrary::kOpen); }
SCall CHostSession::Close() { return Simple(CPluginLibrary::kClose); }
SCall CHostSession::Read() { return Simple(CPluginLibrary::kRead); }
SCall CHostSession::Seek() { return Simple(CPluginLibrary::kSeek); }

SCall CHostSession::Write(const std::string& text, uint32_t messageId, bool refuse) {
    SCall call(m_fill);
    call.request.Put8(record::kWriteRefuse, refuse ? 1 : 0);
    call.request.Put32(record::kWriteLength, static_cast<uint32_t>(text.size()));
    // The record holds a pointer into the caller's string, not a copy, and the length leaves out
    // the terminating zero.
    call.request.PutPointer(record::kWriteText, text.c_str());
    call.request.Put32(record::kWriteId, messageId);
    call.returned = Call(CPluginLibrary::kWrite, call.request, call.reply);
    return call;
}

SCall CHostSession::Ioctl(uint32_t code, const std::string& text) {
    SCall call(m_fill);
    call.request.Put32(record::kIoctlCode, code);
    call.request.Put32(record::kIoctlLength, static_cast<uint32_t>(text.size()));
    // Empty text goes as a null pointer with length 0, whereas Write passes a pointer to an empty
    // string.
    call.request.PutPointer(record::kIoctlText, text.empty() ? nullptr : text.c_str());
    call.returned = Call(CPluginLibrary::kIoctl, call.request, call.reply);
    return call;
}

// Does nothing while an earlier loop thread has not been joined. It returns once the new thread
// runs, which is just before the plug-in's entry point is called, not after the loop is up.
void CHostSession::StartLoop() {
    if (m_loopThread.joinable()) return;
    m_loopEnded = false;
    // Prepared before the thread exists, so these writes need no lock. The call is a member
    // because its records must outlive this method.
    m_loopCall = SCall(m_fill);
    m_loopCall.request.Put32(record::kIoctlCode, 1);
    m_loopThread = std::thread([this] {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_loopEntered = true;
        }
        m_changed.notify_all();
        // Blocks for as long as the plug-in's loop runs.
        m_loopCall.returned = Call(CPluginLibrary::kIoctl, m_loopCall.request, m_loopCall.reply);
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            // Set after the result is stored, and under the mutex so that a waiter cannot miss the
            // change between its test and its sleep.
            m_loopEnded = true;
        }
        m_changed.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_loopEntered; });
}

// A timeout leaves the thread joinable, so the wait can be repeated. With no thread to wait for,
// the answer is true at once.
bool CHostSession::WaitLoopEnded(std::chrono::milliseconds timeout) {
    if (!m_loopThread.joinable()) return true;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, timeout, [this] { return m_loopEnded.load(); })) return false;
    }
    // The flag is set shortly before the thread finishes, so this join waits only for its last
    // notification.
    m_loopThread.join();
    return true;
}

}  // namespace harness
}  // namespace qv
