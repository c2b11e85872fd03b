// The budget of the replies in flight. Thread: any (atomic counters).
#include "service/CReplyBudget.h"

#include "service/ReplyLimits.h"

namespace qv {

CReplyBudget::CReplyBudget(size_t totalBytes, size_t reservedBytes, size_t smallReplyBytes)
    : m_total(totalBytes), m_reserved(reservedBytes < totalBytes ? reservedBytes : totalBytes),
      m_small(smallReplyBytes) {}

const std::shared_ptr<CReplyBudget>& CReplyBudget::Process() {
    static const std::shared_ptr<CReplyBudget> budget =
        std::make_shared<CReplyBudget>(kReplyBudgetBytes, kReplyBudgetReservedBytes, kSmallReplyBytes);
    return budget;
}

bool CReplyBudget::Take(size_t bytes, size_t capacityAfter) {
    const size_t ceiling = capacityAfter <= m_small ? m_total : m_total - m_reserved;
    size_t inUse = m_inUse.load();
    do {
        if (bytes > ceiling || inUse > ceiling - bytes) return false;
    } while (!m_inUse.compare_exchange_weak(inUse, inUse + bytes));
    const size_t now = inUse + bytes;
    size_t peak = m_peak.load();
    while (now > peak && !m_peak.compare_exchange_weak(peak, now)) {
    }
    return true;
}

void CReplyBudget::Give(size_t bytes) { m_inUse.fetch_sub(bytes); }

}  // namespace qv
