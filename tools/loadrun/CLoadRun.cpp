// One end-to-end load run against simulators on 127.0.0.1. Thread: the run's own thread;
// HostCallback runs on the plug-in's loop thread and keeps no document: it matches, counts
// and reads the doors' host ids; ReadResident runs on a thread of the run's own.
#include "CLoadRun.h"

#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string_view>
#include <thread>

#include "CHostSession.h"
#include "CMessageRecorder.h"
#include "CPluginLibrary.h"
#include "support/SimProcess.h"

namespace qv {
namespace loadrun {

using harness::CHostSession;
using harness::CPluginLibrary;
using test::SimProcess;
using test::SSimOptions;

// Measures the plug-in under load: simulators play the access servers, the run plays the host,
// injects door events and times them until the matching status document arrives. Run goes through
// StartSites, Connect, Settle, Inject, Measure, Finish and Report in that order, each relying on
// what earlier ones left in the members. The plug-in's loop thread enters through HostCallback and
// this pointer into Record; the injections, flags and counters it shares with the run's thread are
// guarded by m_mutex. Latencies use steady microseconds, while wall-clock milliseconds tie them to
// the simulators' request logs.
CLoadRun* CLoadRun::s_current = nullptr;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

// Door k and its two inputs get derived ids: door 3 is 1003, with contact 5006 and exit 5007.
const int kFirstDoor = 1000;
std::string DoorId(int k) { return std::to_string(kFirstDoor + k); }
std::string InputId(int k) { return std::to_string(5000 + k); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// The field is passed with its colon. The kernel states the value in kB, so 204800 returns 200; a
// field that is not found gives 0.
double ProcStatusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(field), field) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024.0;
    return 0;
}

// User plus system time of the whole process, the run's own threads and the plug-in's alike; child
// processes are not included.
double CpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// System clock time, for comparison with the ms of the request logs; NowUs has another origin and
// cannot be set against them directly.
long long WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void AddError(std::string& error, const std::string& text) { error += error.empty() ? text : "; " + text; }

// The requests a stalled server answers only after the plug-in's 10 s time-out.
const char* const kStalledPaths[] = {
    "TessaroService/Login", "TessaroService/Inputs", "TessaroService/Relays", "TessaroService/Doors",
    "TessaroService/LockDoor", "TessaroService/UnlockDoor", "TessaroService/TemporarilyUnlockDoor",
    "TessaroService/ArmDoor", "TessaroService/DisarmDoor", "TessaroService/EnableReader",
    "TessaroService/DisableReader", "TessaroService/OneTimeAccess", "TessaroService/ActivateRelay",
    "TessaroService/TemporarilyActivateRelay", "TessaroService/DeactivateRelay",
    "TessaroService/InputContinuousSupervision", "TessaroService/InputNoSupervision",
    "TessaroService/InputNoSupervisionTemporarily", "TessaroService/InputNormal"};
// Must stay above the plug-in's 10 s limit, or these servers would be merely slow.
const int kStalledMs = 11000;

// The three component lists (not the records below them: "Doors/ID" stays fast).
const char* const kListPaths[] = {"TessaroService/Inputs?", "TessaroService/Relays?", "TessaroService/Doors?"};

// Compares from position 1 to skip the leading '/', so the target must not be empty. The '?' that
// ends each path tells the list "Doors?" from a single record such as "Doors/1003".
bool IsList(const std::string& target) {
    for (const char* path : kListPaths)
        if (target.compare(1, std::strlen(path), path) == 0) return true;
    return false;
}

// 34 and 32 are the lengths of the literals, so each compare tests a prefix and a query may
// follow. A changed path needs its number changed with it.
bool IsPoll(const std::string& target, bool statesToo) {
    return target.compare(0, 34, "/TessaroService/EventsAndStayAlive") == 0 ||
           (statesToo && target.compare(0, 32, "/TessaroService/ComponentsStates") == 0);
}

// Whether the plug-in has handled the first states reply of each of the device's groups: it
// asks a group again, with the status id of the reply, only once that reply was handled.
bool FirstStatesHandled(SimProcess& sim) {
    const std::string first = "&statusid=0";
    size_t firsts = 0, later = 0;
    for (const auto& entry : sim.RequestLog()) {
        if (entry.target.compare(0, 32, "/TessaroService/ComponentsStates") != 0) continue;
        const bool initial = entry.target.size() >= first.size() &&
                             entry.target.compare(entry.target.size() - first.size(), first.size(), first) == 0;
        ++(initial ? firsts : later);
    }
    // Requests ending in statusid=0 are first ones, the others follow-ups: with three groups,
    // three firsts need at least three later requests. No first request at all means that nothing
    // has been handled yet.
    return firsts > 0 && later >= firsts;
}

// The value of attribute name in the element tag that starts at tag (up to its '>'); the
// name is matched after a space, so that "ID" does not match "DeviceId".
bool TagAttribute(std::string_view text, size_t tag, const char* name, std::string_view& value) {
    const size_t end = text.find('>', tag);
    const std::string key = std::string(" ") + name + "=\"";
    // Cutting the text at the tag's end keeps the search from finding the attribute in a later
    // element.
    const size_t at = text.substr(0, end).find(key, tag);
    if (at == std::string_view::npos) return false;
    const size_t from = at + key.size();
    const size_t close = text.find('"', from);
    if (close == std::string_view::npos || close > end) return false;
    // A view into the document, not a copy: valid only as long as the document's text.
    value = text.substr(from, close - from);
    return true;
}

// strtoll needs a terminated string, which a view does not promise, hence the copy. Text without a
// leading number gives 0.
long long Number(std::string_view text) {
    return std::strtoll(std::string(text).c_str(), nullptr, 10);
}

}  // namespace

