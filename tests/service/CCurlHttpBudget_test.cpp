// How much of the replies the libcurl client holds: the limit of each request, the budget
// that every client's replies in flight share (never passed, even with many servers
// streaming at once), the part of it kept for small replies, and the budget given back when
// a request completes, is cancelled or its client destroyed.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <curl/curl.h>

#include "service/CCurlHttp.h"
#include "service/CReplyBudget.h"
#include "service/HttpAwait.h"
#include "service/ReplyLimits.h"
#include "support/TaskRun.h"
#include "tests/service/CurlKit.h"
#include "tests/service/LoopbackServer.h"

namespace qv {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using test::SDelivery;

// Drives CReplyBudget first alone, then through CCurlHttp clients that download from loopback
// servers. The fixture makes clients that are handed one shared budget, and PumpAll polls them in
// turn on the test's own thread, so a test can compare the budget between rounds with what the
// clients say they hold. Replies that a server streams endlessly or holds back keep buffers
// occupied long enough to measure. Budgets are made per test with round sizes, but for the last
// test, which uses the one belonging to the process.
TEST(ReplyBudget, LargeBuffersLeaveTheReservedPartToSmallOnes) {
    // The arguments are the total, the part reserved for small buffers and the largest size that
    // counts as small. Large buffers therefore stop at 1000 - 200 = 800.
    CReplyBudget budget(1000, 200, 50);
    struct SStep {
        size_t bytes;
        // Decides whether the request counts as small, independently of bytes: the row taking 150
        // with a capacity of 50 is a small one and may go from 850 to 1000.
        size_t capacityAfter;
        bool taken;
        size_t inUse;
    } steps[] = {
        {700, 700, true, 700},   // a large buffer
        {101, 800, false, 700},  // a large one may not reach into the last 200
        {100, 100, true, 800},   // up to them exactly
        {50, 50, true, 850},     // small buffers may use them
        {150, 50, true, 1000},   // up to the whole budget
        {1, 1, false, 1000},     // but not past it
        {2000, 10, false, 1000},
    };
    // The rows build on one another: each starts from the inUse the row before left, so their
    // order matters. A refused Take must leave the count as it was, as in the second row, where
    // 700 + 101 would be one past 800.
    for (const SStep& step : steps) {
        EXPECT_EQ(step.taken, budget.Take(step.bytes, step.capacityAfter)) << step.bytes << " for " << step.capacityAfter;
        EXPECT_EQ(step.inUse, budget.InUse()) << step.bytes;
    }
    budget.Give(850);
    EXPECT_EQ(150u, budget.InUse());
    EXPECT_EQ(1000u, budget.Peak());
    // Resetting brings the peak down to what is in use now, 150, not to zero.
    budget.ResetPeak();
    EXPECT_EQ(150u, budget.Peak());
    // 150 + 650 is exactly the 800 open to large buffers, so the bytes given back can be taken
    // again in full.
    EXPECT_TRUE(budget.Take(650, 650));
}

class ReplyBudgetTest : public test::WithCurl<::testing::Test> {
protected:
    // The budget and the server are parameters so that one test can set several clients, on
    // different servers, against the same budget.
    std::shared_ptr<CCurlHttp> Client(const std::shared_ptr<CReplyBudget>& budget, test::LoopbackServer& at,
                                      size_t maxBodyBytes = kDefaultReplyBytes) {
        SHttpOptions options;
        options.connectTimeoutMs = 2000;
        options.totalTimeoutMs = 20000;
        options.pollWaitMs = 10;
        options.maxBodyBytes = maxBodyBytes;
        options.budget = budget;
        return std::make_shared<CCurlHttp>("127.0.0.1", at.Port(), options);
    }
    // Pumps every client once a round until done holds (false at the deadline).
    static bool PumpAll(const std::vector<std::shared_ptr<CCurlHttp>>& clients, const std::function<bool()>& done,
                        const std::function<void()>& eachRound = std::function<void()>(),
                        milliseconds deadline = milliseconds(30000)) {
        steady_clock::time_point end = steady_clock::now() + deadline;
        while (!done()) {
            // The deadline is looked at between rounds only, so a callback that blocks is not
            // interrupted.
            if (steady_clock::now() > end) return false;
            // A lone client may wait for data inside Poll. With several the wait is 0, since
            // waiting on a quiet one would hold up the reading of the others.
            for (const std::shared_ptr<CCurlHttp>& client : clients) client->Poll(clients.size() == 1 ? 10 : 0);
            // Runs outside the loop over the clients and before done is asked again, so it may
            // send new requests that done then takes into account.
            if (eachRound) eachRound();
        }
        return true;
    }
    // As a member of the fixture it outlives the clients, which are locals of the test bodies.
    test::LoopbackServer server;
};

// One client runs the cases in turn, so a case also shows that the one before left nothing
// counted. The limit of a request replaces the client's default in both directions: 40000 is below
// the default of 50000, 400000 above it.
TEST_F(ReplyBudgetTest, EachRequestHasItsLimitAndHoldsWhatItsBufferReallyHolds) {
    struct SCase {
        const char* name;
        const char* path;
        size_t maxReplyBytes;  // 0: the client's default of 50,000
        int result;
        const char* detail;
        // The exact size when the transfer succeeds, an upper bound when it is refused. An
        // announced length over the limit is refused with 0 bytes kept, while a chunked reply may
        // have delivered up to the limit before it is known to be too long.
        size_t bodySize;
    } cases[] = {
        {"announced, at the limit", "big/40000", 40000, CURLE_OK, "", 40000},
        {"announced, over the limit: refused unread", "big/40001", 40000, CURLE_WRITE_ERROR,
         "reply larger than 40000 bytes", 0},
        {"unannounced, at the limit", "chunked/40000", 40000, CURLE_OK, "", 40000},
        {"unannounced, over the limit", "chunked/40001", 40000, CURLE_WRITE_ERROR, "reply larger than 40000 bytes",
         40000},
        {"the client's default", "chunked/50000", 0, CURLE_OK, "", 50000},
        {"over the client's default", "big/50001", 0, CURLE_WRITE_ERROR, "reply larger than 50000 bytes", 0},
        {"a limit above the client's default", "big/300000", 400000, CURLE_OK, "", 300000},
        {"a large unannounced reply", "chunked/300000", 400000, CURLE_OK, "", 300000},
    };
    auto budget = std::make_shared<CReplyBudget>(16 * kMiB, kMiB, 64 * kKiB);
    auto http = Client(budget, server, 50000);
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The budget is shared by the cases, so without this the peak of a larger earlier case
        // would be measured again here.
        budget->ResetPeak();
        std::vector<SDelivery> got;
        size_t inUse = 0, capacity = 0;
        ASSERT_TRUE(http->Send(GetRequest(c.path, c.maxReplyBytes), [&](const std::string& body, const std::string&, int result) {
            got.push_back(SDelivery{body, "", result, http->GetLastErrorDetail(), http->GetLastHttpStatus()});
            // Has to be read inside the handler, while the reply's buffer still exists and is
            // counted; once the pumping ends the budget is back at 0.
            inUse = budget->InUse();
            // Taken from the client's own string, because the copy stored in got has a capacity of
            // its own.
            capacity = body.capacity();
        }));
        ASSERT_TRUE(test::PumpUntil(*http, [&] { return !got.empty(); }));
        EXPECT_EQ(c.result, got[0].result);
        EXPECT_EQ(c.detail, got[0].detail);
        if (c.result == CURLE_OK) {
            EXPECT_EQ(c.bodySize, got[0].body.size());
            EXPECT_EQ(std::string(c.bodySize, 'x'), got[0].body);
        } else {
            EXPECT_LE(got[0].body.size(), c.bodySize);
        }
        // What the budget counts is the buffer with its terminating nul, nothing more; a reply
        // whose length was announced gets a buffer of that length.
        if (capacity > 15) {
            // For big/40000 the capacity is 40000 and the budget counts 40001.
            EXPECT_EQ(capacity + 1, inUse);
        } else {
            // A capacity of at most 15 is libstdc++'s storage inside the string object itself, so
            // there is no heap buffer to count.
            EXPECT_EQ(0u, inUse);
        }
        // Chunked replies are left out: their length is not known beforehand, so the buffer grows
        // in steps and may end up larger than the body.
        if (c.result == CURLE_OK && std::string(c.path).compare(0, 4, "big/") == 0) {
            EXPECT_EQ(c.bodySize, capacity);
        }
        // While a buffer grows, the old one and one at most twice its size are both counted.
        EXPECT_LE(budget->Peak(), 3 * c.bodySize + 8192);
        EXPECT_EQ(0u, budget->InUse());
        EXPECT_EQ(0u, http->ReplyBytesHeld());
    }
}

