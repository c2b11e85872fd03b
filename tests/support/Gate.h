// A request of a fake task in a test: the task awaits the gate, the test opens it. A task
// destroyed while it waits leaves nothing behind to resume. Thread: the test's.
#pragma once

#include <coroutine>
#include <utility>

namespace qv {
namespace test {

class Gate {
public:
    auto Wait() {
        struct Awaiter {
            Gate& gate;
            bool await_ready() const { return gate.m_open; }
            void await_suspend(std::coroutine_handle<> waiting) { gate.m_waiting = waiting; }
            void await_resume() {}
            ~Awaiter() { gate.m_waiting = nullptr; }
        };
        return Awaiter{*this};
    }
    // Lets the waiting task go on (and every later wait pass at once); false when no task
    // was waiting.
    bool Open() {
        m_open = true;
        if (!m_waiting) return false;
        std::exchange(m_waiting, nullptr).resume();
        return true;
    }
    // Lets the waiting task go on, and keeps the gate shut for its next wait.
    bool Pass() {
        if (!m_waiting) return false;
        std::exchange(m_waiting, nullptr).resume();
        return true;
    }
    bool Waiting() const { return static_cast<bool>(m_waiting); }

private:
    bool m_open = false;
    std::coroutine_handle<> m_waiting;
};

}  // namespace test
}  // namespace qv