// The division rounds down, so 23 components give 4 doors; fewer than 5 still give one.
CLoadRun::CLoadRun(const SLoadOptions& options)
    : m_options(options), m_doors(std::max(1, options.components / 5)) {}

CLoadRun::~CLoadRun() = default;

// The callback gets no pointer to its owner, so the run is found through s_current, and messages
// that come while it is null are dropped. The fields are copied out with memcpy because a record's
// bytes need not be aligned for them.
int CLoadRun::HostCallback(void* message, void* reply) {
    (void)reply;
    const uint8_t* bytes = static_cast<const uint8_t*>(message);
    uint32_t type = 0, category = 0;
    const char* text = nullptr;
    std::memcpy(&type, bytes + harness::record::kMsgType, sizeof type);
    std::memcpy(&category, bytes + harness::record::kMsgCategory, sizeof category);
    std::memcpy(&text, bytes + harness::record::kMsgText, sizeof text);
    if (type == harness::record::kTypeXml && text && s_current) s_current->Record(NowUs(), text, category);
    return 0;
}

void CLoadRun::Record(int64_t us, const char* text, uint32_t category) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (category == harness::record::kCategoryConfig) {
        if (m_readConfig) ReadDoors(text);
        return;
    }
    if (category != harness::record::kCategoryStatus) return;
    const std::string_view document(text);
    if (m_watchConnection && document.find("Connected=\"") != std::string_view::npos) TrackConnection(document);
    if (!m_matching) return;
    if (us <= m_windowEndUs) ++m_docsInWindow;
    MatchStatus(us, document);
}

