// One end-to-end load run against simulators on 127.0.0.1. Thread: the run's own thread;
// HostCallback runs on the plug-in's loop thread and only copies what it needs.
#include "CLoadRun.h"

#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <tinyxml2.h>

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

CLoadRun* CLoadRun::s_current = nullptr;

int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {

std::string DoorId(int k) { return std::to_string(1000 + k); }
std::string InputId(int k) { return std::to_string(5000 + k); }

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

double ProcStatusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, std::strlen(field), field) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024.0;
    return 0;
}

double CpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct SInjection {
    int64_t us;
    bool forced;
    bool counted;  // false in the last quarter, where host calls wake the worker early
    bool matched = false;
};

}  // namespace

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
    if (category == harness::record::kCategoryStatus) {
        m_status.push_back(SDoc{us, text});
        if (std::strstr(text, "Connected=\"")) m_connection.push_back(SDoc{us, text});
    }
    else if (category == harness::record::kCategoryConfig) m_lastConfig = text;
}

std::string CLoadRun::SiteText() const {
    int doors = std::max(1, m_options.components / 5);
    std::string site = "server name=\"Load site\" version=\"7.2.1\"\nuser name=admin password=secret\n";
    for (int k = 0; k < doors; ++k) {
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
    return k > 0 && (device + 1) * k / n != device * k / n;
}

namespace {

// The requests a stalled server answers only after the plug-in's 10 s time-out.
const char* const kStalledPaths[] = {
    "TessaroService/Login", "TessaroService/Inputs", "TessaroService/Relays", "TessaroService/Doors",
    "TessaroService/LockDoor", "TessaroService/UnlockDoor", "TessaroService/TemporarilyUnlockDoor",
    "TessaroService/ArmDoor", "TessaroService/DisarmDoor", "TessaroService/EnableReader",
    "TessaroService/DisableReader", "TessaroService/OneTimeAccess", "TessaroService/ActivateRelay",
    "TessaroService/TemporarilyActivateRelay", "TessaroService/DeactivateRelay",
    "TessaroService/InputContinuousSupervision", "TessaroService/InputNoSupervision",
    "TessaroService/InputNoSupervisionTemporarily", "TessaroService/InputNormal"};
const int kStalledMs = 11000;

// The three component lists (not the records below them: "Doors/ID" stays fast).
const char* const kListPaths[] = {"TessaroService/Inputs?", "TessaroService/Relays?", "TessaroService/Doors?"};

long long WallMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool IsList(const std::string& target) {
    for (const char* path : kListPaths)
        if (target.compare(1, std::strlen(path), path) == 0) return true;
    return false;
}

}  // namespace

void CLoadRun::CountLeftConnected(SLoadResult& out) {
    std::vector<SDoc> docs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        docs.swap(m_connection);
    }
    std::map<int, bool> seen3;
    std::map<int, bool> left;
    for (const SDoc& doc : docs) {
        tinyxml2::XMLDocument xml;
        if (xml.Parse(doc.text.c_str()) != tinyxml2::XML_SUCCESS || !xml.RootElement()) continue;
        const tinyxml2::XMLElement* access = xml.RootElement()->FirstChildElement("AccessDevices");
        for (const tinyxml2::XMLElement* d = access ? access->FirstChildElement("Device") : nullptr; d;
             d = d->NextSiblingElement("Device")) {
            const int number = d->IntAttribute("Number");
            if (!d->Attribute("Connected") || number < 1 || number > m_options.devices || Stalled(number - 1)) continue;
            const int connected = d->IntAttribute("Connected");
            if (connected == 3) seen3[number] = true;
            else if (seen3[number]) {
                ++out.leftReports;
                left[number] = true;
            }
        }
    }
    out.leftConnected = static_cast<int>(left.size());
}

