// The worker tick on a running loop (short periods): queue order, tick timing, sending and
// saving the configuration, save retries, reconnect back-off and shut-down.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "PluginObjectFixture.h"
#include "plugin/ConfigFile.h"

namespace qv {
namespace test {
namespace {

using std::chrono::milliseconds;

const char* const kDeviceOne = "<Device Number=\"1\" Enabled=\"1\"/>";

class Worker : public PluginTest {};

// Documents queued before the loop runs (the saved configuration that Open queues, the host's
// first documents) are taken up at once, in arrival order, not at the first tick.
TEST_F(Worker, DocumentsPostedBeforeRunAreAppliedInArrivalOrderAtOnce) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(600000);  // no tick comes by itself within the test
    Make(timing);
    Post(ConfigDoc("<Device Number=\"5\" ipAddress=\"a\"/>"));
    Post(ConfigDoc("<Device Number=\"5\" ipAddress=\"\"/>"));
    Post(ConfigDoc("<Device Number=\"5\" ipAddress=\"b\"/>"));
    EXPECT_EQ(plugin->QueuedCount(), 3u);
    Start();
    ASSERT_TRUE(WaitFor([&] { return factory.journal->Count("create 5") == 2; }));
    std::vector<std::string> lines = factory.journal->Lines();
    std::vector<std::string> expected = {"create 5", "apply 5", "stop 5", "create 5", "apply 5"};
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
    ASSERT_TRUE(WaitFor([&] { return !ConfigsSent().empty(); }));
    EXPECT_NE(ConfigsSent()[0].find("ipAddress=\"b\""), std::string::npos);
}

TEST_F(Worker, EmptyOrNullTextQueuesNothing) {
    Make();
    plugin->PostConfig("", 0);
    plugin->PostConfig(nullptr, 10);
    plugin->PostActions("<x/>", 0);
    EXPECT_EQ(plugin->QueuedCount(), 0u);
    EXPECT_TRUE(Host().Logs().empty());
}

TEST_F(Worker, WakeRunsTheTickAtOnce) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(60000);
    Make(timing);
    Start();
    Post(ConfigDoc("<Device Number=\"1\"/>"));
    EXPECT_TRUE(WaitFor([&] { return factory.journal->Count("create 1") == 1; }, milliseconds(10000)));
}

TEST_F(Worker, StatusDocumentMakesTheNextTickComeAfterTheShortPeriod) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(60000);
    timing.actionTick = milliseconds(200);
    Make(timing);
    Start();
    Post(ConfigDoc(kDeviceOne));
    // Tick: creates device 1; it connects (state 3).
    ASSERT_TRUE(WaitFor([&] { return factory.journal->Count("connect 1") == 1; }));
    uint64_t ticks = plugin->TickCount();
    PostAction("<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"1\"/></AccessDevices></Orlin>");
    // The woken tick hands over the actions and polls; the next poll follows after the
    // short period, not at once (the Wake inside the tick changes nothing) and not after the
    // long one.
    ASSERT_TRUE(WaitFor([&] { return factory.journal->Count("poll 1") == 2; }, milliseconds(10000)));
    std::vector<std::chrono::steady_clock::time_point> polls = factory.journal->Times("poll 1");
    EXPECT_GE(polls[1] - polls[0], timing.actionTick);
    EXPECT_GE(plugin->TickCount(), ticks + 2);
    EXPECT_EQ(factory.journal->Count("actions 1 1"), 1);
}

TEST_F(Worker, TicksFollowTheLongPeriodWithoutStatusDocuments) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(100);
    Make(timing);
    Post(ConfigDoc(kDeviceOne));
    Start();
    ASSERT_TRUE(WaitFor([&] { return factory.journal->Count("poll 1") >= 3; }));
    std::vector<std::chrono::steady_clock::time_point> polls = factory.journal->Times("poll 1");
    for (size_t i = 1; i < polls.size(); ++i) EXPECT_GE(polls[i] - polls[i - 1], timing.tick);
}