TEST_F(ReplyBudgetTest, ManyServersStreamingAtOnceNeverPassTheBudgetAndSmallRepliesStillArrive) {
    // 4194304 bytes, the figure expected in the refusal text below. With 1 MiB reserved, the
    // streams can take at most 3 MiB of it.
    const size_t kTotal = 4 * kMiB;
    auto budget = std::make_shared<CReplyBudget>(kTotal, kMiB, 64 * kKiB);
    test::LoopbackServer healthyServer;
    std::vector<std::shared_ptr<CCurlHttp>> clients;
    std::vector<SDelivery> endless;
    const size_t kStreams = 12;
    for (size_t i = 0; i < kStreams; ++i) {
        clients.push_back(Client(budget, server));
        // The limit of 64 MiB is sixteen times the budget, so a stream runs into the budget long
        // before its own limit.
        ASSERT_TRUE(clients.back()->Send(GetRequest("endless", 64 * kMiB), test::Into(endless, clients.back().get())));
    }
    // A healthy site beside them polls all along: each reply is asked for again once it is in.
    std::shared_ptr<CCurlHttp> healthy = Client(budget, healthyServer);
    // PumpAll polls only what is in this list, so the healthy client has to be in it for its
    // replies to arrive.
    clients.push_back(healthy);
    std::vector<SDelivery> polls;
    size_t asked = 0;
    auto ask = [&] {
        // Counted before the path is built, so the first request is poll/1 and polls[i] answers
        // poll/(i + 1).
        ++asked;
        ASSERT_TRUE(healthy->Send(GetRequest("poll/" + std::to_string(asked), kEventsReplyBytes),
                                  test::Into(polls, healthy.get())));
    };
    ask();
    size_t over = 0;
    ASSERT_TRUE(PumpAll(
        clients, [&] { return endless.size() == kStreams && polls.size() == asked; },
        [&] {
            // This sees the budget between rounds only; the peak checked afterwards also covers
            // what happened within a round.
            if (budget->InUse() > kTotal) ++over;
            // Asks again only while a stream is still running, otherwise there would be a new poll
            // to wait for after each reply and the pumping would not end.
            if (polls.size() == asked && endless.size() < kStreams) ask();
        }));
    EXPECT_EQ(0u, over);
    EXPECT_LE(budget->Peak(), kTotal);
    // Guards the test itself: had the streams stayed small, the checks above would hold without
    // any contention.
    EXPECT_GT(budget->Peak(), kTotal / 2) << "the streams never filled the budget";
    for (const SDelivery& d : endless) {
        EXPECT_EQ(CURLE_WRITE_ERROR, d.result);
        // The text names the whole budget, although a large buffer is already refused at the 3 MiB
        // open to it.
        EXPECT_EQ("replies under way would pass their budget of 4194304 bytes", d.detail);
    }
    ASSERT_FALSE(polls.empty());
    for (size_t i = 0; i < polls.size(); ++i) {
        EXPECT_EQ(CURLE_OK, polls[i].result) << polls[i].detail;
        EXPECT_EQ("reply to /poll/" + std::to_string(i + 1), polls[i].body);
    }
    EXPECT_EQ(0u, budget->InUse());
}

