// Runs a Task to its end in a test: starts it, then pumps the transport until the task is
// done (or the round limit is reached). For a transport over real sockets the pump waits
// for socket activity and ends at a deadline instead. Thread: the test's.
#pragma once

#include <chrono>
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

// A transport over real sockets: pumps, waiting up to waitMs a round for socket activity,
// until done() holds or the deadline has passed; true when it held.
template <class Done>
bool PumpUntil(IPollable& transport, Done done, std::chrono::milliseconds deadline = std::chrono::seconds(20),
               int waitMs = 20) {
    std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        transport.Poll(waitMs);
    }
    return true;
}

// RunTask over real sockets: the task's result once it has ended; empty at the deadline.
template <class T>
std::optional<T> RunTaskFor(Task<T> task, IPollable& transport,
                            std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    task.Start();
    if (!PumpUntil(transport, [&] { return task.Done(); }, deadline)) return std::nullopt;
    return task.Result();
}

inline bool RunTaskFor(Task<void> task, IPollable& transport,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
    task.Start();
    if (!PumpUntil(transport, [&] { return task.Done(); }, deadline)) return false;
    task.Result();
    return true;
}

}  // namespace test
}  // namespace qv