// The first component of the document's first device, matched to the earliest of its
// injected events not yet matched that came before the document.
void CLoadRun::MatchStatus(int64_t us, std::string_view text) {
    const size_t device = text.find("<Device ");
    const size_t input = device == std::string_view::npos ? device : text.find("<Input ", device);
    // An Input beyond the next Device tag belongs to another device, and the document is then
    // ignored. npos is the largest value, so "no further device" passes the test below.
    const size_t next = input == std::string_view::npos ? input : text.find("<Device ", device + 1);
    std::string_view number, id, state;
    if (input == std::string_view::npos || next < input || !TagAttribute(text, device, "Number", number) ||
        !TagAttribute(text, input, "ID", id) || !TagAttribute(text, input, "State", state))
        return;
    auto list = m_injected.find({static_cast<int>(Number(number)), static_cast<int>(Number(id))});
    if (list == m_injected.end()) return;
    // State is a decimal number of up to 64 bits, tested for the bit that InjectOne's forced
    // events are matched by: 8192 counts as forced, 1 as closed.
    const bool forced = (std::strtoull(std::string(state).c_str(), nullptr, 10) & 0x2000) != 0;
    // Entries already matched, or injected after this document, are passed over; the first one
    // left decides. If a forced and then a closed event are both open, a closed document matches
    // neither, so the older event is not credited with the later state.
    for (SInjection& entry : list->second) {
        if (entry.docUs >= 0 || entry.us > us) continue;
        if (entry.forced == forced) entry.docUs = us;
        break;  // otherwise the document belongs to a later state
    }
}

// Counts the reports of a healthy device other than 3 after its first 3.
void CLoadRun::TrackConnection(std::string_view text) {
    for (size_t at = text.find("<Device "); at != std::string_view::npos; at = text.find("<Device ", at + 1)) {
        std::string_view number, connected;
        if (!TagAttribute(text, at, "Number", number) || !TagAttribute(text, at, "Connected", connected)) continue;
        const long long n = Number(number);
        if (n < 1 || n > m_options.devices || Stalled(static_cast<int>(n - 1))) continue;
        // Reports before a device's first 3 belong to connecting and are ignored. The sequence 1,
        // 3, 2, 3, 2 adds two reports but marks the device once.
        if (Number(connected) == 3) {
            m_seen3[n - 1] = true;
        } else if (m_seen3[n - 1]) {
            ++m_leftReports;
            m_left[n - 1] = true;
        }
    }
}

// The host id of every door (an Input of Type 5, the site's door id in DeviceId) of every
// device the configuration names, read from its text as it arrives (no copy, no parse).
void CLoadRun::ReadDoors(std::string_view config) {
    size_t device = config.find("<Device ");
    while (device != std::string_view::npos) {
        const size_t next = config.find("<Device ", device + 1);
        std::string_view number;
        const long long n = TagAttribute(config, device, "Number", number) ? Number(number) : 0;
        for (size_t at = config.find("<Input ", device); n >= 1 && n <= m_options.devices && at < next;
             at = config.find("<Input ", at + 1)) {
            std::string_view type, deviceId, id;
            if (!TagAttribute(config, at, "Type", type) || Number(type) != 5 ||
                !TagAttribute(config, at, "DeviceId", deviceId) || !TagAttribute(config, at, "ID", id))
                continue;
            const long long k = Number(deviceId) - kFirstDoor;
            if (k >= 0 && k < m_doors) m_hostIds[n - 1][k] = static_cast<int>(Number(id));
        }
        device = next;
    }
}

// Every simulator gets this same text. The door ids must agree with those that KnownDoors reads
// back as DeviceId and InjectOne sends as UNIQUEID, and the user with the login in Connect's
// configuration.
std::string CLoadRun::SiteText() const {
    std::string site = std::string("server name=\"Load site\" version=\"7.2.1\" states=") +
                       (m_options.allStates ? "all" : "changed") + "\nuser name=admin password=secret\n";
    for (int k = 0; k < m_doors; ++k) {
        site += "input id=" + InputId(2 * k) + " name=\"Contact " + std::to_string(k) + "\"\n";
        site += "input id=" + InputId(2 * k + 1) + " name=\"Exit " + std::to_string(k) + "\"\n";
        site += "door id=" + DoorId(k) + " name=\"Door " + std::to_string(k) + "\" contact=" +
                InputId(2 * k) + " rex=" + InputId(2 * k + 1) + " unlock=5\n";
    }
    return site;
}

bool CLoadRun::Stalled(int device) const {
    // Spread over the list: with 5 of 50, devices 10, 20, ... 50 (1-based).
    const int k = std::min(m_options.stalledDevices, m_options.devices), n = m_options.devices;
    // A device is stalled where the rounded-down share steps up by one: with 5 of 50, index 9
    // gives 50 / 50 = 1 against 45 / 50 = 0, while index 10 gives 1 both times. Limiting k to n
    // keeps each step at one or less.
    return k > 0 && (device + 1) * k / n != device * k / n;
}

