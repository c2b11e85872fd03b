// The work of one device on the service loop, in lanes that never wait for each other:
//  - the connection's own task (its connect: identity, login, the site's reading) runs as
//    soon as it is given, whatever the jobs do;
//  - jobs (the host's actions, a rename, an operator check) run one at a time in arrival
//    order, while they are not held (the device holds them until it is connected);
//  - the events lane hands the device's replies out in the order they came, each item in a
//    plain loop that stops only where it must wait for a task (a re-read of the lists that
//    a row asks for, a request of its own).
// Nothing here sends a request: the tasks do, and resume from the transport pump. Work
// starts only in Run, never inside other work. Thread: service thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "service/Task.h"

namespace qv {

class ILaneItem {
public:
    virtual ~ILaneItem() = default;
    // Goes on from where it stopped; true when it is done. Otherwise it gives the task it
    // waits for in wait, and is resumed once that task has ended.
    virtual bool Resume(Task<void>& wait) = 0;
    // The device stops: what is left is handed out at once, without waiting for anything.
    virtual void Flush() {}
};

class CJobScheduler {
public:
    // Called with a failed task's error text, once it has ended.
    typedef std::function<void(const char* what)> FailureSink;

    explicit CJobScheduler(FailureSink failure);
    ~CJobScheduler();
    CJobScheduler(const CJobScheduler&) = delete;
    CJobScheduler& operator=(const CJobScheduler&) = delete;

    // The connection's own task: started at once (a task given before is ended first).
    void StartConnect(Task<void> task);
    bool Connecting() const { return m_connect && !m_connect.Done(); }

    // Jobs: queued at the end (or, for the rest of a job cut short, at the front).
    void Enqueue(Task<void> job);
    void EnqueueFront(Task<void> job);
    // While held no job starts; the running one goes on.
    void HoldJobs(bool held) { m_jobsHeld = held; }
    bool JobsHeld() const { return m_jobsHeld; }

    // The lane: items are handed out in the order they are pushed. While the lane is held
    // (the component list is being read) nothing of it is handed out; items still queue.
    void PushLane(std::unique_ptr<ILaneItem> item);
    void HoldLane(bool held) { m_laneHeld = held; }
    bool LaneHeld() const { return m_laneHeld; }

    // Starts and collects what can go on now. Called after every pump and every push; a
    // call from inside the work it runs returns at once (that work is picked up after).
    void Run();

    // Ends all work: the lane's items are flushed (in order), the connection's task, the
    // running job and the lane's task are destroyed, and the queued jobs too unless
    // keepQueuedJobs. insideWork: called from a step of work (a task resumed by the pump):
    // what is running is destroyed once that step is over (call Sweep then); nothing of it
    // runs after this.
    void Stop(bool keepQueuedJobs, bool insideWork = false);
    // Destroys the work stopped from inside a step; call once no step is running.
    void Sweep();

    bool JobsBusy() const { return (m_job && !m_job.Done()) || !m_jobs.empty(); }
    bool LaneBusy() const { return (m_laneTask && !m_laneTask.Done()) || !m_lane.empty(); }
    bool Busy() const { return Connecting() || JobsBusy() || LaneBusy(); }
    size_t QueuedJobs() const { return m_jobs.size(); }
    size_t LaneItems() const { return m_lane.size(); }

private:
    bool Collect(Task<void>& task);
    bool StepJobs();
    bool StepLane();

    FailureSink m_failure;
    Task<void> m_connect;
    bool m_connectStarted = false;
    std::deque<Task<void>> m_jobs;
    Task<void> m_job;
    std::deque<std::unique_ptr<ILaneItem>> m_lane;
    Task<void> m_laneTask;  // what the front item waits for
    bool m_jobsHeld = false;
    bool m_laneHeld = false;
    bool m_running = false;
    // Work stopped while it was running: destroyed (and items flushed) once Run is over.
    std::vector<Task<void>> m_abandoned;
    std::vector<std::unique_ptr<ILaneItem>> m_abandonedItems;
};

}  // namespace qv
