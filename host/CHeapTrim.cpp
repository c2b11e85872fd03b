// Rate-limited malloc_trim. Thread: any.
#include "host/CHeapTrim.h"

#include <chrono>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qv {

bool CHeapTrim::TrimAt(int64_t nowMs) {
    if (!CanTrimFreedMemory()) return false;
    int64_t last = m_lastMs.load(std::memory_order_relaxed);
    if (last != INT64_MIN && nowMs - last < m_intervalMs) return false;
    // One caller of a race wins; the others wait for the next interval.
    if (!m_lastMs.compare_exchange_strong(last, nowMs, std::memory_order_relaxed)) return false;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
    return true;
}

bool TrimFreedMemory() {
    static CHeapTrim trim;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return trim.TrimAt(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool CanTrimFreedMemory() {
#if defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

}  // namespace qv