TEST_F(Worker, DeviceTurnFollowsItsState) {
    factory.connectResults = {2};  // stays connecting
    Make();
    Post(ConfigDoc("<Device Number=\"1\" Enabled=\"1\"/><Device Number=\"2\" Enabled=\"0\"/>"));
    Start();
    ASSERT_TRUE(WaitTicks(4));
    EXPECT_EQ(factory.journal->Count("connect 1"), 1);  // state 2 afterwards: left alone
    EXPECT_EQ(factory.journal->Count("poll 1"), 0);
    EXPECT_EQ(factory.journal->Count("connect 2"), 0);  // disabled: skipped
    EXPECT_GT(factory.made->at(1)->pumps.load(), 0);
    EXPECT_GT(factory.made->at(2)->pumps.load(), 0);
}

// ---- configuration back to the host and to the file ----

class ConfigRoundTrip : public Worker {
protected:
    std::string SavedText() {
        tinyxml2::XMLDocument doc;
        if (doc.LoadFile("zudodivo.xml") != tinyxml2::XML_SUCCESS) return "";
        return PrintCompact(doc);
    }
};

TEST_F(ConfigRoundTrip, SentAndSavedExactlyWhenSomethingChanged) {
    Make();
    Start();
    Post(ConfigDoc("<Device Number=\"1\" ipAddress=\"a\" password=\"pw\"/>"));
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 1; }));
    const std::string sent = ConfigsSent()[0];
    EXPECT_EQ(sent,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Orlin Delta=\"0\"><AccessDevices "
              "ID=\"4849664\" Description=\"Velmar\" RequireSecondLogin=\"1\" RequireAccessCode=\"0\" "
              "ReadonlyLabels=\"0\" SupportsEventMeta=\"1\" SupportsHealthEvent=\"0\"><Device "
              "Number=\"1\" Enabled=\"0\" ipAddress=\"a\" password=\"pw\"/></AccessDevices></Orlin>");
    ASSERT_TRUE(WaitFor([&] { return SavedText() == sent; }));

    // Nothing changed: neither sent nor saved.
    Post(ConfigDoc("<Device Number=\"1\" ipAddress=\"a\"/>"));
    ASSERT_TRUE(WaitTicks(3));
    EXPECT_EQ(ConfigsSent().size(), 1u);

    Post(ConfigDoc("<Device Number=\"1\" ipAddress=\"c\"/>"));
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 2; }));
    EXPECT_TRUE(WaitFor([&] { return SavedText().find("ipAddress=\"c\"") != std::string::npos; }));
    ASSERT_TRUE(WaitTicks(3));
    EXPECT_EQ(ConfigsSent().size(), 2u);
}

TEST_F(ConfigRoundTrip, ConfigurationFromTheFileIsSentAndSavedAgainAtTheFirstTick) {
    {
        tinyxml2::XMLDocument doc;
        doc.Parse(ConfigDoc("<Device Number=\"3\" ipAddress=\"z\"/>").c_str());
        ASSERT_EQ(SafeSaveFile(doc, "zudodivo.xml.bak"), 0);  // only the backup is there
    }
    Make();
    plugin->LoadConfigFile();
    EXPECT_EQ(plugin->QueuedCount(), 1u);
    Start();
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 1; }));
    EXPECT_NE(ConfigsSent()[0].find("Number=\"3\""), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return SavedText() == ConfigsSent()[0]; }));
    // The new text shows before the save has synced the directory and removed the backup:
    // the tick that saved has ended once the next one has.
    ASSERT_TRUE(WaitTicks(1));
    struct stat st;
    EXPECT_NE(stat("zudodivo.xml.bak", &st), 0);
}

TEST_F(ConfigRoundTrip, MissingFileLeavesDefaults) {
    Make();
    plugin->LoadConfigFile();
    EXPECT_EQ(plugin->QueuedCount(), 0u);
    std::vector<std::string> warnings = Level50();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "using default config in zudodivo.xml : 3");
}

TEST_F(ConfigRoundTrip, NotificationsBetweenTicksLeadToOneSave) {
    Make();
    Post(ConfigDoc(kDeviceOne));
    Start();
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return factory.journal->Count("poll 1") >= 1; }));
    // The next poll notifies three times on the service thread, as a device does.
    factory.made->at(1)->notifyOnNextPoll = 3;
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 2; }));
    ASSERT_TRUE(WaitTicks(3));
    EXPECT_EQ(ConfigsSent().size(), 2u);
}

