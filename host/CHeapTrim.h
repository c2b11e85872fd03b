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
// the clock, returns false and leaves the trim owed; the worker tick calls
// TrimFreedMemoryIfOwed, which carries an owed trim out once the interval has passed (so the
// last of several peaks close together is given back too) and otherwise only reads a flag.
// Every end of a discovery may thus call TrimFreedMemory. One trim walks the allocator's
// free lists: about 0.7 ms after the connect of 50 devices of 1,000 components (see
// docs/performance.md). Without glibc both do nothing.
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
    // milliseconds), in which case the trim is owed; returns whether it trimmed (never
    // without glibc).
    bool TrimAt(int64_t nowMs);
    // Trims when a trim is owed and the interval has passed; returns whether it trimmed.
    bool TrimOwedAt(int64_t nowMs);
    bool Owed() const { return m_owed.load(std::memory_order_relaxed); }

private:
    bool Trim(int64_t nowMs);

    int64_t m_intervalMs;
    std::atomic<int64_t> m_lastMs{INT64_MIN};
    std::atomic<bool> m_owed{false};
};

// The process-wide trim at the steady clock; returns whether it trimmed.
bool TrimFreedMemory();
// The process-wide owed trim, for the worker tick; returns whether it trimmed.
bool TrimFreedMemoryIfOwed();

// Whether this build can give memory back (glibc's allocator).
bool CanTrimFreedMemory();

}  // namespace qv
