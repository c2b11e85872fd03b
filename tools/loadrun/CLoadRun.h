// One end-to-end load run: N simulators of M components each on 127.0.0.1, the real plug-in
// library loaded through the harness loader with every simulator configured, door events
// injected at a fixed rate, and the figures the host side sees: event-to-document latency,
// documents per second, host call times, CPU time and memory, beside their references.
// Thread: the run's own thread; the host callback runs on the plug-in's loop thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace loadrun {

struct SLoadOptions {
    std::string library;      // path of libzudodivo.so
    int devices = 1;
    int components = 10;      // per device, in groups of five per door
    double rate = 20;         // injected events per second, over all devices
    int seconds = 10;         // measuring time
    int slowDevices = 0;      // devices whose slowPath requests answer after slowMs
    int slowMs = 1500;
    bool slowEvents = false;  // slow devices delay their events requests (else their state
                              // requests); events then go to every device, slow ones too
    int connectSeconds = 120; // longest wait for every device to be connected
};

struct SLoadResult {
    int devices = 0, components = 0;
    double rate = 0;
    int slow = 0;
    bool slowEvents = false;
    double connectMs = 0;
    size_t injected = 0, matched = 0;
    double latencyMedian = 0, latencyP99 = 0, latencyMax = 0;
    double docsPerSecond = 0;
    double callMedianUs = 0, callMaxUs = 0;  // Write and IOCTL 2 while busy
    double cpuSeconds = 0;                   // plug-in process, measuring time only
    double rssMb = 0, peakRssMb = 0;
    double rttMedianMs = 0;                  // bare HTTP request to a simulator
    double tickMedianMs = 0, tickMaxMs = 0;  // gaps between events requests seen by a simulator
    // From the events request that carried an event (as the simulator logged it) to the
    // host receiving its document: server delay + pump wait + hand-out (slow devices only
    // when their events requests are the slow ones).
    double replyMedianMs = 0, replyMaxMs = 0;
    std::string error;
};

class CLoadRun {
public:
    explicit CLoadRun(const SLoadOptions& options) : m_options(options) {}
    SLoadResult Run();

    // The host's callback (one run per process at a time).
    static int HostCallback(void* message, void* reply);

private:
    struct SDoc {
        int64_t us;
        std::string text;
    };
    static CLoadRun* s_current;
    void Record(int64_t us, const char* text, uint32_t category);
    std::string SiteText() const;

    SLoadOptions m_options;
    std::mutex m_mutex;
    std::vector<SDoc> m_status;
    std::string m_lastConfig;
};

// A microsecond clock shared by the run and the callback.
int64_t NowUs();

}  // namespace loadrun
}  // namespace qv