// A file system that fails the first creates of the pending file, like a briefly full disk.
class FlakyDisk : public CPosixFileOps {
public:
    explicit FlakyDisk(int failures) : m_failures(failures) {}
    int Open(const char* path, int flags, mode_t mode) override {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++opens;
        if (m_failures > 0) {
            --m_failures;
            errno = ENOSPC;
            return -1;
        }
        return CPosixFileOps::Open(path, flags, mode);
    }
    int Opens() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return opens;
    }

private:
    std::mutex m_mutex;
    int m_failures;
    int opens = 0;
};

TEST_F(ConfigRoundTrip, FailedSaveIsRetriedOnLaterTicksWithoutResending) {
    FlakyDisk disk(2);
    Make();
    plugin->SetFileOps(&disk);
    Start();
    Post(ConfigDoc("<Device Number=\"1\" ipAddress=\"a\"/>"));
    ASSERT_TRUE(WaitFor([&] { return !SavedText().empty(); }));
    EXPECT_EQ(disk.Opens(), 3);
    EXPECT_EQ(ConfigsSent().size(), 1u);
    EXPECT_EQ(SavedText(), ConfigsSent()[0]);
    std::vector<std::string> errors = Host().LogsAtLevel(75);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error saving config file zudodivo.xml : 4");
    ASSERT_TRUE(WaitTicks(3));
    EXPECT_EQ(disk.Opens(), 3);  // saved: no more attempts
    ASSERT_TRUE(Stop());
    plugin->SetFileOps(nullptr);
}

// ---- reconnect back-off ----

class Backoff : public Worker {
protected:
    Backoff() { factory.connectResults = {-3}; }  // every connect fails unless a test says otherwise

    // Makes the plug-in with the timing, watches its back-off, queues the configuration
    // (device 1 enabled by default) and runs the loop.
    void StartWithDevice(const SPluginTiming& timing, const std::string& config = ConfigDoc(kDeviceOne)) {
        Make(timing);
        Watch();
        Post(config);
        Start();
    }
    void Watch() {
        plugin->SetBackoffObserver([this](int number, int seconds) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_armed.push_back(seconds);
        });
    }
    std::vector<int> Armed() {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_armed;
    }
    size_t ArmedCount() { return Armed().size(); }

private:
    std::mutex m_mutex;
    std::vector<int> m_armed;
};

TEST_F(Backoff, DoublesUpToSecondsPerConnectWhileTheDeviceKeepsFailing) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(30);
    timing.backoffUnit = milliseconds(5);
    StartWithDevice(timing, "<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/></Server></Servers>"
                            "<AccessDevices ID=\"4849664\"><Device Number=\"1\" Enabled=\"1\"/></AccessDevices></Orlin>");
    ASSERT_TRUE(WaitFor([&] { return ArmedCount() >= 6; }));
    std::vector<int> armed = Armed();
    EXPECT_EQ(std::vector<int>(armed.begin(), armed.begin() + 6),
              (std::vector<int>{1, 2, 4, 5, 5, 5}));
    EXPECT_EQ(factory.journal->Count("stop 1"), 1);  // stopped once, when the back-off began
    // Every expiry after the first arming asked the device to connect.
    EXPECT_GE(factory.journal->Count("connect 1"), 6);
}

TEST_F(Backoff, DefaultCapKeepsDoubling) {
    SPluginTiming timing = Fast();
    timing.backoffUnit = milliseconds(1);
    StartWithDevice(timing);
    ASSERT_TRUE(WaitFor([&] { return ArmedCount() >= 7; }));
    std::vector<int> armed = Armed();
    EXPECT_EQ(std::vector<int>(armed.begin(), armed.begin() + 7),
              (std::vector<int>{1, 2, 4, 8, 16, 32, 64}));
}

TEST_F(Backoff, EntryLeavesWhenTheDeviceConnects) {
    // Fails at first, then at the second back-off attempt succeeds.
    factory.connectResults = {-3, -3, -3, 3};
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(40);
    timing.backoffUnit = milliseconds(5);
    StartWithDevice(timing);
    ASSERT_TRUE(WaitFor([&] {
        std::vector<int> a = Armed();
        return !a.empty() && a.back() == 0;
    }));
    ASSERT_TRUE(WaitFor([&] { return factory.journal->Count("poll 1") >= 1; }));
    std::vector<int> armed = Armed();
    EXPECT_EQ(std::count(armed.begin(), armed.end(), 0), 1);
}

