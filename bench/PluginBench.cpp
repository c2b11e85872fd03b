// Micro-benchmarks of the plug-in frame: applying the host's configuration document with
// many server devices (devices are created but not connected), saving the configuration of
// a site of devices with 1,000 components each, giving the memory freed after such a site's
// peak back to the system, and the polls of one connected device whose server answers its
// states in full with a few changes a reply. Run in a temporary working directory, since the plug-in
// keeps its file in the current one.
// Thread: the benchmark's own thread.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <tinyxml2.h>

#include "BenchSupport.h"
#include "device/CVLDevice.h"
#include "host/CHeapTrim.h"
#include "plugin/CZudodiVO.h"
#include "support/RecordingHttp.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace bench {
namespace {

std::string ConfigWithDevices(int count) {
    std::string text = "<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/>"
                       "</Server></Servers><AccessDevices ID=\"4849664\">";
    for (int n = 1; n <= count; ++n)
        text += "<Device Number=\"" + std::to_string(n) + "\" Enabled=\"1\" Name=\"Server " +
                std::to_string(n) + "\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(18000 + n) +
                "\" username=\"admin\" password=\"secret\"/>";
    return text + "</AccessDevices></Orlin>";
}

// A configuration as the file holds it after a connect: per device 200 doors, each with its
// lock, reader, contact and REX input.
std::string SiteConfig(int devices) {
    std::string text = "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\">";
    for (int n = 1; n <= devices; ++n) {
        text += "<Device Number=\"" + std::to_string(n) + "\" Enabled=\"1\" Name=\"Site " + std::to_string(n) +
                "\" ipAddress=\"127.0.0.1\" Port=\"" + std::to_string(18000 + n) +
                "\" username=\"admin\" password=\"secret\">";
        int id = 1;
        for (int k = 0; k < 200; ++k) {
            const std::string door = std::to_string(10000 + k), name = "Door " + std::to_string(n) + "-" + std::to_string(k);
            const std::pair<int, std::string> parts[] = {
                {1, std::to_string(50000 + 2 * k)}, {3, std::to_string(50001 + 2 * k)}, {5, door}, {2, door}, {4, door}};
            for (const auto& part : parts)
                text += "<Input ID=\"" + std::to_string(id++) + "\" Type=\"" + std::to_string(part.first) + "\" Name=\"" +
                        name + "\" DeviceId=\"" + part.second + "\"/>";
        }
        text += "</Device>";
    }
    return text + "</AccessDevices></Orlin>";
}

class CBenchDirectory {
public:
    explicit CBenchDirectory(benchmark::State& state) : m_state(state) {
        if (!mkdtemp(m_pattern) || chdir(m_pattern) != 0) state.SkipWithError("no temporary directory");
    }
    ~CBenchDirectory() {
        std::string command = std::string("rm -rf '") + m_pattern + "'";
        if (chdir("/") != 0 || system(command.c_str()) != 0) m_state.SkipWithError("clean-up failed");
    }

private:
    benchmark::State& m_state;
    char m_pattern[32] = "/tmp/zudodivo-bench-XXXXXX";
};

std::shared_ptr<CZudodiVO> SitePlugin(const std::string& config) {
    std::shared_ptr<CZudodiVO> plugin = std::make_shared<CZudodiVO>(test::DropMessage, SPluginTiming(), CreateVLDevice);
    SetHostLink(plugin);
    plugin->ApplyConfig(config, true);
    return plugin;
}

void BM_ApplyConfig(benchmark::State& state) {
    CBenchDirectory directory(state);
    const std::string text = ConfigWithDevices(static_cast<int>(state.range(0)));
    size_t devices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<CZudodiVO> plugin =
            std::make_shared<CZudodiVO>(test::DropMessage);
        SetHostLink(plugin);
        state.ResumeTiming();
        plugin->ApplyConfig(text, false);
        state.PauseTiming();
        devices = plugin->Devices().size();
        SetHostLink(std::shared_ptr<IHostLink>());
        plugin.reset();
        state.ResumeTiming();
    }
    state.counters["devices"] = static_cast<double>(devices);
    state.counters["per_device"] = benchmark::Counter(
        static_cast<double>(state.range(0)),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ApplyConfig)->Arg(50)->Unit(benchmark::kMicrosecond);

// SaveConfig of N devices of 1,000 components: the document to the host and the file (its
// trim happens at most every 5 s, so in one iteration of many).
void BM_SaveConfig(benchmark::State& state) {
    CBenchDirectory directory(state);
    std::shared_ptr<CZudodiVO> plugin = SitePlugin(SiteConfig(static_cast<int>(state.range(0))));
    for (auto _ : state) plugin->SaveConfig();
    state.counters["components"] = static_cast<double>(state.range(0) * 1000);
    SetHostLink(std::shared_ptr<IHostLink>());
}
BENCHMARK(BM_SaveConfig)->Arg(1)->Arg(10)->Arg(50)->Unit(benchmark::kMillisecond);

// One trim right after the peak of a site of N devices of 1,000 components: the site read
// from its configuration document (the parsed document freed), then its configuration saved.
void BM_TrimAfterPeak(benchmark::State& state) {
    CBenchDirectory directory(state);
    const std::string config = SiteConfig(static_cast<int>(state.range(0)));
    int64_t now = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::shared_ptr<CZudodiVO> plugin = SitePlugin(config);
        plugin->SaveConfig();
        CHeapTrim trim(0);
        state.ResumeTiming();
        trim.TrimAt(++now);
        state.PauseTiming();
        SetHostLink(std::shared_ptr<IHostLink>());
        plugin.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TrimAfterPeak)->Arg(1)->Arg(50)->Iterations(10)->Unit(benchmark::kMillisecond);

// One connected device of 200 doors (each with its lock, reader, contact and REX input:
// 1,000 components, 600 of them in two states groups) polled again and again; its server
// answers every states request in full, with range(0) contact inputs changed (to alarm and
// back in turn) in each reply; range(1) 0 turns the device's skips of what repeats off. A
// poll is the events request (empty) and the two states requests, read and handed out.
void BM_DeviceStatesPoll(benchmark::State& state) {
    ScopedNullHost host;
    const size_t doors = 200;
    const size_t changes = static_cast<size_t>(state.range(0));
    std::shared_ptr<test::RecordingHttp> http = std::make_shared<test::RecordingHttp>();
    std::vector<std::pair<std::string, std::string>> inputs, doorList;
    for (size_t k = 0; k < doors; ++k) {
        inputs.push_back({ContactId(k), "Contact " + std::to_string(k)});
        inputs.push_back({RexId(k), "Exit " + std::to_string(k)});
        doorList.push_back({DoorId(k), "Door " + std::to_string(k)});
        http->Reply("TessaroService/Doors/" + DoorId(k), SiteReply("TessaroService/Doors/" + DoorId(k)));
    }
    http->SetDefault("<ServiceCommandResult>ok</ServiceCommandResult>");
    http->Reply("TessaroService/ismac", test::Rows({{{"CONNECTIONNAME", "Site"}, {"VOREDERAVEDVERSION", "4.2"}}}));
    http->Reply("TessaroService/Login", test::LoginOk("KEY1"));
    http->Reply("TessaroService/Inputs", test::List("Input", inputs));
    http->Reply("TessaroService/Relays", test::List("Relay", {}));
    http->Reply("TessaroService/Doors", test::List("Door", doorList));
    http->Reply("TessaroService/DoorsFeatures", SiteReply("TessaroService/DoorsFeatures/1"));
    http->Reply("TessaroService/EventsAndStayAlive", test::Rows({}));
    std::shared_ptr<CVLDevice> device =
        CVLDevice::Create(1, nullptr, [http](const std::string&, const std::string&) { return http; });
    device->SetSkipsRepeats(state.range(1) != 0);
    tinyxml2::XMLDocument settings;
    settings.Parse("<Device Number=\"1\" Enabled=\"1\" ipAddress=\"127.0.0.1\" Port=\"1\" username=\"admin\" "
                   "password=\"secret\"/>");
    device->ApplyConfig(settings.RootElement(), false);
    auto settle = [&] {
        for (int i = 0; i < 100000 && (http->PendingCount() > 0 || device->Busy()); ++i) device->PumpTransport();
    };
    device->Connect();
    settle();
    if (device->GetState() != 3) {
        state.SkipWithError("the device did not connect");
        return;
    }
    // The states in full, of the group that begins at component first (in list order: the
    // inputs, then the doors), with the contacts of the given doors in alarm.
    std::vector<bool> alarmed(doors, false);
    int statusId = 100;
    auto reply = [&](size_t first, size_t end) {
        std::vector<test::Items> rows = {{{"STATUSID", std::to_string(++statusId)}}};
        for (size_t n = first; n < end; ++n) {
            const size_t k = n / 2;
            if (n >= 2 * doors)
                rows.push_back({{"UNIQUEID", DoorId(n - 2 * doors)}, {"OPENSTATE", "CLOSE"}, {"LOCKSTATE", "LOCKED"},
                                {"READERDISABLE", "0"}});
            else if (n % 2 == 0)
                rows.push_back({{"UNIQUEID", ContactId(k)}, {"STATE", alarmed[k] ? "ALARM" : "NORMAL"}});
            else
                rows.push_back({{"UNIQUEID", RexId(k)}, {"STATE", "NORMAL"}});
        }
        return test::Rows(rows);
    };
    const std::string path = "TessaroService/ComponentsStates?sdkey=KEY1&ids=";
    auto script = [&] {
        http->Reply(path + ContactId(0) + ",", reply(0, 320));
        http->Reply(path + ContactId(160) + ",", reply(320, 3 * doors));
    };
    auto poll = [&] {
        script();
        device->PollEvents();
        settle();
        http->ClearRequests();
    };
    for (int i = 0; i < 3; ++i) poll();  // the states settle
    // The replies of one round of the changes, made beforehand (the states come back after
    // 2 * doors / changes polls).
    std::vector<std::pair<std::string, std::string>> replies;
    size_t next = 0;
    for (size_t round = 0; round < (changes ? 2 * doors / changes : 1); ++round) {
        for (size_t i = 0; i < changes; ++i, next = (next + 7) % doors) alarmed[next] = !alarmed[next];
        replies.push_back({reply(0, 320), reply(320, 3 * doors)});
    }
    const size_t before = host.Host().documents;
    size_t turn = 0;
    for (auto _ : state) {
        http->Reply(path + ContactId(0) + ",", replies[turn].first);
        http->Reply(path + ContactId(160) + ",", replies[turn].second);
        turn = (turn + 1) % replies.size();
        device->PollEvents();
        settle();
        http->ClearRequests();
    }
    state.counters["docs"] = benchmark::Counter(static_cast<double>(host.Host().documents - before),
                                                benchmark::Counter::kAvgIterations);
    device->Close();
}
BENCHMARK(BM_DeviceStatesPoll)
    ->ArgNames({"changes", "skips"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({5, 1})
    ->Args({5, 0})
    ->Args({50, 1})
    ->Args({50, 0})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
}  // namespace qv
