// Giving freed memory back: the rate limit on a clock the test moves, and a real trim that
// makes the resident size drop after a peak whose freed pages sit below a block in use.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "host/CHeapTrim.h"

namespace qv {
namespace test {
namespace {

TEST(HeapTrim, AtMostOncePerIntervalAndARefusedTrimIsOwed) {
    if (!CanTrimFreedMemory()) GTEST_SKIP() << "no glibc allocator";
    CHeapTrim trim(5000);
    enum Call { kTrim, kOwed };
    struct {
        Call call;
        int64_t now;
        bool trims;
        bool owedAfter;
    } const steps[] = {
        {kOwed, 0, false, false},     // nothing owed yet
        {kTrim, 1000, true, false},   // the first call trims
        {kTrim, 1001, false, true},   // at once again: only the clock is read; now owed
        {kTrim, 5999, false, true},   // 1 ms before the interval has passed
        {kOwed, 5999, false, true},   // the tick does not trim early either
        {kOwed, 6000, true, false},   // the interval has passed: the owed trim
        {kOwed, 20000, false, false}, // owed no more
        {kTrim, 20000, true, false},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(step.trims, step.call == kTrim ? trim.TrimAt(step.now) : trim.TrimOwedAt(step.now))
            << "at " << step.now;
        EXPECT_EQ(step.owedAfter, trim.Owed()) << "at " << step.now;
    }
}

TEST(HeapTrim, TheProcessWideTrimIsRateLimitedToo) {
    if (!CanTrimFreedMemory()) GTEST_SKIP() << "no glibc allocator";
    TrimFreedMemory();                  // whatever an earlier call left
    EXPECT_FALSE(TrimFreedMemory());    // within the interval of the call before
}

size_t ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kSanitizerAllocator = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool kSanitizerAllocator = true;
#else
const bool kSanitizerAllocator = false;
#endif
#else
const bool kSanitizerAllocator = false;
#endif

TEST(HeapTrim, FreedPagesUnderABlockInUseLeaveTheResidentSize) {
    if (!CanTrimFreedMemory()) GTEST_SKIP() << "no glibc allocator";
    if (kSanitizerAllocator) GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
    // 48 MB of small blocks, then one that stays: freeing the others leaves a hole the
    // allocator keeps resident, since the heap's top is in use.
    const size_t kBlock = 4000, kCount = 12000;
    std::vector<char*> blocks;
    blocks.reserve(kCount);
    for (size_t i = 0; i < kCount; ++i) {
        char* block = static_cast<char*>(std::malloc(kBlock));
        ASSERT_NE(nullptr, block);
        std::memset(block, 0x5a, kBlock);
        blocks.push_back(block);
    }
    char* pin = static_cast<char*>(std::malloc(kBlock));
    ASSERT_NE(nullptr, pin);
    std::memset(pin, 1, kBlock);
    for (char* block : blocks) std::free(block);
    const size_t before = ResidentBytes();
    CHeapTrim trim;
    ASSERT_TRUE(trim.TrimAt(0));
    const size_t after = ResidentBytes();
    std::free(pin);
    EXPECT_GT(before, after + kBlock * kCount / 2) << "resident before " << before << ", after " << after;
}

}  // namespace
}  // namespace test
}  // namespace qv
