// The host callback's recorder fed with callback records built here: what it keeps (bounded),
// and how callers wait for texts and messages without a history.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness's recorder: the i386 tree only

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CMessageRecorder.h"

namespace qv {
namespace e2e {
namespace {

using namespace std::chrono_literals;
using harness::CMessageRecorder;
using harness::SRecordedMessage;
namespace record = harness::record;

// Hands one log line to the installed recorder as the plug-in does (32-bit text pointer).
void Send(const std::string& text) {
    uint8_t message[record::kMessageSize] = {};
    uint8_t reply[record::kReplySize] = {};
    const uint32_t pointer = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text.c_str()));
    const uint32_t type = record::kTypeLog, category = record::kCategoryLog, length = text.size();
    std::memcpy(message + record::kMsgText, &pointer, sizeof pointer);
    std::memcpy(message + record::kMsgType, &type, sizeof type);
    std::memcpy(message + record::kMsgCategory, &category, sizeof category);
    std::memcpy(message + record::kMsgLength, &length, sizeof length);
    CMessageRecorder::HostCallback(message, reply);
}

std::vector<std::string> Texts(const std::vector<SRecordedMessage>& messages) {
    std::vector<std::string> out;
    for (const SRecordedMessage& m : messages) out.push_back(m.text);
    return out;
}

TEST(MessageRecorder, KeepsNoMessageUnlessAskedButCountsAndHandsOutEach) {
    CMessageRecorder recorder;
    recorder.Install();
    std::vector<std::string> heard;
    recorder.SetListener([&](const SRecordedMessage& m) { heard.push_back(m.text); });
    for (int i = 0; i < 1000; ++i) Send("line " + std::to_string(i));
    recorder.SetListener(nullptr);
    EXPECT_EQ(1000u, recorder.Count());
    EXPECT_EQ(1000u, recorder.Dropped());
    EXPECT_TRUE(recorder.Messages().empty());
    ASSERT_EQ(1000u, heard.size());
    EXPECT_EQ("line 999", heard.back());
}

TEST(MessageRecorder, KeepsTheLatestMessagesUpToItsBound) {
    struct Case {
        size_t keep;
        int sent;
    };
    for (const Case& c : {Case{8, 5}, Case{8, 8}, Case{8, 9}, Case{8, 100}, Case{100, 1000}}) {
        SCOPED_TRACE(std::to_string(c.keep) + " of " + std::to_string(c.sent));
        CMessageRecorder recorder(c.keep);
        recorder.Install();
        for (int i = 0; i < c.sent; ++i) Send(std::to_string(i));
        const std::vector<std::string> kept = Texts(recorder.Messages());
        // At least keep of the latest (all when fewer came), at most a quarter more, in order.
        ASSERT_GE(kept.size(), std::min<size_t>(c.keep, c.sent));
        ASSERT_LE(kept.size(), c.keep + c.keep / 4);
        for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(std::to_string(c.sent - kept.size() + i), kept[i]);
        EXPECT_EQ(static_cast<size_t>(c.sent), recorder.Count());
        EXPECT_EQ(c.sent - kept.size(), recorder.Dropped());
    }
}

TEST(MessageRecorder, AwaitedTextsAreMatchedAsTheyArriveWithoutAHistory) {
    CMessageRecorder recorder;
    recorder.Install();
    EXPECT_FALSE(recorder.AllAwaitedSeen()) << "nothing awaited is nothing seen";
    EXPECT_FALSE(recorder.WaitForAwaited(0ms));
    recorder.Await("Connected=\"3\"");
    recorder.Await("<Modules>");
    Send("a <Modules> document");
    EXPECT_FALSE(recorder.AllAwaitedSeen());
    Send("other");
    Send("<Device Connected=\"3\"/>");
    Send("later lines do not undo it");
    EXPECT_TRUE(recorder.AllAwaitedSeen());
    EXPECT_TRUE(recorder.WaitForAwaited(0ms));
    EXPECT_TRUE(recorder.Messages().empty());
}

TEST(MessageRecorder, AwaitAndWaitForTextLookAtTheKeptMessagesToo) {
    CMessageRecorder recorder(10);
    recorder.Install();
    Send("early marker");
    recorder.Await("early marker");
    EXPECT_TRUE(recorder.AllAwaitedSeen());
    EXPECT_TRUE(recorder.WaitForText("early", 0ms));

    CMessageRecorder blind;
    blind.Install();
    Send("early marker");
    EXPECT_FALSE(blind.WaitForText("early", 0ms)) << "a recorder that keeps nothing sees only what comes";
}

// The sender goes on until the waiter has returned, so the message also comes while it waits.
TEST(MessageRecorder, WaitsEndWhenTheMessageComesFromAnotherThread) {
    CMessageRecorder recorder;
    recorder.Install();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        while (!done) Send("the awaited text");
    });
    const bool seen = recorder.WaitForText("awaited", 10s);
    const bool more = recorder.WaitForMore(recorder.Count(), 10s);
    done = true;
    sender.join();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(more);
    EXPECT_FALSE(recorder.WaitForMore(recorder.Count(), 0ms));
}

// A condition may look at what the listener keeps: it is checked once the listener is done.
TEST(MessageRecorder, ConditionsSeeWhatTheListenerKept) {
    CMessageRecorder recorder;
    recorder.Install();
    std::mutex mutex;
    size_t ends = 0;
    recorder.SetListener([&](const SRecordedMessage& m) {
        std::lock_guard<std::mutex> guard(mutex);
        if (m.text == "end") ++ends;
    });
    std::atomic<bool> waiting{false};
    bool held = false;
    std::thread waiter([&] {
        waiting = true;
        held = recorder.WaitUntil([&] {
            std::lock_guard<std::mutex> guard(mutex);
            return ends > 0;
        }, 10s);
    });
    while (!waiting) std::this_thread::yield();
    Send("end");
    waiter.join();
    recorder.SetListener(nullptr);
    EXPECT_TRUE(held);
}

}  // namespace
}  // namespace e2e
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
