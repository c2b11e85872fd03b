// zudodivo-loadrun: runs one or more end-to-end load runs and prints one table row each.
// Thread: main thread.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CLoadRun.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: zudodivo-loadrun --library PATH [--run NxM ...] [--rate R] [--seconds S]\n"
                 "                        [--slow K] [--slow-ms MS] [--slow-events 0|1]\n"
                 "  each --run is N devices of M components (default 1x10); the first K devices\n"
                 "  answer their state requests (or with --slow-events 1 their events requests) late\n");
}

}  // namespace

int main(int argc, char** argv) {
    qv::loadrun::SLoadOptions base;
    std::vector<std::pair<int, int>> runs;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!value) { Usage(); return 2; }
        if (arg == "--library") base.library = value;
        else if (arg == "--rate") base.rate = std::atof(value);
        else if (arg == "--seconds") base.seconds = std::atoi(value);
        else if (arg == "--slow") base.slowDevices = std::atoi(value);
        else if (arg == "--slow-ms") base.slowMs = std::atoi(value);
        else if (arg == "--slow-events") base.slowEvents = std::atoi(value) != 0;
        else if (arg == "--run") {
            int n = 0, m = 0;
            if (std::sscanf(value, "%dx%d", &n, &m) != 2 || n < 1 || m < 1) { Usage(); return 2; }
            runs.push_back({n, m});
        } else { Usage(); return 2; }
        ++i;
    }
    if (base.library.empty() || base.rate <= 0 || base.seconds < 1 || base.seconds > 600) { Usage(); return 2; }
    if (runs.empty()) runs.push_back({1, 10});
    std::printf("| devices x comps | slow | rate/s | connect ms | events | matched | latency median ms | p99 ms | max ms "
                "| docs/s | host call median us | max us | CPU s | RSS MB | peak MB | HTTP RTT ms | events poll gap median ms | max ms "
                "| request to doc median ms | max ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    int failures = 0;
    for (const auto& run : runs) {
        qv::loadrun::SLoadOptions options = base;
        options.devices = run.first;
        options.components = run.second;
        qv::loadrun::SLoadResult r = qv::loadrun::CLoadRun(options).Run();
        std::printf("| %d x %d | %d%s | %.0f | %.0f | %zu | %zu | %.1f | %.1f | %.1f | %.1f | %.0f | %.0f | %.2f | %.1f | %.1f | %.3f | %.0f | %.0f | %.0f | %.0f |%s%s\n",
                    r.devices, r.components, r.slow, r.slow && r.slowEvents ? " events" : "", r.rate, r.connectMs, r.injected, r.matched,
                    r.latencyMedian, r.latencyP99, r.latencyMax, r.docsPerSecond, r.callMedianUs,
                    r.callMaxUs, r.cpuSeconds, r.rssMb, r.peakRssMb, r.rttMedianMs, r.tickMedianMs,
                    r.tickMaxMs, r.replyMedianMs, r.replyMaxMs, r.error.empty() ? "" : " error: ", r.error.c_str());
        std::fflush(stdout);
        if (!r.error.empty()) ++failures;
    }
    return failures ? 1 : 0;
}