TEST_F(ReplyBudgetTest, SmallReplyArrivesWhileLargeOnesHoldTheRest) {
    const size_t kTotal = 4 * kMiB;
    auto budget = std::make_shared<CReplyBudget>(kTotal, kMiB, 64 * kKiB);
    test::LoopbackServer healthyServer;
    std::vector<std::shared_ptr<CCurlHttp>> clients;
    std::vector<SDelivery> refused;
    // Eight replies of 700000 bytes make 5600000, more than the 4194304 of the budget, so some
    // must be refused whatever the order of arrival.
    for (int i = 0; i < 8; ++i) {
        clients.push_back(Client(budget, server));
        ASSERT_TRUE(clients.back()->Send(GetRequest("hold/700000"), test::Into(refused, clients.back().get())));
    }
    // Each holds its whole reply, held back by the server, or has been refused.
    auto settled = [&] {
        size_t held = 0;
        for (const std::shared_ptr<CCurlHttp>& client : clients)
            if (client->ReplyBytesHeld() > 700000) ++held;
        // A refused client holds nothing and so is not in held; the two numbers add up to 8 once
        // every client has come to one end or the other.
        return held + refused.size() == clients.size();
    };
    ASSERT_TRUE(PumpAll(clients, settled));
    ASSERT_FALSE(refused.empty()) << "the large replies should not all fit";
    for (const SDelivery& d : refused) EXPECT_EQ("replies under way would pass their budget of 4194304 bytes", d.detail);
    // Two buffers of about 1 MiB hold their replies; a third does not fit the 3 MiB open to
    // large ones.
    EXPECT_GT(budget->InUse(), 2u * 700000) << "the large replies hold what they may";

    // Created only after the large replies have settled, so its request cannot slip in before the
    // budget is under pressure.
    std::shared_ptr<CCurlHttp> healthy = Client(budget, healthyServer);
    // Only the healthy client is pumped here. The others are left alone with their buffers, so the
    // reply has to fit beside them.
    SDelivery poll = test::SendAndPump(*healthy, GetRequest("events", kEventsReplyBytes));
    EXPECT_EQ(CURLE_OK, poll.result) << poll.detail;
    EXPECT_EQ("reply to /events", poll.body);
    EXPECT_LE(budget->Peak(), kTotal);
}

