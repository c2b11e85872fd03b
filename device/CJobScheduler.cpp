// A device's connection task, its jobs and its events lane. Thread: service thread only.
#include "device/CJobScheduler.h"

#include <exception>
#include <utility>

namespace qv {

CJobScheduler::CJobScheduler(FailureSink failure) : m_failure(std::move(failure)) {}

CJobScheduler::~CJobScheduler() {
    // Frames first: they may refer to the items.
    m_abandoned.clear();
    m_laneTask.Reset();
    m_connect.Reset();
    m_job.Reset();
    m_jobs.clear();
    m_lane.clear();
    m_abandonedItems.clear();
}

void CJobScheduler::StartConnect(Task<void> task) {
    if (m_running && m_connect)
        m_abandoned.push_back(std::move(m_connect));
    else
        m_connect.Reset();
    m_connect = std::move(task);
    m_connectStarted = false;
    Run();
}

void CJobScheduler::Enqueue(Task<void> job) {
    m_jobs.push_back(std::move(job));
    Run();
}

void CJobScheduler::EnqueueFront(Task<void> job) {
    m_jobs.push_front(std::move(job));
    Run();
}

void CJobScheduler::PushLane(std::unique_ptr<ILaneItem> item) {
    if (!item) return;
    m_lane.push_back(std::move(item));
    Run();
}

bool CJobScheduler::Collect(Task<void>& task) {
    if (!task || !task.Done()) return false;
    try {
        task.Result();
    } catch (const std::exception& error) {
        if (m_failure) m_failure(error.what());
    } catch (...) {
        if (m_failure) m_failure("unknown error");
    }
    task.Reset();
    return true;
}

bool CJobScheduler::StepJobs() {
    bool progress = Collect(m_job);
    if (m_job || m_jobsHeld || m_jobs.empty()) return progress;
    m_job = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_job.Start();
    return true;
}

bool CJobScheduler::StepLane() {
    bool progress = Collect(m_laneTask);
    if (m_laneTask || m_laneHeld || m_lane.empty()) return progress;
    Task<void> wait;
    bool done = false;
    try {
        done = m_lane.front()->Resume(wait);
    } catch (const std::exception& error) {
        if (m_failure) m_failure(error.what());
        done = true;
    } catch (...) {
        if (m_failure) m_failure("unknown error");
        done = true;
    }
    if (!done && !wait) {
        if (m_failure) m_failure("a lane item waited for nothing");
        done = true;
    }
    if (done) {
        m_lane.pop_front();
        return true;
    }
    m_laneTask = std::move(wait);
    m_laneTask.Start();
    return true;
}

void CJobScheduler::Run() {
    // Work starts only here, never inside other work: a call from inside returns.
    if (m_running) return;
    {
        m_running = true;
        struct SRunning {
            bool& running;
            ~SRunning() { running = false; }
        } running{m_running};
        for (;;) {
            bool progress = false;
            if (m_connect && !m_connect.Done() && !m_connectStarted) {
                m_connectStarted = true;
                m_connect.Start();
                progress = true;
            }
            if (Collect(m_connect)) progress = true;
            progress |= StepJobs();
            progress |= StepLane();
            if (!progress) break;
        }
    }
    // Items of a stop made from inside a hand-out: handed out now that it is over.
    std::vector<std::unique_ptr<ILaneItem>> items;
    items.swap(m_abandonedItems);
    for (std::unique_ptr<ILaneItem>& item : items) item->Flush();
}

void CJobScheduler::Stop(bool keepQueuedJobs, bool insideWork) {
    // The lane's items are handed out first, in their order: none of what the server sent
    // is dropped. An item that is mid-way goes on from where it stopped.
    std::deque<std::unique_ptr<ILaneItem>> lane;
    lane.swap(m_lane);
    if (m_running) {
        // Inside an item's hand-out: flushed once it is over.
        for (std::unique_ptr<ILaneItem>& item : lane) m_abandonedItems.push_back(std::move(item));
    } else {
        for (std::unique_ptr<ILaneItem>& item : lane) item->Flush();
    }
    const bool later = insideWork || m_running;
    if (later) {
        if (m_connect) m_abandoned.push_back(std::move(m_connect));
        if (m_job) m_abandoned.push_back(std::move(m_job));
        if (m_laneTask) m_abandoned.push_back(std::move(m_laneTask));
        if (!keepQueuedJobs)
            for (Task<void>& job : m_jobs) m_abandoned.push_back(std::move(job));
    }
    m_connect.Reset();
    m_connectStarted = false;
    m_job.Reset();
    m_laneTask.Reset();
    if (!keepQueuedJobs) m_jobs.clear();
    m_laneHeld = false;
    if (!later) Sweep();
}

void CJobScheduler::Sweep() {
    if (m_running) return;
    std::vector<std::unique_ptr<ILaneItem>> items;
    items.swap(m_abandonedItems);
    for (std::unique_ptr<ILaneItem>& item : items) item->Flush();
    m_abandoned.clear();
}

}  // namespace qv
