// One end-to-end load run: N simulators of M components each on 127.0.0.1, the real plug-in
// library loaded through the harness loader with every simulator configured, door events
// injected at a fixed rate, and the figures the host side sees: event-to-document latency,
// documents per second, host call times, CPU time and memory, beside their references.
// Optionally every request answers after a WAN delay, some servers stall past the plug-in's
// time-out, and a host action is timed while another device rediscovers.
// Thread: the run's own thread; the host callback runs on the plug-in's loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qv {
namespace harness {
class CHostSession;
}
namespace test {
class SimProcess;
}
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
    int connectSeconds = 120; // longest wait for every healthy device to be connected
    int delayMs = 0;          // every request of every simulator answers after this (WAN)
    int stalledDevices = 0;   // devices whose login, lists and actions answer past the time-out
    bool probe = false;       // after the measuring time: a host action on a healthy device
                              // while another one rediscovers with slow list requests
    int probeListMs = 3000;   // the rediscovering device's list requests answer after this
    std::string logDir;       // when set, simulator n writes its request log to logDir/device-n.log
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
    int delayMs = 0, stalled = 0;
    // Gaps between one healthy device's consecutive requests while it connects (identity,
    // login, lists, records), as its simulator logged them: how long one step of the chain
    // takes beside the server's delay.
    double connectGapMedianMs = 0;
    // Healthy devices that reported a "Connected" other than 3 after their first 3, and how
    // many such reports there were.
    int leftConnected = 0, leftReports = 0;
    // The action probe: from the Write call to the PUT at the healthy device's simulator
    // (-1: not run or no PUT seen), and how many list requests the rediscovering device's
    // simulator had seen by then (fewer than 3: its rediscovery was still under way).
    double probeMs = -1;
    int probeListsBefore = -1;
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
    bool Stalled(int device) const;  // 0-based
    void CountLeftConnected(SLoadResult& out);
    void Probe(std::vector<std::unique_ptr<test::SimProcess>>& sims, harness::CHostSession& session,
               const std::map<std::pair<int, std::string>, int>& hostIds, SLoadResult& out);

    SLoadOptions m_options;
    std::mutex m_mutex;
    std::vector<SDoc> m_status;
    std::vector<SDoc> m_connection;  // every status document with a "Connected", whole run
    std::string m_lastConfig;
};

// A microsecond clock shared by the run and the callback.
int64_t NowUs();

}  // namespace loadrun
}  // namespace qv
