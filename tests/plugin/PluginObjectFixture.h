// Test fixture for the plug-in object: a temporary working directory of its own (the
// configuration file is written to the cwd), a recording host, a fake device factory and a
// loop thread with short timer periods.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "FakeDevice.h"
#include "plugin/CZudodiVO.h"
#include "support/CapturingHost.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace test {

// Polls cond until it holds or the deadline passes.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline std::string ConfigDoc(const std::string& devices, const std::string& rootAttrs = "Delta=\"0\"",
                             const std::string& accessAttrs = "ID=\"4849664\"") {
    return "<Orlin " + rootAttrs + "><AccessDevices " + accessAttrs + ">" + devices +
           "</AccessDevices></Orlin>";
}

class PluginTest : public ::testing::Test {
protected:
    static SPluginTiming Fast() {
        SPluginTiming timing;
        timing.tick = std::chrono::milliseconds(20);
        timing.actionTick = std::chrono::milliseconds(10);
        timing.pump = std::chrono::milliseconds(5);
        timing.backoffUnit = std::chrono::milliseconds(10);
        return timing;
    }

    void Make(SPluginTiming timing = Fast()) {
        std::shared_ptr<CapturingHost> host = m_host;
        plugin = std::make_shared<CZudodiVO>(
            [host](const SHostMessage& m) { return host->SendToHost(m); }, timing,
            factory.Make());
        SetHostLink(plugin);
    }

    void Start() {
        std::shared_ptr<CZudodiVO> p = plugin;
        m_run = std::async(std::launch::async, [p] { p->Run(); });
        ASSERT_TRUE(WaitFor([p] { return p->IsRunning(); }));
    }

    // Shuts the loop down and reports whether Run returned in time.
    bool Stop() {
        if (!m_run.valid()) return true;
        plugin->Shutdown();
        bool ended = m_run.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (ended) m_run.get();
        return ended;
    }

    void TearDown() override {
        EXPECT_TRUE(Stop());
        SetHostLink(nullptr);
        plugin.reset();
    }

    void Post(const std::string& text) { plugin->PostConfig(text.data(), text.size()); }
    void PostAction(const std::string& text) { plugin->PostActions(text.data(), text.size()); }

    bool WaitTicks(uint64_t more) {
        uint64_t target = plugin->TickCount() + more;
        return WaitFor([&] { return plugin->TickCount() >= target; });
    }

    CapturingHost& Host() { return *m_host; }
    std::vector<std::string> ConfigsSent() { return m_host->Documents(kCategoryConfig); }
    std::vector<std::string> Level50() { return m_host->LogsAtLevel(50); }

    ScopedWorkDir cwd{"zd_plugin"};
    FakeFactory factory;
    std::shared_ptr<CZudodiVO> plugin;

private:
    std::shared_ptr<CapturingHost> m_host = std::make_shared<CapturingHost>();
    std::future<void> m_run;
};

}  // namespace test
}  // namespace qv
