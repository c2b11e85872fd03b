// Giving freed heap memory back to the system after a peak. The allocator keeps the pages of
// freed blocks for later use; after a connect or a discovery (the component lists, the
// settings records, the configuration document) those pages would stay resident for the
// process's life. TrimFreedMemory hands them back with glibc's malloc_trim(0): the free
// pages inside the heap and its free top go back to the system, the blocks in use stay where
// they are.
//
// When to call it: after work that allocated and freed a lot (the configuration saved after
// a site changed, a discovery that ended), never on the hot path (a poll, a row, a status
// document). It is cheap to call: a call within kTrimIntervalMs of the last trim only reads
// the clock and returns false, so every end of a discovery may call it. One trim walks the
// allocator's free lists: its cost grows with the free memory, a few milliseconds after a
// peak of a large site (see docs/performance.md). Without glibc it does nothing.
// Thread: any (the last trim's time is kept atomically).
#pragma once

#include <atomic>
#include <cstdint>

namespace qv {

// Trims happen at most once in this interval.
const int64_t kTrimIntervalMs = 5000;

class CHeapTrim {
public:
    explicit CHeapTrim(int64_t intervalMs = kTrimIntervalMs) : m_intervalMs(intervalMs) {}
    // Trims unless the last trim was less than the interval before nowMs (a steady clock's
    // milliseconds); returns whether it trimmed (never without glibc).
    bool TrimAt(int64_t nowMs);

private:
    int64_t m_intervalMs;
    std::atomic<int64_t> m_lastMs{INT64_MIN};
};

// The process-wide trim at the steady clock; returns whether it trimmed.
bool TrimFreedMemory();

// Whether this build can give memory back (glibc's allocator).
bool CanTrimFreedMemory();

}  // namespace qv
