// The host's side of one plug-in lifetime: builds each request record at its byte offsets,
// calls the entry point and hands back the records, and runs IOCTL code 1 on a loop thread of
// its own. Thread: the owner's thread calls everything; the loop thread only runs IOCTL 1.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "CPluginLibrary.h"
#include "CRecordBuffer.h"

namespace qv {
namespace harness {

// Offsets of the entry-point records, as the host lays them out.
namespace record {
const size_t kRecordBytes = 256;  // room on every side of the fields
const size_t kLoadCallback = 0x0C;
const size_t kWriteRefuse = 0x0C, kWriteLength = 0x10, kWriteText = 0x14, kWriteId = 0x18;
const size_t kWriteResult = 0x10;
const size_t kIoctlCode = 0x08, kIoctlLength = 0x14, kIoctlText = 0x18, kIoctlResult = 0x0C;
const size_t kReadResult = 0x10, kSeekResult = 0x08, kCloseResult = 0x08, kUnloadResult = 0x08;
const size_t kOpenResult = 0x08, kOpenResult2 = 0x0C;
}  // namespace record

struct SCall {
    int returned = 0;
    CRecordBuffer request;
    CRecordBuffer reply;
    SCall(uint8_t fill) : request(record::kRecordBytes, fill), reply(record::kRecordBytes, fill) {}
};

class CHostSession {
public:
    // The callback goes into every Load request; fill is the sentinel byte of new records.
    CHostSession(const CPluginLibrary& library, void* callback, uint8_t fill = 0xA5);
    ~CHostSession();  // joins the loop thread if it has ended

    SCall Load();
    SCall Unload();
    SCall Open();
    SCall Close();
    SCall Read();
    SCall Seek();
    SCall Write(const std::string& text, uint32_t messageId, bool refuse = false);
    SCall Ioctl(uint32_t code, const std::string& text = std::string());
    SCall PostConfig(const std::string& text) { return Ioctl(2, text); }
    // Any entry point with records built by the caller.
    int Call(CPluginLibrary::Entry entry, CRecordBuffer& request, CRecordBuffer& reply) const;

    // IOCTL code 1 on a thread of its own; returns once the thread has entered the call.
    void StartLoop();
    bool LoopRunning() const { return m_loopThread.joinable() && !m_loopEnded.load(); }
    bool LoopEnded() const { return m_loopEnded.load(); }
    // Waits for IOCTL code 1 to return and joins the thread; false if it did not in time.
    bool WaitLoopEnded(std::chrono::milliseconds timeout);
    // The IOCTL code 1 records once the call has returned.
    const SCall& LoopCall() const { return m_loopCall; }

    uint8_t Fill() const { return m_fill; }

private:
    SCall Simple(CPluginLibrary::Entry entry);

    const CPluginLibrary& m_library;
    void* m_callback;
    uint8_t m_fill;
    std::thread m_loopThread;
    SCall m_loopCall;
    std::atomic<bool> m_loopEnded{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_loopEntered = false;
};

}  // namespace harness
}  // namespace qv