TEST_F(Backoff, DisabledDeviceLeavesAtTheNextSave) {
    SPluginTiming timing = Fast();
    timing.backoffUnit = milliseconds(60000);
    StartWithDevice(timing);
    ASSERT_TRUE(WaitFor([&] { return ArmedCount() == 1; }));
    Post(ConfigDoc("<Device Number=\"1\" Enabled=\"0\"/>"));
    ASSERT_TRUE(WaitFor([&] { return ArmedCount() == 2; }));
    EXPECT_EQ(Armed(), (std::vector<int>{1, 0}));
}

TEST_F(Backoff, DeviceDeletedAndMadeAgainIsNotReconnectedThroughTheOldOne) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(60000);
    timing.backoffUnit = milliseconds(60000);
    Make(timing);
    Watch();
    Start();
    Post(ConfigDoc(kDeviceOne));
    // Wakes drive the ticks: connect (-3), then the back-off starts.
    ASSERT_TRUE(WaitFor([&] { return factory.journal->Count("connect 1") == 1; }));
    Post(ConfigDoc(""));
    ASSERT_TRUE(WaitFor([&] { return ArmedCount() == 1; }));
    // One document deletes device 1 and makes a new device 1.
    Post(ConfigDoc("<Device Number=\"1\" Delete=\"1\"/><Device Number=\"1\" Enabled=\"1\"/>"));
    ASSERT_TRUE(WaitFor([&] { return ArmedCount() == 2; }));
    EXPECT_EQ(Armed(), (std::vector<int>{1, 0}));
}

// ---- shut-down ----

TEST_F(Worker, CloseWhileATickIsDueEndsRunWithoutAnotherSave) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(1);
    timing.pump = milliseconds(1);
    Make(timing);
    Post(ConfigDoc("<Device Number=\"1\" Enabled=\"1\"/><Device Number=\"2\" Enabled=\"1\"/>"));
    Start();
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 1; }));
    factory.made->at(1)->notifyOnNextPoll = 1;  // dirty or not, close must win
    ASSERT_TRUE(Stop());
    EXPECT_EQ(factory.journal->Count("stop 1"), 1);
    EXPECT_EQ(factory.journal->Count("stop 2"), 1);
    size_t sent = ConfigsSent().size();
    for (const std::string& doc : ConfigsSent()) EXPECT_NE(doc.find("Number=\"2\""), std::string::npos);
    EXPECT_LE(sent, 2u);
    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile("zudodivo.xml"), tinyxml2::XML_SUCCESS);
    EXPECT_NE(PrintCompact(saved).find("Number=\"2\""), std::string::npos);
    EXPECT_FALSE(plugin->IsRunning());
    // A second Run returns at once.
    plugin->Run();
}

TEST_F(Worker, TickAlreadyDueWhenTheCloseHandlerRunsDoesNoWork) {
    // On the service thread: the device changes, Close is posted, and the handler outlasts the
    // tick period, so the tick's wait has expired (not been cancelled) when the close runs.
    std::atomic<bool> closeNow{false};
    std::weak_ptr<CZudodiVO> weak;
    factory.pumpHook = [&closeNow, &weak](FakeDevice& device) {
        if (!closeNow.exchange(false)) return;
        device.Notify();
        if (std::shared_ptr<CZudodiVO> p = weak.lock()) p->Shutdown();
        std::this_thread::sleep_for(milliseconds(30));
    };
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(5);
    timing.pump = milliseconds(1);
    Make(timing);
    weak = plugin;
    Start();
    Post(ConfigDoc(kDeviceOne));
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 1; }));
    closeNow = true;
    ASSERT_TRUE(WaitFor([&] { return !plugin->IsRunning(); }));
    // No save after the close: it would have written a configuration without devices.
    ASSERT_EQ(ConfigsSent().size(), 1u);
    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile("zudodivo.xml"), tinyxml2::XML_SUCCESS);
    EXPECT_NE(PrintCompact(saved).find("Number=\"1\""), std::string::npos);
}