void CLoadRun::Probe(std::vector<std::unique_ptr<SimProcess>>& sims, CHostSession& session,
                     const std::map<std::pair<int, std::string>, int>& hostIds, SLoadResult& out) {
    int discovering = -1, acting = -1;  // 0-based
    for (int n = 0; n < m_options.devices; ++n) {
        if (Stalled(n) || n < m_options.slowDevices) continue;
        if (discovering < 0) discovering = n;
        else acting = n;
    }
    if (acting < 0) {
        out.error += out.error.empty() ? "probe: needs two healthy devices" : "; probe: needs two healthy devices";
        return;
    }
    auto door = hostIds.find({acting + 1, DoorId(0)});
    if (door == hostIds.end()) {
        out.error += out.error.empty() ? "probe: no door" : "; probe: no door";
        return;
    }
    SimProcess& slow = *sims[discovering];
    SimProcess& target = *sims[acting];
    for (const char* path : kListPaths)
        slow.SetFault(path, "delay", {{"ms", std::to_string(m_options.probeListMs)}});
    slow.ClearRequestLog();
    target.ClearRequestLog();
    slow.ConfigChange(408);
    // The rediscovery is under way once the first list request has reached the server
    // (the event arrives with the next events request, one worker tick at most).
    bool started = false;
    for (int64_t until = NowUs() + 15000000LL; !started && NowUs() < until;) {
        for (const auto& entry : slow.RequestLog())
            if (IsList(entry.target)) started = true;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!started) {
        out.error += out.error.empty() ? "probe: no rediscovery" : "; probe: no rediscovery";
        slow.ClearFaults();
        return;
    }
    const std::string action = "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"" +
                               std::to_string(acting + 1) +
                               "\"><Operator ID=\"1\" Username=\"admin\" Password=\"secret\"/><Input ID=\"" +
                               std::to_string(door->second) + "\" Action=\"4\"/></Device></AccessDevices></Orlin>";
    const long long writeMs = WallMs();
    session.Write(action, 78);
    long long putMs = -1;
    for (int64_t until = NowUs() + 30000000LL; putMs < 0 && NowUs() < until;) {
        for (const auto& entry : target.RequestLog())
            if (entry.method == "PUT" && entry.target.find("/UnlockDoor?") != std::string::npos) {
                putMs = entry.ms;
                break;
            }
        if (putMs < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (putMs < 0) {
        out.error += out.error.empty() ? "probe: no PUT in 30 s" : "; probe: no PUT in 30 s";
    } else {
        out.probeMs = static_cast<double>(putMs - writeMs);
        out.probeListsBefore = 0;
        for (const auto& entry : slow.RequestLog())
            if (IsList(entry.target) && entry.ms <= putMs) ++out.probeListsBefore;
    }
    for (const char* path : kListPaths) slow.ClearFaults(path);
}

SLoadResult CLoadRun::Run() {
    SLoadResult out;
    out.devices = m_options.devices;
    out.components = m_options.components;
    out.rate = m_options.rate;
    out.slow = m_options.slowDevices;
    out.slowEvents = m_options.slowEvents;
    out.delayMs = m_options.delayMs;
    out.stalled = std::min(m_options.stalledDevices, m_options.devices);
    const int doors = std::max(1, m_options.components / 5);

    char pattern[] = "/tmp/zudodivo-loadrun-XXXXXX";
    if (!mkdtemp(pattern) || chdir(pattern) != 0) {
        out.error = "no temporary directory";
        return out;
    }
    std::vector<std::unique_ptr<SimProcess>> sims;
    SSimOptions simOptions;
    simOptions.siteText = SiteText();
    simOptions.maxSeconds = m_options.connectSeconds + m_options.seconds + 120;
    for (int n = 0; n < m_options.devices; ++n) {
        sims.emplace_back(new SimProcess());
        if (!m_options.logDir.empty())
            simOptions.extraArgs = {"--request-log", m_options.logDir + "/device-" + std::to_string(n + 1) + ".log"};
        if (!sims.back()->Start(simOptions)) {
            out.error = "simulator: " + sims.back()->Error();
            return out;
        }
    }
    std::vector<double> rtts;
    for (int i = 0; i < 50; ++i) {
        int64_t start = NowUs();
        sims[0]->Request("GET", "/TessaroService/ismac");
        rtts.push_back((NowUs() - start) / 1000.0);
    }
    out.rttMedianMs = Percentile(rtts, 0.5);
    sims[0]->ClearRequestLog();  // only the plug-in's requests from here on
    // The WAN delay on every request (the longest prefix wins, so the faults below and the
    // slow ones still apply), the stalled servers, all before the devices connect.
    int healthy = 0;
    for (int n = 0; n < m_options.devices; ++n) {
        if (m_options.delayMs > 0) sims[n]->SetFault("TessaroService/", "delay", {{"ms", std::to_string(m_options.delayMs)}});
        if (!Stalled(n)) {
            ++healthy;
            continue;
        }
        for (const char* path : kStalledPaths) sims[n]->SetFault(path, "delay", {{"ms", std::to_string(kStalledMs)}});
    }

    CPluginLibrary library;
    if (!library.Open(m_options.library)) {
        out.error = library.Error();
        return out;
    }
    s_current = this;
    std::unique_ptr<CHostSession> session(new CHostSession(library, reinterpret_cast<void*>(&HostCallback)));
    session->Load();
    session->StartLoop();
    session->Open();

    std::string config = "<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"5\"/></Server>"
                         "</Servers><AccessDevices ID=\"4849664\">";
    for (int n = 0; n < m_options.devices; ++n)
        config += "<Device Number=\"" + std::to_string(n + 1) + "\" Enabled=\"1\" Name=\"Load " +
                  std::to_string(n + 1) + "\" ipAddress=\"127.0.0.1\" Port=\"" +
                  std::to_string(sims[n]->HttpPort()) + "\" username=\"admin\" password=\"secret\"/>";
    config += "</AccessDevices></Orlin>";
    int64_t configured = NowUs();
    session->PostConfig(config);

    // Connected: every healthy device's doors are in the configuration the plug-in sent.
    std::map<std::pair<int, std::string>, int> hostIds;
    int connectedDoors = 0;
    int64_t deadline = configured + m_options.connectSeconds * 1000000LL;
    while (NowUs() < deadline) {
        std::string last;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            last = m_lastConfig;
        }
        hostIds.clear();
        int healthyDoors = 0;
        tinyxml2::XMLDocument doc;
        if (!last.empty() && doc.Parse(last.c_str()) == tinyxml2::XML_SUCCESS && doc.RootElement()) {
            const tinyxml2::XMLElement* access = doc.RootElement()->FirstChildElement("AccessDevices");
            for (const tinyxml2::XMLElement* d = access ? access->FirstChildElement("Device") : nullptr; d;
                 d = d->NextSiblingElement("Device"))
                for (const tinyxml2::XMLElement* c = d->FirstChildElement("Input"); c; c = c->NextSiblingElement("Input"))
                    if (c->IntAttribute("Type") == 5 && c->Attribute("DeviceId")) {
                        const int number = d->IntAttribute("Number");
                        hostIds[{number, c->Attribute("DeviceId")}] = c->IntAttribute("ID");
                        if (number >= 1 && number <= m_options.devices && !Stalled(number - 1)) ++healthyDoors;
                    }
        }
        connectedDoors = healthyDoors;
        if (healthyDoors >= healthy * doors) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    out.connectMs = (NowUs() - configured) / 1000.0;
    if (connectedDoors < healthy * doors)
        out.error = "not every healthy device connected in " + std::to_string(m_options.connectSeconds) + " s (" +
                    std::to_string(connectedDoors) + " of " + std::to_string(healthy * doors) + " doors)";

    for (int n = 0; n < m_options.slowDevices && n < m_options.devices; ++n)
        sims[n]->SetFault(m_options.slowEvents ? "TessaroService/EventsAndStayAlive" : "TessaroService/ComponentsStates",
                          "delay", {{"ms", std::to_string(m_options.slowMs)}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));  // initial states settle
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status.clear();
    }
    std::vector<double> connectGaps;
    for (int n = 0; n < m_options.devices; ++n) {
        if (Stalled(n)) continue;
        long long previous = 0;
        for (const auto& entry : sims[n]->RequestLog()) {
            if (entry.target.compare(0, 34, "/TessaroService/EventsAndStayAlive") == 0 ||
                entry.target.compare(0, 32, "/TessaroService/ComponentsStates") == 0)
                continue;  // the polls run beside the chain once connected
            if (previous) connectGaps.push_back(static_cast<double>(entry.ms - previous));
            previous = entry.ms;
        }
    }
    out.connectGapMedianMs = Percentile(connectGaps, 0.5);
    for (auto& sim : sims) sim->ClearRequestLog();

    // Inject door events (forced / closed in turn per door) into the devices that answer
    // normally, and time the host calls in between.
    std::map<std::pair<int, int>, std::vector<SInjection>> injected;  // (device, host id)
    std::map<std::pair<int, int>, bool> forcedNow;
    std::vector<double> calls;
    const std::string action = "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"999\">"
                               "<Input ID=\"1\" Action=\"4\"/></Device></AccessDevices></Orlin>";
    const std::string foreign = "<Orlin Delta=\"1\"><AccessDevices ID=\"1\"/></Orlin>";
    double cpuStart = CpuSeconds();
    const long long wallStartMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch()).count();
    int64_t start = NowUs();
    int64_t end = start + m_options.seconds * 1000000LL;
    // Events go to the healthy devices, and with slow state requests only to the others.
    std::vector<int> targets;
    for (int n = 0; n < m_options.devices; ++n)
        if (!Stalled(n) && (m_options.slowEvents || n >= m_options.slowDevices)) targets.push_back(n);
    if (targets.empty()) targets.push_back(m_options.devices - 1);
    const int fast = static_cast<int>(targets.size());
    // Each host call wakes the worker, which polls at once: calls run in the last quarter
    // only, and events injected then are left out of the latency figures.
    int64_t callsFrom = start + (end - start) * 3 / 4;
    int64_t nextCall = callsFrom;
    for (long i = 0;; ++i) {
        int64_t due = start + static_cast<int64_t>(i * 1e6 / m_options.rate);
        if (due >= end) break;
        while (NowUs() < due) {
            if (NowUs() >= nextCall && NowUs() < end) {
                int64_t t = NowUs();
                if ((nextCall / 1000) % 2) session->Write(action, 77);
                else session->Ioctl(2, foreign);
                calls.push_back(static_cast<double>(NowUs() - t));
                nextCall += 100000;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        int device = targets[static_cast<size_t>(i % fast)];
        int k = static_cast<int>((i / fast) % doors);
        auto found = hostIds.find({device + 1, DoorId(k)});
        if (found == hostIds.end()) continue;
        std::pair<int, int> key(device + 1, found->second);
        bool forced = !forcedNow[key];
        forcedNow[key] = forced;
        SInjection entry;
        entry.us = NowUs();
        entry.forced = forced;
        entry.counted = entry.us < callsFrom;
        injected[key].push_back(entry);
        sims[device]->InjectEvent({{"UNIQUEID", DoorId(k)}, {"OPENSTATE", forced ? "FORCED" : "CLOSE"}});
        ++out.injected;
    }
    double cpuEnd = CpuSeconds();
    out.cpuSeconds = cpuEnd - cpuStart;
    std::this_thread::sleep_for(std::chrono::seconds(4 + m_options.slowMs / 1000 * (m_options.slowDevices > 0)));
    out.rssMb = ProcStatusMb("VmRSS:");
    out.peakRssMb = ProcStatusMb("VmHWM:");

    std::vector<double> gaps;
    std::vector<std::vector<long long>> eventsRequests;  // per device, wall ms
    for (auto& sim : sims) {
        eventsRequests.emplace_back();
        for (const auto& entry : sim->RequestLog())
            if (entry.target.compare(0, 34, "/TessaroService/EventsAndStayAlive") == 0)
                eventsRequests.back().push_back(entry.ms);
        long long previous = 0;
        for (const auto& entry : sim->RequestLog()) {
            if (entry.target.compare(0, 34, "/TessaroService/EventsAndStayAlive") != 0) continue;
            if (entry.ms - wallStartMs > (callsFrom - start) / 1000) break;  // calls wake the worker
            if (previous) gaps.push_back(static_cast<double>(entry.ms - previous));
            previous = entry.ms;
        }
    }
    out.tickMedianMs = Percentile(gaps, 0.5);
    out.tickMaxMs = gaps.empty() ? 0 : *std::max_element(gaps.begin(), gaps.end());

    CountLeftConnected(out);  // before the probe's rediscovery
    if (m_options.probe) Probe(sims, *session, hostIds, out);

    session->Close();
    bool ended = session->WaitLoopEnded(std::chrono::seconds(30));
    session->Unload();
    session.reset();
    s_current = nullptr;
    if (ended) library.Close();
    for (auto& sim : sims) sim->Stop();

    std::vector<SDoc> docs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        docs.swap(m_status);
    }
    std::vector<double> latencies;
    std::vector<double> replies;
    size_t inWindow = 0;
    for (const SDoc& doc : docs) {
        if (doc.us <= callsFrom) ++inWindow;
        tinyxml2::XMLDocument xml;
        if (xml.Parse(doc.text.c_str()) != tinyxml2::XML_SUCCESS || !xml.RootElement()) continue;
        const tinyxml2::XMLElement* access = xml.RootElement()->FirstChildElement("AccessDevices");
        const tinyxml2::XMLElement* device = access ? access->FirstChildElement("Device") : nullptr;
        const tinyxml2::XMLElement* input = device ? device->FirstChildElement("Input") : nullptr;
        if (!input) continue;
        auto list = injected.find({device->IntAttribute("Number"), input->IntAttribute("ID")});
        if (list == injected.end()) continue;
        bool forced = (input->Unsigned64Attribute("State") & 0x2000) != 0;
        for (SInjection& entry : list->second) {
            if (entry.matched || entry.us > doc.us) continue;
            if (entry.forced != forced) break;  // the document belongs to a later state
            entry.matched = true;
            if (!entry.counted) break;
            latencies.push_back((doc.us - entry.us) / 1000.0);
            // The events request that carried it: the first one after the injection.
            const long long injectedMs = wallStartMs + (entry.us - start) / 1000;
            const long long docMs = wallStartMs + (doc.us - start) / 1000;
            const int number = device->IntAttribute("Number");
            // With slow events requests only the slow devices' events show the pump's wait.
            const bool shown = !m_options.slowEvents || number <= m_options.slowDevices;
            if (shown && number >= 1 && number <= static_cast<int>(eventsRequests.size())) {
                const std::vector<long long>& sent = eventsRequests[number - 1];
                auto carrier = std::lower_bound(sent.begin(), sent.end(), injectedMs);
                if (carrier != sent.end() && *carrier <= docMs) replies.push_back(static_cast<double>(docMs - *carrier));
            }
            break;
        }
    }
    out.matched = latencies.size();  // counted events whose document arrived
    out.latencyMedian = Percentile(latencies, 0.5);
    out.latencyP99 = Percentile(latencies, 0.99);
    out.latencyMax = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end());
    out.replyMedianMs = Percentile(replies, 0.5);
    out.replyMaxMs = replies.empty() ? 0 : *std::max_element(replies.begin(), replies.end());
    out.docsPerSecond = inWindow * 1e6 / static_cast<double>(callsFrom - start);
    out.callMedianUs = Percentile(calls, 0.5);
    out.callMaxUs = calls.empty() ? 0 : *std::max_element(calls.begin(), calls.end());
    if (chdir("/") == 0) {
        std::string command = std::string("rm -rf '") + pattern + "'";
        if (system(command.c_str()) != 0) out.error += " (temporary directory left)";
    }
    return out;
}

}  // namespace loadrun
}  // namespace qv
