// One end-to-end load run: N simulators of M components each on 127.0.0.1, the real plug-in
// library loaded through the harness loader with every simulator configured, door events
// injected at a fixed rate, and the figures the host side sees: event-to-document latency,
// documents per second, host call times, CPU time and memory, beside their references.
// The simulators answer states requests with what changed (as a server does) or in full.
// Optionally every request answers after a WAN delay, some servers stall past the plug-in's
// time-out, and a host action is timed while another device rediscovers.
// The host's callback keeps no document and parses none: it matches each status document to
// the injected events as it arrives and counts, and reads the doors' host ids from the
// configuration documents by their text, so that the memory figures are the plug-in's.
// Thread: the run's own thread; the host callback runs on the plug-in's loop thread; the
// resident size is read on a thread of the run's own, a fixed time after the connect.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv {
namespace harness {
class CHostSession;
class CPluginLibrary;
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
    bool allStates = false;   // the simulators answer every states request in full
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
    // The resident size and peak of a baseline run (MB; negative: none) and its components:
    // the per-component figures are this run's less the baseline's, over the difference in
    // components, so that the process's own size cancels out.
    double baseRssMb = -1, basePeakRssMb = -1;
    int baseComponents = 0;
};

// When the resident size and its peak are read: this long after every healthy device is
// connected (the pages of the connect are in the peak, the initial states handled).
const int kResidentAfterSeconds = 20;

struct SLoadResult {
    int devices = 0, components = 0;
    double rate = 0;
    bool allStates = false;
    int slow = 0;
    bool slowEvents = false;
    double connectMs = 0;
    size_t injected = 0, matched = 0;
    double latencyMedian = 0, latencyP99 = 0, latencyMax = 0;
    double docsPerSecond = 0;
    // Host calls while busy, each kind half of them: Write of an action document for an
    // unknown device, IOCTL 2 with a foreign document.
    double writeMedianUs = 0, writeMaxUs = 0, ioctlMedianUs = 0, ioctlMaxUs = 0;
    size_t writes = 0, ioctls = 0;
    double cpuSeconds = 0;                   // plug-in process, measuring time only
    // The process's VmRSS and VmHWM, kResidentAfterSeconds after the connect (the kernel's
    // figures; nothing trims the heap), and per component against the baseline (KB; -1:
    // no baseline).
    double rssMb = 0, peakRssMb = 0;
    double rssPerComponentKb = -1, peakPerComponentKb = -1;
    // The plug-in's heap (the allocator's bytes in use, less those in use before the library
    // was loaded): after the measuring time, the most seen during and after it (sampled every
    // 100 ms), and the first per component.
    double heapMb = 0, heapPeakMb = 0, heapPerComponentKb = 0;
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
    explicit CLoadRun(const SLoadOptions& options);
    ~CLoadRun();
    SLoadResult Run();

    // The host's callback (one run per process at a time).
    static int HostCallback(void* message, void* reply);

private:
    struct SInjection {
        int64_t us;
        bool forced;
        bool counted;      // false in the last quarter, where host calls wake the worker early
        int64_t docUs = -1;  // when its document arrived (-1: not yet)
    };
    static CLoadRun* s_current;

    // The steps of Run, in order; each false (with m_out.error) when the run cannot go on.
    bool StartSites();  // simulators, the bare round trip, the WAN and stalled faults
    bool Connect();     // library, session, configuration, until every healthy door is known
    void Settle();      // the slow faults, initial states settle, the connect request gaps
    void Inject();      // events at the rate, host calls in the last quarter
    void Measure();     // memory, events poll gaps, healthy devices leaving 3, the probe
    void Finish();      // close and unload the plug-in, stop the simulators
    void ReadResident();  // on m_residentThread: VmRSS and VmHWM at their time, unless stopped
    void Report();      // latencies and host call figures

    // From the callback, on the plug-in's loop thread.
    void Record(int64_t us, const char* text, uint32_t category);
    void MatchStatus(int64_t us, std::string_view text);   // m_mutex held
    void TrackConnection(std::string_view text);           // m_mutex held
    void ReadDoors(std::string_view config);               // m_mutex held

    std::string SiteText() const;
    bool Stalled(int device) const;  // 0-based
    int KnownDoors();                // of healthy devices, from the configurations so far
    void InjectOne(long i, const std::vector<int>& targets);
    void CallHost();
    void Probe();
    size_t HeapInUse() const;

    SLoadOptions m_options;
    SLoadResult m_out;
    const int m_doors;
    int m_healthy = 0;
    std::vector<std::unique_ptr<test::SimProcess>> m_sims;
    std::unique_ptr<harness::CPluginLibrary> m_library;
    std::unique_ptr<harness::CHostSession> m_session;
    std::vector<std::vector<int>> m_hostIds;  // [device][door index]: the door's host id, 0 unknown
    int64_t m_configuredUs = 0, m_connectedUs = 0, m_startUs = 0, m_endUs = 0, m_callsFromUs = 0;
    long long m_wallStartMs = 0;
    std::vector<double> m_writeUs, m_ioctlUs;
    std::vector<std::vector<long long>> m_eventsRequests;  // per device, wall ms
    size_t m_heapBase = 0, m_heapPeak = 0;
    std::map<std::pair<int, int>, bool> m_forcedNow;  // (device, host id)

    // The resident reading: the thread waits until its time or until the run stops early.
    std::thread m_residentThread;
    std::mutex m_residentMutex;
    std::condition_variable m_residentWake;
    bool m_residentStop = false, m_residentRead = false;

    // What the callback fills, under m_mutex (m_hostIds too while connecting).
    std::mutex m_mutex;
    bool m_readConfig = true;        // the doors' host ids are read until connected
    bool m_matching = false;         // status documents are matched to injected events
    int64_t m_windowEndUs = INT64_MAX;  // documents counted for docs/s until then
    size_t m_docsInWindow = 0;
    std::map<std::pair<int, int>, std::vector<SInjection>> m_injected;  // (device, host id)
    bool m_watchConnection = true;   // until the probe's rediscovery
    std::vector<bool> m_seen3, m_left;  // per device (0-based)
    int m_leftReports = 0;
};

// A microsecond clock shared by the run and the callback.
int64_t NowUs();

}  // namespace loadrun
}  // namespace qv