TEST_F(ReplyBudgetTest, BudgetIsGivenBackOnCancelDestructionAndCompletion) {
    auto budget = std::make_shared<CReplyBudget>(16 * kMiB, kMiB, 64 * kKiB);
    std::vector<std::shared_ptr<CCurlHttp>> clients;
    std::vector<SDelivery> got;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(Client(budget, server));
        ASSERT_TRUE(clients.back()->Send(GetRequest("hold/300000"), test::Into(got, clients.back().get())));
    }
    auto holding = [&] {
        for (const std::shared_ptr<CCurlHttp>& client : clients)
            if (client->ReplyBytesHeld() <= 300000) return false;
        return true;
    };
    ASSERT_TRUE(PumpAll(clients, holding));
    auto sum = [&] {
        size_t held = 0;
        // The null check is for the client that is destroyed further down; sum is used again after
        // that.
        for (const std::shared_ptr<CCurlHttp>& client : clients) held += client ? client->ReplyBytesHeld() : 0;
        return held;
    };
    EXPECT_EQ(sum(), budget->InUse());

    clients[0]->CancelAll();
    EXPECT_EQ(0u, clients[0]->ReplyBytesHeld());
    EXPECT_EQ(sum(), budget->InUse());
    clients[1]->CancelForStop();
    EXPECT_EQ(0u, clients[1]->ReplyBytesHeld());
    EXPECT_EQ(sum(), budget->InUse());
    // Read before the reset, since the client cannot be asked afterwards; the check below that it
    // was above 0 shows there was something to give back.
    const size_t third = clients[2]->ReplyBytesHeld();
    clients[2].reset();
    EXPECT_EQ(sum(), budget->InUse());
    EXPECT_GT(budget->InUse(), 0u);
    EXPECT_GT(third, 0u);

    server.Release();  // the last one completes
    // PumpAll dereferences every entry and clients[2] is null by now, so the remaining client goes
    // into a list of its own.
    std::vector<std::shared_ptr<CCurlHttp>> last{clients[3]};
    ASSERT_TRUE(PumpAll(last, [&] { return !got.empty(); }));
    // One delivery in all: the two cancelled requests and the one destroyed with its client never
    // ran their handlers.
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(CURLE_OK, got[0].result);
    EXPECT_EQ(300000u, got[0].body.size());
    EXPECT_EQ(0u, budget->InUse());
}

TEST_F(ReplyBudgetTest, ClientsWithoutABudgetOfTheirOwnShareThatOfTheProcess) {
    const std::shared_ptr<CReplyBudget>& process = CReplyBudget::Process();
    EXPECT_EQ(kReplyBudgetBytes, process->Total());
    EXPECT_EQ(kReplyBudgetReservedBytes, process->Reserved());
    EXPECT_EQ(kSmallReplyBytes, process->SmallReplyBytes());
    test::LoopbackServer other;
    // Built without options, hence without a budget, which is what makes the client fall back on
    // the shared one.
    auto first = std::make_shared<CCurlHttp>("127.0.0.1", server.Port());
    auto second = std::make_shared<CCurlHttp>("127.0.0.1", other.Port());
    EXPECT_EQ(process.get(), &first->Budget());
    EXPECT_EQ(process.get(), &second->Budget());
    std::vector<SDelivery> got;
    ASSERT_TRUE(first->Send(GetRequest("hold/100000"), test::Into(got)));
    ASSERT_TRUE(second->Send(GetRequest("hold/200000"), test::Into(got)));
    std::vector<std::shared_ptr<CCurlHttp>> both{first, second};
    ASSERT_TRUE(PumpAll(both, [&] { return first->ReplyBytesHeld() > 100000 && second->ReplyBytesHeld() > 200000; }));
    // Exact equality needs these two to be the only clients in the process holding reply bytes.
    EXPECT_EQ(first->ReplyBytesHeld() + second->ReplyBytesHeld(), process->InUse());
    first->CancelAll();
    second->CancelAll();
    // This budget outlives the test, so bytes left in it would be counted against later tests in
    // the same process.
    EXPECT_EQ(0u, process->InUse());
    EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace qv
