// The work of one device on the service loop, in two lanes that never wait for each other:
//  - jobs (a login, the host's actions, a rename, an operator check) run one at a time in
//    arrival order;
//  - the events lane hands the device's replies out in the order they came, each item in a
//    plain loop that stops only where it must wait: for a re-read of the component lists
//    that a row asks for, or for a request of its own. Re-reads asked for by rows waiting
//    in the lane when one starts are merged into it, so a burst of "the site changed" costs
//    one re-read and the rows between them wait for that one only.
// Nothing here sends a request: jobs, items and re-reads do, and resume from the transport
// pump. Work starts only in Run, never inside other work. Thread: service thread only.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "service/Task.h"

namespace qv {

// What a lane item waits for before it can go on.
struct SLaneWait {
    unsigned reread = 0;  // a re-read of these kinds (bits the device defines) runs first
    Task<void> task;      // or this task (one of the item's own requests) ends first
};

class ILaneItem {
public:
    virtual ~ILaneItem() = default;
    // Goes on from where it stopped; true when it is done. Otherwise it names what it waits
    // for in wait (a re-read, or a task), and is resumed once that has ended.
    virtual bool Resume(SLaneWait& wait) = 0;
    // The re-read kinds that the part of the item not yet handed out asks for and no re-read
    // covers yet. A re-read is about to start: from now on they count as covered by it.
    virtual unsigned TakeRereads() { return 0; }
    // The device stops: what is left is handed out at once, without waiting for anything.
    virtual void Flush() {}
};

class CJobScheduler {
public:
    // Makes the task that re-reads the lists of the given kinds.
    typedef std::function<Task<void>(unsigned kinds)> RereadMaker;
    // Called with a failed task's error text, once it has ended.
    typedef std::function<void(const char* what)> FailureSink;

    CJobScheduler(RereadMaker reread, FailureSink failure);
    ~CJobScheduler();
    CJobScheduler(const CJobScheduler&) = delete;
    CJobScheduler& operator=(const CJobScheduler&) = delete;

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

    // Ends all work: the lane's items are flushed (in order), the running job, the lane's
    // task and re-read are destroyed, and the queued jobs too unless keepQueuedJobs.
    // insideWork: called from a step of work (a task resumed by the pump): what is running
    // is destroyed once that step is over (call Sweep then); nothing of it runs after this.
    void Stop(bool keepQueuedJobs, bool insideWork = false);
    // Destroys the work stopped from inside a step; call once no step is running.
    void Sweep();

    bool JobsBusy() const { return (m_job && !m_job.Done()) || !m_jobs.empty(); }
    bool LaneBusy() const { return (m_laneTask && !m_laneTask.Done()) || !m_lane.empty(); }
    bool Busy() const { return JobsBusy() || LaneBusy(); }
    // A re-read is running (the component lists are being read by the lane).
    bool Rereading() const { return m_rereading && m_laneTask && !m_laneTask.Done(); }
    size_t QueuedJobs() const { return m_jobs.size(); }
    size_t LaneItems() const { return m_lane.size(); }
    // Re-reads started so far.
    unsigned RereadsStarted() const { return m_rereads; }

private:
    bool Collect(Task<void>& task);
    bool StepJobs();
    bool StepLane();

    RereadMaker m_reread;
    FailureSink m_failure;
    std::deque<Task<void>> m_jobs;
    Task<void> m_job;
    std::deque<std::unique_ptr<ILaneItem>> m_lane;
    Task<void> m_laneTask;  // a re-read, or the front item's own wait
    bool m_rereading = false;
    bool m_jobsHeld = false;
    bool m_laneHeld = false;
    bool m_running = false;
    unsigned m_rereads = 0;
    // Work stopped while it was running: destroyed (and items flushed) once Run is over.
    std::vector<Task<void>> m_abandoned;
    std::vector<std::unique_ptr<ILaneItem>> m_abandonedItems;
};

}  // namespace qv