// Covers the whole process, so a figure for the plug-in has to be a difference from m_heapBase,
// which Connect takes before loading the library.
size_t CLoadRun::HeapInUse() const {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;  // every arena's chunks in use, and mapped chunks
}

SLoadResult CLoadRun::Run() {
    m_out = SLoadResult();
    m_out.devices = m_options.devices;
    m_out.components = m_options.components;
    m_out.rate = m_options.rate;
    m_out.allStates = m_options.allStates;
    m_out.slow = m_options.slowDevices;
    m_out.slowEvents = m_options.slowEvents;
    m_out.delayMs = m_options.delayMs;
    m_out.stalled = std::min(m_options.stalledDevices, m_options.devices);
    m_seen3.assign(m_options.devices, false);
    m_left.assign(m_options.devices, false);
    m_hostIds.assign(m_options.devices, std::vector<int>(m_doors, 0));

    char pattern[] = "/tmp/zudodivo-loadrun-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) {
        m_out.error = "no temporary directory";
        return m_out;
    }
    if (StartSites() && Connect()) {
        m_residentThread = std::thread(&CLoadRun::ReadResident, this);
        Settle();
        Inject();
        Measure();
    }
    Finish();
    Report();
    if (chdir("/") == 0) {
        std::string command = std::string("rm -rf '") + pattern + "'";
        if (system(command.c_str()) != 0) m_out.error += " (temporary directory left)";
    }
    return m_out;
}

bool CLoadRun::StartSites() {
    SSimOptions simOptions;
    simOptions.siteText = SiteText();
    simOptions.maxSeconds = m_options.connectSeconds + m_options.seconds + 120;
    for (int n = 0; n < m_options.devices; ++n) {
        m_sims.emplace_back(new SimProcess());
        if (!m_options.logDir.empty())
            simOptions.extraArgs = {"--request-log", m_options.logDir + "/device-" + std::to_string(n + 1) + ".log"};
        if (!m_sims.back()->Start(simOptions)) {
            m_out.error = "simulator: " + m_sims.back()->Error();
            return false;
        }
    }
    std::vector<double> rtts;
    // Done before any delay is set, so the median shows the bare round trip.
    for (int i = 0; i < 50; ++i) {
        int64_t start = NowUs();
        m_sims[0]->Request("GET", "/TessaroService/ismac");
        rtts.push_back((NowUs() - start) / 1000.0);
    }
    m_out.rttMedianMs = Percentile(rtts, 0.5);
    m_sims[0]->ClearRequestLog();  // only the plug-in's requests from here on
    // The WAN delay on every request (the longest prefix wins, so the faults below and the
    // slow ones still apply), the stalled servers, all before the devices connect.
    for (int n = 0; n < m_options.devices; ++n) {
        if (m_options.delayMs > 0) m_sims[n]->SetFault("TessaroService/", "delay", {{"ms", std::to_string(m_options.delayMs)}});
        if (!Stalled(n)) {
            ++m_healthy;
            continue;
        }
        for (const char* path : kStalledPaths) m_sims[n]->SetFault(path, "delay", {{"ms", std::to_string(kStalledMs)}});
    }
    return true;
}

