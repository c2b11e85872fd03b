// A piece of work in a device's events lane that is not a reply's rows: a call that runs
// when its turn comes (a log line that must keep its place among the documents), or a task
// that the lane waits for (a list read again, a door's records). A stop runs the call at
// once and drops the task. Thread: service thread only.
#pragma once

#include <functional>
#include <utility>

#include "device/CJobScheduler.h"

namespace qv {

class CLaneWork : public ILaneItem {
public:
    explicit CLaneWork(std::function<void()> call) : m_call(std::move(call)) {}
    explicit CLaneWork(Task<void> task) : m_task(std::move(task)) {}

    bool Resume(Task<void>& wait) override {
        if (m_call) {
            std::exchange(m_call, nullptr)();
            return true;
        }
        if (!m_task) return true;  // waited for already
        wait = std::move(m_task);
        return false;
    }
    void Flush() override {
        if (m_call) std::exchange(m_call, nullptr)();
        m_task.Reset();
    }

private:
    std::function<void()> m_call;
    Task<void> m_task;
};

}  // namespace qv
