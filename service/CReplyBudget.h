// The memory that reply buffers in flight may hold together. Every CCurlHttp of the process
// takes from one budget (Process()) before a reply's buffer grows and gives back when the
// buffer is freed; a growth that does not fit fails that reply's transfer. The last
// reservedBytes of the budget go only to buffers of at most smallReplyBytes, so that large
// replies holding the rest never starve a small one.
// Thread: any; the counters are atomic (the clients themselves run on the service thread).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace qv {

class CReplyBudget {
public:
    CReplyBudget(size_t totalBytes, size_t reservedBytes, size_t smallReplyBytes);
    CReplyBudget(const CReplyBudget&) = delete;
    CReplyBudget& operator=(const CReplyBudget&) = delete;

    // The budget of the process (kReplyBudgetBytes, ReplyLimits.h), shared by every client
    // that is given no budget of its own.
    static const std::shared_ptr<CReplyBudget>& Process();

    // Takes bytes for a buffer that will then hold capacityAfter bytes; false (nothing
    // taken) when the budget cannot give them.
    bool Take(size_t bytes, size_t capacityAfter);
    void Give(size_t bytes);

    size_t Total() const { return m_total; }
    size_t Reserved() const { return m_reserved; }
    size_t SmallReplyBytes() const { return m_small; }
    size_t InUse() const { return m_inUse.load(); }
    // The most ever in use at once (since construction or ResetPeak).
    size_t Peak() const { return m_peak.load(); }
    void ResetPeak() { m_peak.store(m_inUse.load()); }

private:
    const size_t m_total;
    const size_t m_reserved;
    const size_t m_small;
    std::atomic<size_t> m_inUse{0};
    std::atomic<size_t> m_peak{0};
};

}  // namespace qv