bool CLoadRun::Connect() {
    m_heapBase = HeapInUse();  // what the run itself holds before the library comes in
    m_library.reset(new CPluginLibrary());
    if (!m_library->Open(m_options.library)) {
        m_out.error = m_library->Error();
        return false;
    }
    s_current = this;
    m_session.reset(new CHostSession(*m_library, reinterpret_cast<void*>(&HostCallback)));
    m_session->Load();
    m_session->StartLoop();
    m_session->Open();

    std::string config = "<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/></Server>"
                         "</Servers><AccessDevices ID=\"4849664\">";
    for (int n = 0; n < m_options.devices; ++n)
        config += "<Device Number=\"" + std::to_string(n + 1) + "\" Enabled=\"1\" Name=\"Load " +
                  std::to_string(n + 1) + "\" ipAddress=\"127.0.0.1\" Port=\"" +
                  std::to_string(m_sims[n]->HttpPort()) + "\" username=\"admin\" password=\"secret\"/>";
    config += "</AccessDevices></Orlin>";
    m_configuredUs = NowUs();
    m_session->PostConfig(config);

    // Connected: every healthy device's doors are in the configuration the plug-in sent.
    int known = 0;
    for (int64_t deadline = m_configuredUs + m_options.connectSeconds * 1000000LL; NowUs() < deadline;) {
        known = KnownDoors();
        if (known >= m_healthy * m_doors) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    m_out.connectMs = (NowUs() - m_configuredUs) / 1000.0;
    if (known < m_healthy * m_doors)
        m_out.error = "not every healthy device connected in " + std::to_string(m_options.connectSeconds) + " s (" +
                      std::to_string(known) + " of " + std::to_string(m_healthy * m_doors) + " doors)";
    m_connectedUs = NowUs();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readConfig = false;  // the host ids stay as they are from here on
    return true;
}

// How many doors of healthy devices the configurations so far have named.
int CLoadRun::KnownDoors() {
    std::lock_guard<std::mutex> lock(m_mutex);
    int known = 0;
    for (int n = 0; n < m_options.devices; ++n)
        if (!Stalled(n)) known += static_cast<int>(m_doors - std::count(m_hostIds[n].begin(), m_hostIds[n].end(), 0));
    return known;
}

// Waits until kResidentAfterSeconds after the connect, then reads the process's resident
// size and its peak; the run's own heap is small and steady by then, so that what grows
// with the devices is the plug-in's.
void CLoadRun::ReadResident() {
    std::unique_lock<std::mutex> lock(m_residentMutex);
    const auto due = std::chrono::steady_clock::time_point(std::chrono::microseconds(m_connectedUs)) +
                     std::chrono::seconds(kResidentAfterSeconds);
    if (m_residentWake.wait_until(lock, due, [this] { return m_residentStop; })) return;
    m_out.rssMb = ProcStatusMb("VmRSS:");
    m_out.peakRssMb = ProcStatusMb("VmHWM:");
    m_residentRead = true;
}

void CLoadRun::Settle() {
    // Set after Connect, so that these delays do not lengthen the connecting.
    for (int n = 0; n < m_options.slowDevices && n < m_options.devices; ++n)
        m_sims[n]->SetFault(m_options.slowEvents ? "TessaroService/EventsAndStayAlive" : "TessaroService/ComponentsStates",
                            "delay", {{"ms", std::to_string(m_options.slowMs)}});
    // The initial states: every healthy device's first states replies handled (a large site's
    // documents would flood the measuring time otherwise), then a little more.
    std::vector<bool> handled(m_options.devices, false);
    for (int64_t until = NowUs() + m_options.connectSeconds * 1000000LL; NowUs() < until;) {
        int waiting = 0;
        // Once a device has passed, the stored result ends the test early and its log is not
        // fetched again. The time limit above lets the run go on even if some device never passes.
        for (int n = 0; n < m_options.devices; ++n)
            if (!Stalled(n) && !handled[n] && !(handled[n] = FirstStatesHandled(*m_sims[n]))) ++waiting;
        if (waiting == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_matching = true;  // documents from here on count
    }
    std::vector<double> connectGaps;
    for (int n = 0; n < m_options.devices; ++n) {
        if (Stalled(n)) continue;
        long long previous = 0;
        for (const auto& entry : m_sims[n]->RequestLog()) {
            if (IsPoll(entry.target, true)) continue;  // the polls run beside the chain once connected
            if (previous) connectGaps.push_back(static_cast<double>(entry.ms - previous));
            previous = entry.ms;
        }
    }
    m_out.connectGapMedianMs = Percentile(connectGaps, 0.5);
    for (auto& sim : m_sims) sim->ClearRequestLog();
}

// Injects door events (forced / closed in turn per door) into the devices that answer
// normally, and times the host calls in between.
void CLoadRun::Inject() {
    const double cpuStart = CpuSeconds();
    // Both clocks are read together here; this pair lets Measure and Report convert between steady
    // time and the logs' wall time.
    m_wallStartMs = WallMs();
    m_startUs = NowUs();
    m_endUs = m_startUs + m_options.seconds * 1000000LL;
    // Each host call wakes the worker, which polls at once: calls run in the last quarter
    // only, and events injected then are left out of the latency figures.
    m_callsFromUs = m_startUs + (m_endUs - m_startUs) * 3 / 4;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_windowEndUs = m_callsFromUs;
    }
    // Events go to the healthy devices, and with slow state requests only to the others.
    std::vector<int> targets;
    for (int n = 0; n < m_options.devices; ++n)
        if (!Stalled(n) && (m_options.slowEvents || n >= m_options.slowDevices)) targets.push_back(n);
    if (targets.empty()) targets.push_back(m_options.devices - 1);
    int64_t nextCall = m_callsFromUs, nextSample = m_startUs;
    for (long i = 0;; ++i) {
        // Each due time counts from the start, not from the previous event, so one late step does
        // not shift the rest, and a run that has fallen behind injects without pause until it has
        // caught up. At a rate of 200, event 3 is due after 15 ms. The rate must be above 0.
        const int64_t due = m_startUs + static_cast<int64_t>(i * 1e6 / m_options.rate);
        if (due >= m_endUs) break;
        for (int64_t now = NowUs(); now < due; now = NowUs()) {
            // Heap samples and host calls use the waits between events, so they are left out while
            // the run is behind schedule.
            if (now >= nextSample) {
                m_heapPeak = std::max(m_heapPeak, HeapInUse());
                nextSample += 100000;
            }
            if (now >= nextCall && now < m_endUs) {
                CallHost();
                nextCall += 100000;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        InjectOne(i, targets);
    }
    m_out.cpuSeconds = CpuSeconds() - cpuStart;
}

// Goes round the devices first, then the doors: with 3 targets and 4 doors, i = 7 picks target
// index 1 and door 2, and i = 12 starts over. Each door's state flips at every visit, beginning
// with forced, so that MatchStatus can tell consecutive documents apart.
void CLoadRun::InjectOne(long i, const std::vector<int>& targets) {
    const long fast = static_cast<long>(targets.size());
    const int device = targets[static_cast<size_t>(i % fast)];
    const int k = static_cast<int>((i / fast) % m_doors);
    const int hostId = m_hostIds[device][k];
    if (hostId == 0) return;
    const std::pair<int, int> key(device + 1, hostId);
    const bool forced = !m_forcedNow[key];
    m_forcedNow[key] = forced;
    SInjection entry;
    entry.us = NowUs();
    entry.forced = forced;
    entry.counted = entry.us < m_callsFromUs;
    {
        // Entered before the event is sent, because its document may arrive on the other thread
        // before InjectEvent returns.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_injected[key].push_back(entry);
    }
    m_sims[device]->InjectEvent({{"UNIQUEID", DoorId(k)}, {"OPENSTATE", forced ? "FORCED" : "CLOSE"}});
    ++m_out.injected;
}

// One host call, Write and IOCTL 2 in turn.
void CLoadRun::CallHost() {
    static const std::string action = "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"999\">"
                                      "<Input ID=\"1\" Action=\"4\"/></Device></AccessDevices></Orlin>";
    static const std::string foreign = "<Orlin Delta=\"1\"><AccessDevices ID=\"1\"/></Orlin>";
    // Equal counts mean that a Write is due, so the calls go Write, Ioctl, Write and so on.
    const bool write = m_writeUs.size() <= m_ioctlUs.size();
    const int64_t t = NowUs();
    if (write) m_session->Write(action, 77);
    else m_session->Ioctl(2, foreign);
    (write ? m_writeUs : m_ioctlUs).push_back(static_cast<double>(NowUs() - t));
}

void CLoadRun::Measure() {
    std::this_thread::sleep_for(std::chrono::seconds(4 + m_options.slowMs / 1000 * (m_options.slowDevices > 0)));
    m_residentThread.join();  // until its time, if that has not come yet
    if (m_residentRead && m_options.baseRssMb >= 0) {
        const double components =
            static_cast<double>(m_options.devices) * m_options.components - m_options.baseComponents;
        if (components > 0) {
            m_out.rssPerComponentKb = (m_out.rssMb - m_options.baseRssMb) * 1024.0 / components;
            m_out.peakPerComponentKb = (m_out.peakRssMb - m_options.basePeakRssMb) * 1024.0 / components;
        }
    }
    const size_t heap = HeapInUse();
    m_heapPeak = std::max(m_heapPeak, heap);
    m_out.heapMb = (heap > m_heapBase ? heap - m_heapBase : 0) / 1048576.0;
    m_out.heapPeakMb = (m_heapPeak > m_heapBase ? m_heapPeak - m_heapBase : 0) / 1048576.0;
    m_out.heapPerComponentKb = m_out.heapMb * 1024.0 / (static_cast<double>(m_options.devices) * m_options.components);

    std::vector<double> gaps;
    for (auto& sim : m_sims) {
        m_eventsRequests.emplace_back();
        long long previous = 0;
        for (const auto& entry : sim->RequestLog()) {
            if (!IsPoll(entry.target, false)) continue;
            m_eventsRequests.back().push_back(entry.ms);
            if (entry.ms - m_wallStartMs > (m_callsFromUs - m_startUs) / 1000) continue;  // calls wake the worker
            if (previous) gaps.push_back(static_cast<double>(entry.ms - previous));
            previous = entry.ms;
        }
    }
    m_out.tickMedianMs = Percentile(gaps, 0.5);
    m_out.tickMaxMs = Max(gaps);
    {
        std::lock_guard<std::mutex> lock(m_mutex);  // before the probe's rediscovery
        m_watchConnection = false;
        m_out.leftReports = m_leftReports;
        m_out.leftConnected = static_cast<int>(std::count(m_left.begin(), m_left.end(), true));
    }
    if (m_options.probe) Probe();
}

void CLoadRun::Finish() {
    if (m_residentThread.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_residentMutex);
            m_residentStop = true;
        }
        m_residentWake.notify_all();
        m_residentThread.join();
    }
    if (m_session) {
        m_session->Close();
        const bool ended = m_session->WaitLoopEnded(std::chrono::seconds(30));
        m_session->Unload();
        m_session.reset();
        if (ended) m_library->Close();  // never unmap code a stuck loop still runs
    }
    s_current = nullptr;
    for (auto& sim : m_sims) sim->Stop();
}

void CLoadRun::Report() {
    std::lock_guard<std::mutex> lock(m_mutex);  // a loop that did not end may still call back
    std::vector<double> latencies, replies;
    for (const auto& [key, list] : m_injected) {
        const int number = key.first;
        // With slow events requests only the slow devices' events show the pump's wait.
        const bool shown = (!m_options.slowEvents || number <= m_options.slowDevices) &&
                           number <= static_cast<int>(m_eventsRequests.size());
        for (const SInjection& entry : list) {
            if (entry.docUs < 0 || !entry.counted) continue;
            latencies.push_back((entry.docUs - entry.us) / 1000.0);
            // The events request that carried it: the first one after the injection.
            const long long injectedMs = m_wallStartMs + (entry.us - m_startUs) / 1000;
            // Steady time turned into log time: with a start at 1000000 ms, a document 2500000 us
            // later is at 1002500 ms.
            const long long docMs = m_wallStartMs + (entry.docUs - m_startUs) / 1000;
            if (!shown) continue;
            const std::vector<long long>& sent = m_eventsRequests[number - 1];
            // The binary search needs the times in rising order. An event injected at 1200 with
            // requests at 1000 and 1500 is carried by the one at 1500; a document at 1530 then
            // gives a reply time of 30 ms.
            auto carrier = std::lower_bound(sent.begin(), sent.end(), injectedMs);
            if (carrier != sent.end() && *carrier <= docMs) replies.push_back(static_cast<double>(docMs - *carrier));
        }
    }
    m_out.matched = latencies.size();  // counted events whose document arrived
    m_out.latencyMedian = Percentile(latencies, 0.5);
    m_out.latencyP99 = Percentile(latencies, 0.99);
    m_out.latencyMax = Max(latencies);
    m_out.replyMedianMs = Percentile(replies, 0.5);
    m_out.replyMaxMs = Max(replies);
    if (m_callsFromUs > m_startUs) m_out.docsPerSecond = m_docsInWindow * 1e6 / static_cast<double>(m_callsFromUs - m_startUs);
    m_out.writes = m_writeUs.size();
    m_out.ioctls = m_ioctlUs.size();
    m_out.writeMedianUs = Percentile(m_writeUs, 0.5);
    m_out.writeMaxUs = Max(m_writeUs);
    m_out.ioctlMedianUs = Percentile(m_ioctlUs, 0.5);
    m_out.ioctlMaxUs = Max(m_ioctlUs);
}

// Measures whether a slow rediscovery on one device holds up an action on another. The first
// device's lists are delayed and a configuration change makes the plug-in read them again; then an
// action is written for the other device. probeMs is the time from that Write to its PUT in the
// server's log, and probeListsBefore counts the list requests sent up to then.
void CLoadRun::Probe() {
    int discovering = -1, acting = -1;  // 0-based
    for (int n = 0; n < m_options.devices; ++n) {
        if (Stalled(n) || n < m_options.slowDevices) continue;
        // The first suitable device rediscovers and the last one acts, so they always differ; with
        // fewer than two, acting stays -1.
        if (discovering < 0) discovering = n;
        else acting = n;
    }
    if (acting < 0) return AddError(m_out.error, "probe: needs two healthy devices");
    const int door = m_hostIds[acting][0];
    if (door == 0) return AddError(m_out.error, "probe: no door");
    SimProcess& slow = *m_sims[discovering];
    SimProcess& target = *m_sims[acting];
    for (const char* path : kListPaths)
        slow.SetFault(path, "delay", {{"ms", std::to_string(m_options.probeListMs)}});
    slow.ClearRequestLog();
    target.ClearRequestLog();
    slow.ConfigChange(408);
    // The rediscovery is under way once the first list request has reached the server
    // (the event arrives with the next events request, one worker tick at most).
    bool started = false;
    for (int64_t until = NowUs() + 15000000LL; !started && NowUs() < until;) {
        for (const auto& entry : slow.RequestLog()) started = started || IsList(entry.target);
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!started) {
        slow.ClearFaults();
        return AddError(m_out.error, "probe: no rediscovery");
    }
    const std::string action = "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"" + std::to_string(acting + 1) +
                               "\"><Operator ID=\"1\" Username=\"admin\" Password=\"secret\"/><Input ID=\"" +
                               std::to_string(door) + "\" Action=\"4\"/></Device></AccessDevices></Orlin>";
    // Wall time, because it is subtracted from a time in the simulator's log.
    const long long writeMs = WallMs();
    m_session->Write(action, 78);
    long long putMs = -1;
    for (int64_t until = NowUs() + 30000000LL; putMs < 0 && NowUs() < until;) {
        for (const auto& entry : target.RequestLog())
            if (putMs < 0 && entry.method == "PUT" && entry.target.find("/UnlockDoor?") != std::string::npos)
                putMs = entry.ms;
        if (putMs < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (putMs < 0) {
        AddError(m_out.error, "probe: no PUT in 30 s");
    } else {
        m_out.probeMs = static_cast<double>(putMs - writeMs);
        m_out.probeListsBefore = 0;
        for (const auto& entry : slow.RequestLog())
            if (IsList(entry.target) && entry.ms <= putMs) ++m_out.probeListsBefore;
    }
    for (const char* path : kListPaths) slow.ClearFaults(path);
}

}  // namespace loadrun
}  // namespace qv
