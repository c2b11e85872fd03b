// Coroutine tasks: results of tasks that end at once and of tasks that wait, errors, the
// destruction of a waiting chain, and a loop of awaits that end at once, which must not
// grow the stack in any build (a Debug build turns no transfer into a tail call).
#include <gtest/gtest.h>

#include <coroutine>
#include <stdexcept>
#include <string>
#include <utility>

#include "service/Task.h"
#include "support/Gate.h"

namespace qv {
namespace {

using test::Gate;

Task<int> AtOnce(int value) { co_return value; }

Task<int> Later(Gate& gate, int value) {
    co_await gate.Wait();
    co_return value;
}

Task<int> Failing() {
    throw std::runtime_error("bad row");
    co_return 0;
}

Task<long long> SumAtOnce(int count) {
    long long sum = 0;
    for (int i = 0; i < count; ++i) {
        const int value = co_await AtOnce(i);
        sum += value;
    }
    co_return sum;
}

Task<long long> SumLater(Gate& gate, int count) {
    long long sum = 0;
    for (int i = 0; i < count; ++i) {
        const int value = co_await Later(gate, i);
        sum += value;
    }
    co_return sum;
}

TEST(Task, ResultsOfTasksThatEndAtOnceAndOfTasksThatWait) {
    Task<long long> now = SumAtOnce(4);
    now.Start();
    ASSERT_TRUE(now.Done());
    EXPECT_EQ(now.Result(), 6);

    Gate gate;
    Task<long long> later = SumLater(gate, 3);
    later.Start();
    int opened = 0;
    while (!later.Done() && gate.Pass()) ++opened;
    EXPECT_EQ(opened, 3);
    ASSERT_TRUE(later.Done());
    EXPECT_EQ(later.Result(), 3);
}

TEST(Task, AnErrorReachesTheAwaitingTaskAndTheOwner) {
    auto outer = []() -> Task<std::string> {
        try {
            const int value = co_await Failing();
            co_return std::to_string(value);
        } catch (const std::exception& error) {
            co_return std::string(error.what());
        }
    };
    Task<std::string> task = outer();
    task.Start();
    ASSERT_TRUE(task.Done());
    EXPECT_EQ(task.Result(), "bad row");
    Task<int> bare = Failing();
    bare.Start();
    EXPECT_THROW(bare.Result(), std::runtime_error);
}

TEST(Task, DestroyingAWaitingChainLeavesNothingToResume) {
    Gate gate;
    {
        Task<long long> task = SumLater(gate, 5);
        task.Start();
        EXPECT_FALSE(task.Done());
    }
    EXPECT_FALSE(gate.Pass());
}

// Each await of a task that ends at once is a call that returns: a hundred thousand of them
// need no more stack than one (before, each nested a frame without optimisation, and the
// rows of one large reply crashed Debug and sanitizer builds).
TEST(Task, AHundredThousandAwaitsThatEndAtOnceDoNotNest) {
    Task<long long> task = SumAtOnce(100000);
    task.Start();
    ASSERT_TRUE(task.Done());
    EXPECT_EQ(task.Result(), 100000LL * 99999LL / 2);
}

}  // namespace
}  // namespace qv
