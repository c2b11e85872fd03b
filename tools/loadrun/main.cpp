// zudodivo-loadrun: runs one or more end-to-end load runs and prints one table row each;
// each run in a child process of its own, so that its resident figures start from a fresh
// process, after a baseline run of 1 device of 15 components against which they are given
// per component. Thread: main thread (each child's too).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "CLoadRun.h"

namespace {

// The text goes to stderr, so a table redirected from stdout stays free of it. It only prints;
// main returns 2 after each call.
void Usage() {
    std::fprintf(stderr,
                 "usage: zudodivo-loadrun --library PATH [--run NxM ...] [--rate R] [--seconds S]\n"
                 "                        [--states full|delta|both] [--slow K] [--slow-ms MS] [--slow-events 0|1]\n"
                 "                        [--delay MS] [--stalled K] [--probe 0|1] [--probe-list-ms MS]\n"
                 "                        [--connect-seconds S] [--log-dir DIR] [--baseline 0|1]\n"
                 "  each --run is N devices of M components (default 1x10), run once per states mode:\n"
                 "  full (every states reply names every component), then delta (what changed since\n"
                 "  the request's status id, as a server answers); default both; the first K devices\n"
                 "  answer their state requests (or with --slow-events 1 their events requests) late;\n"
                 "  --delay: every request of every server answers after MS (a WAN round trip);\n"
                 "  --stalled: K devices spread over the list answer their login, lists and actions\n"
                 "  after 11 s (left out of the connect figure and of the events; not with --slow);\n"
                 "  --probe 1: after the measuring time, time a host action on a healthy device from\n"
                 "  Write to its PUT at the server while another healthy device rediscovers (its list\n"
                 "  requests answering after --probe-list-ms, default 3000); --log-dir: simulator N\n"
                 "  appends its request log to DIR/device-N.log (an absolute directory that exists);\n"
                 "  --baseline 1 (default): a first run of 1 device of 15 components (delta), against\n"
                 "  which the other runs' resident size and peak are given per component (0: none)\n");
}

// The column order here must match the format string in PrintRow, and the second line needs one
// group of dashes per column, or the table no longer lines up. Nothing is flushed here; the first
// RunInChild does that before it forks.
void PrintHeader() {
    std::printf("| devices x comps | states | slow | rate/s | connect ms | events | matched | latency median ms | p99 ms | max ms "
                "| docs/s | Write median us | max us | IOCTL 2 median us | max us | CPU s | RSS MB | peak MB "
                "| RSS per comp KB | peak per comp KB "
                "| plug-in heap MB | heap peak MB | heap per comp KB | HTTP RTT ms | events poll gap median ms | max ms "
                "| request to doc median ms | max ms | delay ms | stalled | connect request gap median ms "
                "| left 3 devices/reports | action Write to PUT ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
}

// Any negative value becomes "-", which covers the -1 that stands for no baseline. Otherwise two
// decimals: 12.5 gives "12.50".
std::string PerComponent(double kb) {
    if (kb < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", kb);
    return text;
}

// Runs in the child that made the measurements, as the parent receives only the two resident
// figures. The note is appended to the first cell, and an error follows the closing bar, so a
// failed run still fills its columns.
void PrintRow(const qv::loadrun::SLoadResult& r, const char* note) {
    std::string probe = "-";
    // The cast cuts the fraction off: 42.7 ms with one list request seen reads "42 (lists seen 1
    // of 3)". A negative time leaves the "-".
    if (r.probeMs >= 0)
        probe = std::to_string(static_cast<long long>(r.probeMs)) + " (lists seen " + std::to_string(r.probeListsBefore) +
                " of 3)";
    std::printf("| %d x %d%s | %s | %d%s | %.0f | %.0f | %zu | %zu | %.1f | %.1f | %.1f | %.1f | %.0f | %.0f | %.0f | %.0f "
                "| %.2f | %.1f | %.1f | %s | %s | %.1f | %.1f | %.2f | %.3f | %.0f | %.0f | %.0f | %.0f | %d | %d | %.0f | %d/%d "
                "| %s |%s%s\n",
                r.devices, r.components, note, r.allStates ? "full" : "delta", r.slow, r.slow && r.slowEvents ? " events" : "",
                r.rate, r.connectMs, r.injected, r.matched, r.latencyMedian, r.latencyP99, r.latencyMax, r.docsPerSecond,
                r.writeMedianUs, r.writeMaxUs, r.ioctlMedianUs, r.ioctlMaxUs, r.cpuSeconds, r.rssMb, r.peakRssMb,
                PerComponent(r.rssPerComponentKb).c_str(), PerComponent(r.peakPerComponentKb).c_str(), r.heapMb,
                r.heapPeakMb, r.heapPerComponentKb, r.rttMedianMs, r.tickMedianMs, r.tickMaxMs, r.replyMedianMs,
                r.replyMaxMs, r.delayMs, r.stalled, r.connectGapMedianMs, r.leftConnected, r.leftReports, probe.c_str(),
                r.error.empty() ? "" : " error: ", r.error.c_str());
    // Needed because the child leaves through _exit, which does not flush stdio; without it a row
    // still in the buffer would be lost when stdout is a file or a pipe.
    std::fflush(stdout);
}

// Runs one load run in a child process and prints its row there; fills rssMb and peakMb
// with its resident figures. False when the run failed or the child did not report.
bool RunInChild(const qv::loadrun::SLoadOptions& options, const char* note, double& rssMb, double& peakMb) {
    int channel[2];
    if (pipe(channel) != 0) return false;
    // The child inherits a copy of any unflushed stdout text, so without this the table header
    // could be printed a second time by the child's own flush.
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    if (child == 0) {
        close(channel[0]);
        // The CLoadRun is a temporary, so its destructor has finished before the row is printed;
        // only the result record lives on.
        qv::loadrun::SLoadResult r = qv::loadrun::CLoadRun(options).Run();
        PrintRow(r, note);
        char figures[64];
        // The text must stay readable by the parent's sscanf: two numbers parted by a space, such
        // as "48.250000 51.500000". They are sent even when the run reports an error; the exit
        // status tells the parent about that.
        const int length = std::snprintf(figures, sizeof figures, "%.6f %.6f\n", r.rssMb, r.peakRssMb);
        const bool written = write(channel[1], figures, static_cast<size_t>(length)) == length;
        // Ends the child without running the exit handlers and static destructors it shares with
        // the parent's image, and keeps it from returning into main's loop. Status 0 requires both
        // an empty error and a complete write.
        _exit(r.error.empty() && written ? 0 : 1);
    }
    // The parent has to give up its own write end, or the read loop below would never see end of
    // file and would hang after the child had gone.
    close(channel[1]);
    std::string text;
    char buffer[64];
    // Collects pieces until end of file, since a pipe may hand over the text in more than one
    // read. This is also where the parent waits while the run is under way.
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    // A signal can interrupt the wait, so it is repeated; status is meaningful only once the child
    // has been reaped.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // An empty text makes sscanf return EOF, which also differs from 2, so a child that died
    // before reporting ends up here and gets an error row from the parent.
    if (std::sscanf(text.c_str(), "%lf %lf", &rssMb, &peakMb) != 2) {
        std::printf("| %d x %d%s | error: the run's process ended without its figures (%s %d) |\n", options.devices,
                    options.components, note, WIFSIGNALED(status) ? "signal" : "status",
                    WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        std::fflush(stdout);
        return false;
    }
    // The figures may have been filled in although this is false, so callers must check the result
    // before using them.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    qv::loadrun::SLoadOptions base;
    std::vector<std::pair<int, int>> runs;
    std::string states = "both";
    bool baseline = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // Options come strictly in pairs, so a last argument without a value, a lone "--help"
        // included, ends in the usage text.
        if (!value) { Usage(); return 2; }
        if (arg == "--library") base.library = value;
        else if (arg == "--rate") base.rate = std::atof(value);
        else if (arg == "--seconds") base.seconds = std::atoi(value);
        else if (arg == "--slow") base.slowDevices = std::atoi(value);
        else if (arg == "--slow-ms") base.slowMs = std::atoi(value);
        else if (arg == "--slow-events") base.slowEvents = std::atoi(value) != 0;
        else if (arg == "--delay") base.delayMs = std::atoi(value);
        else if (arg == "--stalled") base.stalledDevices = std::atoi(value);
        else if (arg == "--probe") base.probe = std::atoi(value) != 0;
        else if (arg == "--probe-list-ms") base.probeListMs = std::atoi(value);
        else if (arg == "--connect-seconds") base.connectSeconds = std::atoi(value);
        else if (arg == "--log-dir") base.logDir = value;
        else if (arg == "--baseline") baseline = std::atoi(value) != 0;
        else if (arg == "--states") {
            // strcmp gives 0 on a match, so the condition holds only when the value equals none of
            // the three words.
            if (std::strcmp(value, "full") && std::strcmp(value, "delta") && std::strcmp(value, "both")) { Usage(); return 2; }
            states = value;
        }
        else if (arg == "--run") {
            int n = 0, m = 0;
            // "3x20" gives n = 3 and m = 20. Repeated --run options add up and are run in the
            // order given.
            if (std::sscanf(value, "%dx%d", &n, &m) != 2 || n < 1 || m < 1) { Usage(); return 2; }
            runs.push_back({n, m});
        } else { Usage(); return 2; }
        // Steps over the value; the loop's own increment then moves to the next option.
        ++i;
    }
    // Checked after all options are read, so their order does not matter. atoi and atof turn text
    // without a number into 0, which is refused here for the rate, the seconds and the probe's
    // list time.
    if (base.library.empty() || base.rate <= 0 || base.seconds < 1 || base.seconds > 600 || base.delayMs < 0 ||
        base.delayMs > 9000 || base.stalledDevices < 0 || (base.stalledDevices > 0 && base.slowDevices > 0) ||
        base.probeListMs < 1 || base.probeListMs > 9000 || base.connectSeconds < 1 || base.connectSeconds > 600) {
        Usage();
        return 2;
    }
    if (runs.empty()) runs.push_back({1, 10});
    // "both" yields true, then false, so the full run of each size comes before its delta run.
    std::vector<bool> modes;  // allStates
    if (states != "delta") modes.push_back(true);
    if (states != "full") modes.push_back(false);
    PrintHeader();
    int failures = 0;
    if (baseline) {
        // The same run, small: one device of 15 components (three doors), answers with what
        // changed, nothing slow, stalled or probed.
        qv::loadrun::SLoadOptions options = base;
        // Rate, seconds, delay and library stay as given, so the baseline differs from the later
        // runs only in what is set here.
        options.devices = 1;
        options.components = 15;
        options.allStates = false;
        options.slowDevices = options.stalledDevices = 0;
        options.probe = false;
        double rss = 0, peak = 0;
        // The figures go into base, from which each later run is copied. If the baseline fails
        // they stay negative, meaning none; the other runs still take place, but the exit code
        // becomes 1.
        if (RunInChild(options, " (baseline)", rss, peak) && rss > 0) {
            base.baseRssMb = rss;
            base.basePeakRssMb = peak;
            base.baseComponents = options.components;
        } else {
            ++failures;
        }
    }
    // RunInChild returns only after its child has ended, so runs never overlap: two sizes with
    // both modes make four children, one after another.
    for (const auto& run : runs)
        for (bool allStates : modes) {
            qv::loadrun::SLoadOptions options = base;
            options.devices = run.first;
            options.components = run.second;
            options.allStates = allStates;
            // Filled only because RunInChild needs somewhere to put them; the row has already been
            // printed by the child.
            double rss = 0, peak = 0;
            if (!RunInChild(options, "", rss, peak)) ++failures;
        }
    // 0 when every run succeeded, 1 when at least one failed, the baseline included; 2 is kept for
    // wrong arguments.
    return failures ? 1 : 0;
}
