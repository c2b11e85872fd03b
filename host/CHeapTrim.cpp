// Rate-limited malloc_trim. Thread: any.
#include "host/CHeapTrim.h"

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

// Limits how often freed heap pages go back to the system. The free functions share one static
// CHeapTrim and pass it the steady clock's time. A call that comes too early leaves the trim owed,
// for TrimFreedMemoryIfOwed to carry out later.
bool CHeapTrim::Trim(int64_t nowMs) {
    int64_t last = m_lastMs.load(std::memory_order_relaxed);
    // INT64_MIN means no trim yet; it is tested first because subtracting it could overflow.
    if (last != INT64_MIN && nowMs - last < m_intervalMs) {
        m_owed.store(true, std::memory_order_relaxed);
        return false;
    }
    // One caller of a race wins; for the others the trim is done.
    if (!m_lastMs.compare_exchange_strong(last, nowMs, std::memory_order_relaxed)) return false;
    // Cleared before trimming, so a call arriving during the trim can still mark another one owed.
    m_owed.store(false, std::memory_order_relaxed);
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return true;
}

bool CHeapTrim::TrimAt(int64_t nowMs) { return CanTrimFreedMemory() && Trim(nowMs); }

bool CHeapTrim::TrimOwedAt(int64_t nowMs) {
    if (!CanTrimFreedMemory() || !m_owed.load(std::memory_order_relaxed)) return false;
    return Trim(nowMs);
}

namespace {
CHeapTrim& ProcessTrim() {
    static CHeapTrim trim;
    return trim;
}

int64_t NowMs() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}
}  // namespace

bool TrimFreedMemory() { return ProcessTrim().TrimAt(NowMs()); }

bool TrimFreedMemoryIfOwed() {
    CHeapTrim& trim = ProcessTrim();
    return trim.Owed() && trim.TrimOwedAt(NowMs());
}

bool CanTrimFreedMemory() {
#if defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

}  // namespace qv
