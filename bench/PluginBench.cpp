// Micro-benchmarks of the plug-in frame: applying the host's configuration document with
// many server devices (devices are created but not connected), saving the configuration of
// a site of devices with 1,000 components each, and giving the memory freed after such a
// site's peak back to the system. Run in a temporary working directory, since the plug-in
// keeps its file in the current one.
// Thread: the benchmark's own thread.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "BenchSupport.h"
#include "host/CHeapTrim.h"
#include "plugin/CZudodiVO.h"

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

}  // namespace
}  // namespace bench
}  // namespace qv
