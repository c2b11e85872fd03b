// Micro-benchmark of the plug-in frame: applying the host's configuration document with
// many server devices (devices are created but not connected). Runs in a temporary working
// directory, since the plug-in keeps its file in the current one.
// Thread: the benchmark's own thread.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "BenchSupport.h"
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

void BM_ApplyConfig(benchmark::State& state) {
    char pattern[] = "/tmp/zudodivo-bench-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) {
        state.SkipWithError("no temporary directory");
        return;
    }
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
    std::string command = std::string("rm -rf '") + pattern + "'";
    if (chdir("/") == 0 && system(command.c_str()) != 0) state.SkipWithError("clean-up failed");
}
BENCHMARK(BM_ApplyConfig)->Arg(50)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bench
}  // namespace qv
