// Soak run: the real library with several devices against busy simulators (events injected
// without pause, host actions and configuration changes posted all the time) for a bounded
// time, its resident memory sampled once a second. After the warm-up the resident size may
// not grow beyond a small bound. The duration comes from ZUDODIVO_SOAK_SECONDS (the run is
// skipped without it: scripts/test.sh and scripts/reliability.sh set it).
// Thread: the test's; event injection runs on a thread of its own, the plug-in on the loop
// thread of the host session.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CHostSession.h"
#include "CPluginLibrary.h"
#include "support/SimProcess.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using harness::CHostSession;
using harness::CPluginLibrary;
using test::SimProcess;
using test::SSimOptions;

std::atomic<uint64_t> g_messages{0};

// The host's callback: counts and keeps nothing, so that only the plug-in's memory is measured.
int CountingCallback(void*, void*) {
    ++g_messages;
    return 0;
}

long ResidentKiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

std::string Device(int number, int port) {
    return "<Device Number=\"" + std::to_string(number) + "\" Enabled=\"1\" Name=\"Site " + std::to_string(number) +
           "\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(port) + "\" username=\"admin\" password=\"secret\"/>";
}

std::string Config(const std::string& devices) {
    return "<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"1\"/></Server></Servers>"
           "<AccessDevices ID=\"4849664\">" + devices + "</AccessDevices></Orlin>";
}

std::string Action(int number, int id, int action) {
    return "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"" + std::to_string(number) +
           "\"><Operator ID=\"op" + std::to_string(number) + "\" Username=\"guard\" Password=\"guard pass\"/>"
           "<Input ID=\"" + std::to_string(id) + "\" Action=\"" + std::to_string(action) + "\"/></Device>"
           "</AccessDevices></Orlin>";
}

TEST(Soak, ResidentMemoryStaysFlatUnderLoad) {
    const char* seconds = getenv("ZUDODIVO_SOAK_SECONDS");
    if (!seconds || atoi(seconds) <= 0) GTEST_SKIP() << "set ZUDODIVO_SOAK_SECONDS to run the soak";
    const int total = std::min(atoi(seconds), 1800);
    const long boundKiB = getenv("ZUDODIVO_SOAK_BOUND_KIB") ? atol(getenv("ZUDODIVO_SOAK_BOUND_KIB")) : 4096;

    test::TempWorkDir workDir;
    ASSERT_NO_FATAL_FAILURE(workDir.Enter("zudodivo-soak"));

    // The test site, with every states reply naming every component asked for (states=all):
    // the most work a states poll can bring.
    std::ifstream siteFile(SimProcess::SitePath("test.site"));
    const std::string site((std::istreambuf_iterator<char>(siteFile)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(site.empty());
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int i = 0; i < 2; ++i) {
        SSimOptions options;
        options.siteText = site + "server states=all\n";
        options.maxSeconds = total + 120;
        sims.emplace_back(new SimProcess());
        ASSERT_TRUE(sims.back()->Start(options)) << sims.back()->Error();
    }
    CPluginLibrary library;
    ASSERT_TRUE(library.Open(ZUDODIVO_LIBRARY)) << library.Error();
    std::unique_ptr<CHostSession> session(new CHostSession(library, reinterpret_cast<void*>(&CountingCallback)));
    session->Load();
    session->StartLoop();
    session->Open();
    const std::string devices = Device(1, sims[0]->HttpPort()) + Device(2, sims[0]->HttpPort()) +
                                Device(3, sims[1]->HttpPort()) + Device(4, sims[1]->HttpPort());
    session->PostConfig(Config(devices));
    ASSERT_FALSE(sims[1]->WaitForRequests("/TessaroService/EventsAndStayAlive", 2, 20000).empty());

    std::atomic<bool> stop{false};
    std::thread injector([&] {
        const char* codes[] = {"202", "200", "500", "501", "208", "410"};
        for (uint64_t n = 0; !stop.load(); ++n) {
            SimProcess& sim = *sims[n % 2];
            sim.InjectEvent({{"ENUM", codes[n % 6]}, {"UNIQUEID", "10"}, {"P1ID", "10"},
                             {"P2TXT", "17, Soak User"}, {"P3TXT", "Door " + std::to_string(n % 50)}});
            if (n % 200 == 0) sim.ClearRequestLog();  // the simulator's log would grow too
        }
    });

    const auto start = std::chrono::steady_clock::now();
    const int warmup = std::max(5, total / 4);
    std::vector<long> samples;
    long warm = 0;
    uint32_t writeId = 0;
    for (int second = 0; second < total; ++second) {
        for (int k = 0; k < 10; ++k) {
            const int number = 1 + (second + k) % 4;
            session->Write(Action(number, 1 + k % 6, k % 2 ? 1 : 2), ++writeId);
            if (k == 0 && second % 10 == 5) session->PostConfig(Config(devices));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(second * 1000 + (k + 1) * 100));
        }
        samples.push_back(ResidentKiB());
        if (second + 1 == warmup) warm = samples.back();
        ASSERT_TRUE(session->LoopRunning()) << "the loop ended during the soak";
    }
    stop = true;
    injector.join();
    session->Close();
    EXPECT_TRUE(session->WaitLoopEnded(20s));
    session->Unload();
    const bool ended = !session->LoopRunning();
    session.reset();
    if (ended) library.Close();

    const long peak = *std::max_element(samples.begin() + warmup, samples.end());
    std::printf("soak: %d s, %llu messages, resident KiB at warm-up %ld, after %ld, peak %ld\n", total,
                static_cast<unsigned long long>(g_messages.load()), warm, samples.back(), peak);
    EXPECT_GT(g_messages.load(), static_cast<uint64_t>(total)) << "the plug-in sent almost nothing";
    EXPECT_LE(peak - warm, boundKiB) << "resident memory grew after the warm-up";
    workDir.Leave();
}

}  // namespace
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