TEST_F(Worker, CloseAfterAWokenTickIsQueuedDoesNoWork) {
    // The loop's queue is first in, first out. With a pump period of 0 the next pump pass is
    // due as soon as it is armed, so the order on the service thread is fixed:
    //   pump pass A posts a wake-up W; the loop collects pump pass B; W runs and cancels the
    //   tick's wait, which queues the tick behind B; B changes the device and posts the close.
    // The tick then runs before the close handler although Shutdown has already returned.
    std::atomic<int> step{0};
    std::atomic<uint64_t> ticksAtClose{0};
    std::weak_ptr<CZudodiVO> weak;
    factory.pumpHook = [&](FakeDevice& device) {
        std::shared_ptr<CZudodiVO> p = weak.lock();
        if (!p) return;
        int expected = 1;
        if (step.compare_exchange_strong(expected, 2)) {
            p->Wake();
        } else if ((expected = 2, step.compare_exchange_strong(expected, 3))) {
            device.Notify();
            ticksAtClose = p->TickCount();
            p->Shutdown();
        }
    };
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(60000);
    timing.pump = milliseconds(0);
    Make(timing);
    weak = plugin;
    Start();
    Post(ConfigDoc(kDeviceOne));
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 1; }));
    step = 1;
    ASSERT_TRUE(WaitFor([&] { return !plugin->IsRunning(); }));
    EXPECT_EQ(step.load(), 3);
    // The woken tick had not run when the close was posted ...
    EXPECT_EQ(ticksAtClose.load(), 1u);
    // ... and when it ran, after Shutdown, it neither sent nor saved anything.
    EXPECT_EQ(ConfigsSent().size(), 1u);
    EXPECT_EQ(factory.journal->Count("stop 1"), 1);
}

// A configuration handed over right before Close is applied and saved before Run ends; an
// action document is not carried out any more. Both arrive, and Close is called, within one
// pump pass: the woken tick, queued ahead of the close handler, does no work after Close.
TEST_F(Worker, ConfigurationHandedOverBeforeCloseIsAppliedAndSaved) {
    std::atomic<bool> closeNow{false};
    std::weak_ptr<CZudodiVO> weak;
    factory.pumpHook = [&](FakeDevice&) {
        std::shared_ptr<CZudodiVO> p = weak.lock();
        if (!p || !closeNow.exchange(false)) return;
        const std::string config = ConfigDoc("<Device Number=\"4\" ipAddress=\"late\"/>");
        const std::string actions = "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"1\"/></AccessDevices></Orlin>";
        p->PostConfig(config.data(), config.size());
        p->PostActions(actions.data(), actions.size());
        p->Shutdown();
    };
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(60000);
    Make(timing);
    weak = plugin;
    Start();
    Post(ConfigDoc("<Device Number=\"1\" Enabled=\"1\"/>"));
    ASSERT_TRUE(WaitFor([&] { return ConfigsSent().size() == 1; }));
    closeNow = true;
    ASSERT_TRUE(WaitFor([&] { return !plugin->IsRunning(); }));
    tinyxml2::XMLDocument saved;
    ASSERT_EQ(saved.LoadFile("zudodivo.xml"), tinyxml2::XML_SUCCESS);
    EXPECT_NE(PrintCompact(saved).find("ipAddress=\"late\""), std::string::npos);
    EXPECT_NE(PrintCompact(saved).find("Number=\"1\""), std::string::npos);
    EXPECT_EQ(ConfigsSent().size(), 2u);
    EXPECT_EQ(Host().CountLogs(50, "status document dropped: the plug-in is closing"), 1u);
    for (const char* what : {"actions 1 1", "actions 1 2"}) EXPECT_EQ(factory.journal->Count(what), 0) << what;
    EXPECT_EQ(factory.journal->Count("apply 4"), 1);
}

TEST_F(Worker, ShutdownBeforeRunEndsTheLoopAtOnce) {
    SPluginTiming timing = Fast();
    timing.tick = milliseconds(60000);
    Make(timing);
    plugin->Shutdown();
    auto started = std::chrono::steady_clock::now();
    plugin->Run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(30000));
    EXPECT_FALSE(plugin->IsRunning());
}

}  // namespace
}  // namespace test
}  // namespace qv
