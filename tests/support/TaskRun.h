// Runs a Task to its end in a test: starts it, then pumps the transport until the task is
// done (or the round limit is reached). Thread: the test's.
#pragma once

#include <optional>
#include <utility>

#include "service/IHttp.h"
#include "service/Task.h"

namespace qv {
namespace test {

// Pumps until nothing is in flight (at most maxRounds passes); true when settled.
inline bool PumpUntilIdle(IPollable& transport, const IHttp& http, int maxRounds = 1000) {
    for (int i = 0; i < maxRounds && http.InFlight() > 0; ++i) transport.Poll(0);
    return http.InFlight() == 0;
}

// The task's result once it has ended; empty when it is still waiting after maxRounds.
template <class T, class Transport>
std::optional<T> RunTask(Task<T> task, Transport& transport, int maxRounds = 1000) {
    task.Start();
    for (int i = 0; i < maxRounds && !task.Done(); ++i) transport.Poll(0);
    if (!task.Done()) return std::nullopt;
    return task.Result();
}

template <class Transport>
bool RunTask(Task<void> task, Transport& transport, int maxRounds = 1000) {
    task.Start();
    for (int i = 0; i < maxRounds && !task.Done(); ++i) transport.Poll(0);
    if (!task.Done()) return false;
    task.Result();
    return true;
}

}  // namespace test
}  // namespace qv
