// The scheduler of a device's work, driven with fake jobs and fake lane items: the connect
// beside held jobs, jobs one at a time in arrival order, a lane that never waits for them,
// re-reads merged across the rows waiting when one starts (CRereads), a hold, and a stop
// that flushes the lane and ends the rest.
#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/CJobScheduler.h"
#include "device/CRereads.h"
#include "support/Gate.h"

namespace qv {
namespace {

using test::Gate;

typedef std::vector<std::string> Trail;

Task<void> Job(Trail& trail, std::string name, Gate* gate) {
    trail.push_back(name + " starts");
    if (gate) co_await gate->Wait();
    trail.push_back(name + " ends");
}

Task<void> FailingJob() {
    throw std::runtime_error("boom");
    co_return;
}

// A reply's rows: each row a name and the re-read kinds it asks for (asked of the merger
// when the reply comes); a row with a gate waits for it (a features read of its own).
struct SFakeRow {
    std::string name;
    unsigned reread = 0;
    Gate* gate = nullptr;
};

class FakeRows : public ILaneItem {
public:
    FakeRows(Trail& trail, CRereads& rereads, std::vector<SFakeRow> rows)
        : m_trail(trail), m_rereads(rereads), m_rows(std::move(rows)) {
        for (const SFakeRow& row : m_rows) m_tickets.push_back(row.reread ? m_rereads.Ask(row.reread) : 0);
    }
    bool Resume(Task<void>& wait) override { return Go(false, wait); }
    void Flush() override {
        Task<void> unused;
        Go(true, unused);
    }

private:
    bool Go(bool plain, Task<void>& wait) {
        for (; m_next < m_rows.size(); ++m_next) {
            SFakeRow& row = m_rows[m_next];
            if (!plain && m_tickets[m_next] && !m_waited) {
                wait = m_rereads.Turn(m_tickets[m_next], row.reread);
                if (wait) return false;
            }
            if (!plain && row.gate && !m_waited) {
                m_waited = true;
                wait = Job(m_trail, row.name + " reads", row.gate);
                return false;
            }
            m_waited = false;
            m_trail.push_back(row.name + (plain ? " flushed" : ""));
        }
        return true;
    }

    Trail& m_trail;
    CRereads& m_rereads;
    std::vector<SFakeRow> m_rows;
    std::vector<uint32_t> m_tickets;
    size_t m_next = 0;
    bool m_waited = false;
};

class SchedulerTest : public ::testing::Test {
protected:
    SchedulerTest()
        : rereads([this](unsigned kinds) { return Reread(kinds); }),
          work([this](const char* what) { failures.push_back(what); }) {}

    Task<void> Reread(unsigned kinds) {
        trail.push_back("reread " + std::to_string(kinds));
        rereadKinds.push_back(kinds);
        Gate* gate = rereadGates.empty() ? nullptr : rereadGates.front();
        if (!rereadGates.empty()) rereadGates.erase(rereadGates.begin());
        if (gate) co_await gate->Wait();
        trail.push_back("reread done");
    }
    void Push(std::vector<SFakeRow> rows) { work.PushLane(std::make_unique<FakeRows>(trail, rereads, std::move(rows))); }

