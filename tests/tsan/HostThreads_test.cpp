// Host-side operations from several threads while the plug-in's loop is busy: configuration
// and action documents posted, the configuration file loaded, the trace level changed, Wake,
// and Close from yet another thread. Meant for the ThreadSanitizer build (x86_64, see
// scripts/reliability.sh); in the ordinary build it still checks that every posted document
// is handled or dropped without a hang. Thread: the test's, plus the loop and host threads.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device/CVLDevice.h"
#include "plugin/CZudodiVO.h"
#include "support/CapturingHost.h"
#include "support/NullHost.h"
#include "support/RecordingHttp.h"
#include "support/ServiceReplyText.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

std::string Config(int number) {
    return "<Orlin Delta=\"1\"><AccessDevices ID=\"4849664\"><Device Number=\"" + std::to_string(number) +
           "\" Enabled=\"1\" Name=\"S\" ipAddress=\"127.0.0.1\" Port=\"1\" username=\"u\" password=\"p\"/>"
           "</AccessDevices></Orlin>";
}

std::string Action(int number) {
    return "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"" + std::to_string(number) +
           "\"><Operator ID=\"o\" Username=\"a\" Password=\"b\"/><Input ID=\"1\" Action=\"4\"/></Device>"
           "</AccessDevices></Orlin>";
}

// A transport answering every request at once, so the devices keep the loop busy.
std::shared_ptr<IHttp> BusyServer() {
    auto http = std::make_shared<test::RecordingHttp>();
    http->Reply("TessaroService/ismac", test::Rows({{{"CONNECTIONNAME", "S"}}}));
    http->Reply("TessaroService/Login", test::LoginOk("K", "1"));
    http->SetDefault(test::Rows({}));
    return http;
}

class HostThreads : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_workDir.Enter("zudodivo-tsan"));
    }
    void TearDown() override { m_workDir.Leave(); }
    test::TempWorkDir m_workDir;
};

TEST_F(HostThreads, PostsFromManyThreadsThenCloseWhileBusy) {
    test::ScopedHost host;
    SPluginTiming timing;
    timing.tick = 5ms;
    timing.actionTick = 2ms;
    timing.pump = 1ms;
    timing.backoffUnit = 5ms;
    DeviceFactory factory = [](int number, const std::shared_ptr<IEventObserver>& observer) {
        return std::static_pointer_cast<CDevice>(
            CVLDevice::Create(number, observer, [](const std::string&, const std::string&) { return BusyServer(); }));
    };
    auto plugin = std::make_shared<CZudodiVO>(test::DropMessage, timing, factory);
    plugin->GlobalInit();
    std::thread loop([&] { plugin->Run(); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!plugin->IsRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(plugin->IsRunning());

    std::atomic<bool> stop{false};
    std::atomic<int> posted{0};
    std::vector<std::thread> hosts;
    for (int t = 0; t < 4; ++t) {
        hosts.emplace_back([&, t] {
            for (int i = 0; !stop.load() && i < 400; ++i) {
                const int number = 1 + (t + i) % 3;
                std::string config = Config(number), action = Action(number);
                if (i % 2 == 0) plugin->PostConfig(config.data(), config.size());
                else plugin->PostActions(action.data(), action.size());
                if (i % 50 == 0) plugin->LoadConfigFile();
                if (i % 7 == 0) plugin->SetTraceLevel(i % 14 == 0 ? 25 : 101);
                plugin->Wake();
                (void)plugin->TickCount();
                (void)plugin->IsRunning();
                ++posted;
            }
        });
    }
    // let the loop work through documents and device traffic, then close while posts go on
    const uint64_t ticksBefore = plugin->TickCount();
    while (plugin->TickCount() < ticksBefore + 20 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(plugin->TickCount(), ticksBefore + 20) << "the loop did not tick while documents arrived";
    std::thread closer([&] { plugin->Shutdown(); });
    closer.join();
    loop.join();  // Run returns after Close
    stop = true;
    for (std::thread& h : hosts) h.join();
    EXPECT_GT(posted.load(), 0);
    plugin->GlobalCleanup();
}

}  // namespace
}  // namespace qv