    Trail trail;
    std::vector<unsigned> rereadKinds;
    std::vector<Gate*> rereadGates;  // the gate of each re-read in turn (none: ends at once)
    std::vector<std::string> failures;
    CRereads rereads;
    CJobScheduler work;
};

TEST_F(SchedulerTest, JobsRunOneAtATimeInArrivalOrder) {
    Gate a, b;
    work.Enqueue(Job(trail, "a", &a));
    work.Enqueue(Job(trail, "b", &b));
    work.Enqueue(Job(trail, "c", nullptr));
    EXPECT_EQ(trail, (Trail{"a starts"}));
    b.Open();  // b has not started: nothing moves
    work.Run();
    EXPECT_EQ(trail, (Trail{"a starts"}));
    a.Open();
    work.Run();
    EXPECT_EQ(trail, (Trail{"a starts", "a ends", "b starts", "b ends", "c starts", "c ends"}));
    EXPECT_FALSE(work.Busy());
}

TEST_F(SchedulerTest, HeldJobsWaitAndTheRestOfAJobGoesFirst) {
    work.HoldJobs(true);
    work.Enqueue(Job(trail, "later", nullptr));
    EXPECT_TRUE(trail.empty());
    work.EnqueueFront(Job(trail, "rest", nullptr));
    EXPECT_TRUE(trail.empty());
    work.HoldJobs(false);
    work.Run();
    EXPECT_EQ(trail, (Trail{"rest starts", "rest ends", "later starts", "later ends"}));
}

TEST_F(SchedulerTest, TheConnectRunsWhileJobsAreHeldAndAStopEndsIt) {
    Gate identity;
    work.HoldJobs(true);  // a device holds its jobs until it is connected
    work.Enqueue(Job(trail, "action", nullptr));
    work.StartConnect(Job(trail, "connect", &identity));
    Push({{"row"}});
    EXPECT_EQ(trail, (Trail{"connect starts", "row"}));
    EXPECT_TRUE(work.Connecting());
    EXPECT_TRUE(work.Busy());
    work.Stop(true);
    EXPECT_FALSE(identity.Waiting()) << "the connect's frame is gone";
    EXPECT_FALSE(work.Connecting());
    EXPECT_EQ(work.QueuedJobs(), 1u);
    work.StartConnect(Job(trail, "connect again", nullptr));
    EXPECT_EQ(trail, (Trail{"connect starts", "row", "connect again starts", "connect again ends"}));
    work.HoldJobs(false);
    work.Run();
    EXPECT_EQ(trail.back(), "action ends");
    EXPECT_FALSE(work.Busy());
}

TEST_F(SchedulerTest, TheLaneGoesOnWhileAJobWaits) {
    Gate action;
    work.Enqueue(Job(trail, "action", &action));
    Push({{"row 1"}, {"row 2"}});
    EXPECT_EQ(trail, (Trail{"action starts", "row 1", "row 2"}));
    EXPECT_TRUE(work.JobsBusy());
    EXPECT_FALSE(work.LaneBusy());
    action.Open();
    work.Run();
    EXPECT_FALSE(work.Busy());
}

TEST_F(SchedulerTest, RowsWaitingWhenAReReadStartsAreReadByIt) {
    Gate first;
    rereadGates = {&first};
    work.HoldLane(true);  // as while the connect reads the list: two replies arrive meanwhile
    Push({{"a"}, {"site changed", 8}, {"b"}, {"inputs changed", 1}});
    Push({{"doors changed", 4}, {"c"}});
    work.HoldLane(false);
    work.Run();
    // One re-read for the three rows, started where the first of them is reached.
    EXPECT_EQ(rereadKinds, (std::vector<unsigned>{8 | 1 | 4}));
    EXPECT_EQ(trail, (Trail{"a", "reread 13"}));
    EXPECT_TRUE(rereads.Running());
    // A reply that comes while it runs waits behind it and asks for one more.
    Push({{"d"}, {"relays changed", 2}, {"e"}, {"relays changed", 2}});
    first.Open();
    work.Run();
    EXPECT_EQ(trail, (Trail{"a", "reread 13", "reread done", "site changed", "b", "inputs changed", "doors changed",
                            "c", "d", "reread 2", "reread done", "relays changed", "e", "relays changed"}));
    EXPECT_EQ(rereads.Started(), 2u);
    EXPECT_FALSE(rereads.Running());
    EXPECT_FALSE(work.Busy());
}

TEST_F(SchedulerTest, AnItemThatWaitsForItsOwnRequestHoldsTheItemsAfterIt) {
    Gate features;
    Push({{"a"}, {"door changed", 0, &features}, {"b"}});
    Push({{"c"}});
    EXPECT_EQ(trail, (Trail{"a", "door changed reads starts"}));
    features.Open();
    work.Run();
    EXPECT_EQ(trail, (Trail{"a", "door changed reads starts", "door changed reads ends", "door changed", "b", "c"}));
}

TEST_F(SchedulerTest, StopFlushesTheLaneAndEndsTheRest) {
    Gate reread, action, queued;
    rereadGates = {&reread};
    work.Enqueue(Job(trail, "action", &action));
    work.Enqueue(Job(trail, "queued", &queued));
    Push({{"a"}, {"site changed", 8}, {"b"}});
    Push({{"c"}});
    ASSERT_EQ(trail, (Trail{"action starts", "a", "reread 8"}));
    work.Stop(false);
    // The rows already in reach their end without the re-read; nothing of the rest runs.
    EXPECT_EQ(trail, (Trail{"action starts", "a", "reread 8", "site changed flushed", "b flushed", "c flushed"}));
    EXPECT_FALSE(action.Waiting());
    EXPECT_FALSE(reread.Waiting());
    action.Open();
    reread.Open();
    work.Run();
    EXPECT_EQ(trail.size(), 6u);
    EXPECT_FALSE(work.Busy());
}

TEST_F(SchedulerTest, StopCanKeepTheQueuedJobsForANewSession) {
    Gate running;
    work.Enqueue(Job(trail, "running", &running));
    work.Enqueue(Job(trail, "queued", nullptr));
    work.HoldJobs(true);
    work.Stop(true);
    EXPECT_FALSE(running.Waiting());
    EXPECT_EQ(work.QueuedJobs(), 1u);
    work.EnqueueFront(Job(trail, "rest", nullptr));
    work.HoldJobs(false);
    work.Run();
    EXPECT_EQ(trail, (Trail{"running starts", "rest starts", "rest ends", "queued starts", "queued ends"}));
}

TEST_F(SchedulerTest, StopFromInsideAStepEndsTheWorkOnceTheStepIsOver) {
    Gate gate;
    work.Enqueue(Job(trail, "a", &gate));
    work.Enqueue(Job(trail, "b", nullptr));
    work.Stop(false, /*insideWork=*/true);
    EXPECT_FALSE(work.Busy());
    work.Sweep();
    EXPECT_FALSE(gate.Waiting());
    gate.Open();
    EXPECT_EQ(trail, (Trail{"a starts"}));
}

TEST_F(SchedulerTest, AFailedTaskIsReportedAndTheNextOneRuns) {
    work.Enqueue(FailingJob());
    work.Enqueue(Job(trail, "next", nullptr));
    EXPECT_EQ(failures, (std::vector<std::string>{"boom"}));
    EXPECT_EQ(trail, (Trail{"next starts", "next ends"}));
}

}  // namespace
}  // namespace qv
