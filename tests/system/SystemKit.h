// Fixture for the system tests: the real plug-in library loaded through the harness loader in
// a temporary working directory of the test's own, one or more service simulators on
// loopback, and readers of the host documents and log lines the plug-in sends.
// Thread: the test's; the plug-in's loop runs on the host session's thread, the recorder is
// filled from the plug-in's threads. The harness loader is built in the i386 tree only: a test
// file that includes this kit compiles its tests where ZUDODIVO_HARNESS_LOADER is defined.
#pragma once

#if !defined(ZUDODIVO_HARNESS_LOADER)
#error "SystemKit.h needs the harness loader: guard the test file with ZUDODIVO_HARNESS_LOADER"
#endif

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "CHostSession.h"
#include "CMessageRecorder.h"
#include "CPluginLibrary.h"
#include "support/SimProcess.h"
#include "support/TempWorkDir.h"

namespace qv {
namespace system_test {

using namespace std::chrono_literals;
using harness::CHostSession;
using harness::CMessageRecorder;
using harness::CPluginLibrary;
using harness::SRecordedMessage;
using test::SimParams;
using test::SimProcess;
using test::SSimLogEntry;
using test::SSimOptions;

const char* const kOwnId = "4849664";
const uint32_t kStatusCategory = 4;
const uint32_t kConfigCategory = 256;

// One component as the plug-in describes it in its configuration document.
struct SHostComponent {
    int id = 0;
    int type = -1;
    std::string name;
    std::string deviceId;
};

// What one status document says about one device.
struct SStatusItem {
    size_t index = 0;        // position of the message in the recorder
    int number = 0;          // Device Number
    bool hasConnected = false;
    int connected = 0;
    std::vector<std::pair<int, uint64_t>> states;  // Input ID, State
    std::string text;
};

// Settings of one configured device.
struct SDeviceSpec {
    int number = 1;
    std::string address = "127.0.0.1";
    int port = 0;
    std::string user = "admin";
    std::string password = "secret";
    int enabled = 1;
    std::string name = "Site";
};

inline std::string DeviceElement(const SDeviceSpec& d) {
    std::ostringstream out;
    out << "<Device Number=\"" << d.number << "\" Enabled=\"" << d.enabled << "\" Name=\"" << d.name
        << "\" ipAddress=\"" << d.address << "\" Port=\"" << d.port << "\" username=\"" << d.user
        << "\" password=\"" << d.password << "\"/>";
    return out.str();
}

inline std::string ConfigDocument(const std::string& devices, int secondsPerConnect = 2, int delta = 0) {
    std::ostringstream out;
    out << "<Orlin Delta=\"" << delta << "\"><Servers><Server><Globals SecondsPerConnect=\""
        << secondsPerConnect << "\"/></Server></Servers><AccessDevices ID=\"" << kOwnId << "\">"
        << devices << "</AccessDevices></Orlin>";
    return out.str();
}

// An action document: one Device element with an optional Operator and Input children.
inline std::string ActionDocument(int number, const std::string& operatorAttributes,
                                  const std::string& inputs) {
    std::ostringstream out;
    out << "<Orlin><AccessDevices ID=\"" << kOwnId << "\"><Device Number=\"" << number << "\">";
    if (!operatorAttributes.empty()) out << "<Operator " << operatorAttributes << "/>";
    out << inputs << "</Device></AccessDevices></Orlin>";
    return out.str();
}

inline std::string InputAction(int id, int action, int timeout = -1) {
    std::ostringstream out;
    out << "<Input ID=\"" << id << "\" Action=\"" << action << "\"";
    if (timeout >= 0) out << " TemporaryActionTimeout=\"" << timeout << "\"";
    out << "/>";
    return out.str();
}

inline const tinyxml2::XMLElement* FindDevice(const tinyxml2::XMLDocument& doc, int number) {
    const tinyxml2::XMLElement* root = doc.FirstChildElement("Orlin");
    const tinyxml2::XMLElement* access = root ? root->FirstChildElement("AccessDevices") : nullptr;
    for (const tinyxml2::XMLElement* device = access ? access->FirstChildElement("Device") : nullptr; device;
         device = device->NextSiblingElement("Device"))
        if (device->IntAttribute("Number", -1) == number) return device;
    return nullptr;
}

inline std::vector<SHostComponent> ComponentsOf(const std::string& configText, int number) {
    std::vector<SHostComponent> out;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(configText.c_str()) != tinyxml2::XML_SUCCESS) return out;
    const tinyxml2::XMLElement* device = FindDevice(doc, number);
    for (const tinyxml2::XMLElement* input = device ? device->FirstChildElement("Input") : nullptr; input;
         input = input->NextSiblingElement("Input")) {
        SHostComponent c;
        c.id = input->IntAttribute("ID");
        c.type = input->IntAttribute("Type", -1);
        c.name = input->Attribute("Name") ? input->Attribute("Name") : "";
        c.deviceId = input->Attribute("DeviceId") ? input->Attribute("DeviceId") : "";
        out.push_back(c);
    }
    return out;
}

// Type codes of the host's component elements.
enum { kRelay = 0, kInput = 1, kLock = 2, kRex = 3, kReader = 4, kDoor = 5 };

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(m_workDir.Enter("zudodivo-system"));
        ASSERT_TRUE(m_library.Open(ZUDODIVO_LIBRARY)) << m_library.Error();
        m_recorder.Install();
        m_session.reset(new CHostSession(m_library, CMessageRecorder::CallbackAddress()));
    }

    void TearDown() override {
        StopPlugin();
        EXPECT_EQ(0u, m_recorder.Dropped()) << "the test looked at a history cut short: keep more";
        if (m_session) {
            m_session->Unload();
            bool ended = !m_session->LoopRunning();
            m_session.reset();
            if (ended) m_library.Close();  // never unmap code a stuck loop still runs
        }
        m_workDir.Leave();
    }

    // Load, loop thread, Open, then the configuration: the order the host uses.
    void StartPlugin(const std::string& config) {
        m_session->Load();
        m_session->StartLoop();
        m_session->Open();
        if (!config.empty()) m_session->PostConfig(config);
    }

    void StopPlugin() {
        if (m_session && m_session->LoopRunning()) {
            m_session->Close();
            EXPECT_TRUE(m_session->WaitLoopEnded(20s)) << "IOCTL code 1 did not return after Close";
        }
    }

    void Configure(const std::string& config) { m_session->PostConfig(config); }
    void Act(const std::string& document) { m_session->Write(document, ++m_writeId); }

    static SSimOptions Site(const std::string& name = "test.site") {
        SSimOptions options;
        options.siteFile = SimProcess::SitePath(name);
        options.maxSeconds = 120;
        return options;
    }

    std::vector<SRecordedMessage> Messages() const { return m_recorder.Messages(); }
    size_t Mark() const { return m_recorder.Count(); }

    // Every device item of every status document from message index from on.
    static std::vector<SStatusItem> StatusItems(const std::vector<SRecordedMessage>& messages, size_t from = 0) {
        std::vector<SStatusItem> out;
        for (size_t i = from; i < messages.size(); ++i) {
            const SRecordedMessage& m = messages[i];
            if (!m.IsDocument() || m.category != kStatusCategory) continue;
            tinyxml2::XMLDocument doc;
            if (doc.Parse(m.text.c_str()) != tinyxml2::XML_SUCCESS) continue;
            const tinyxml2::XMLElement* root = doc.FirstChildElement("Orlin");
            const tinyxml2::XMLElement* access = root ? root->FirstChildElement("AccessDevices") : nullptr;
            for (const tinyxml2::XMLElement* d = access ? access->FirstChildElement("Device") : nullptr; d;
                 d = d->NextSiblingElement("Device")) {
                SStatusItem item;
                item.index = i;
                item.number = d->IntAttribute("Number", -1);
                item.hasConnected = d->Attribute("Connected") != nullptr;
                item.connected = d->IntAttribute("Connected");
                for (const tinyxml2::XMLElement* in = d->FirstChildElement("Input"); in;
                     in = in->NextSiblingElement("Input"))
                    item.states.emplace_back(in->IntAttribute("ID"),
                                             std::strtoull(in->Attribute("State") ? in->Attribute("State") : "0",
                                                           nullptr, 10));
                item.text = m.text;
                out.push_back(item);
            }
        }
        return out;
    }

    // The "Connected" values reported for a device, in order.
    std::vector<int> States(int number, size_t from = 0) const {
        std::vector<int> out;
        for (const SStatusItem& item : StatusItems(Messages(), from))
            if (item.number == number && item.hasConnected) out.push_back(item.connected);
        return out;
    }

    // Checks the condition whenever a message arrives, and at least every 100 ms (conditions
    // may look at a simulator's request log), until it holds or the deadline passes.
    bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 15s) const {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            m_recorder.WaitForMore(m_recorder.Count(), 100ms);
        }
        return true;
    }

    // Waits until the device has reported the given state (at or after message index from).
    bool WaitForState(int number, int state, size_t from = 0, std::chrono::milliseconds timeout = 15s) const {
        return WaitFor([&] {
            for (int s : States(number, from))
                if (s == state) return true;
            return false;
        }, timeout);
    }

    // A log line at that level containing the text (from message index from on).
    bool HasLog(int level, const std::string& text, size_t from = 0) const {
        return CountLogs(level, text, from) > 0;
    }
    size_t CountLogs(int level, const std::string& text, size_t from = 0) const {
        std::vector<SRecordedMessage> messages = Messages();
        size_t n = 0;
        for (size_t i = from; i < messages.size(); ++i)
            if (messages[i].IsLog() && messages[i].level == level && messages[i].text.find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool WaitForLog(int level, const std::string& text, size_t from = 0,
                    std::chrono::milliseconds timeout = 15s) const {
        return WaitFor([&] { return HasLog(level, text, from); }, timeout);
    }

    // The last configuration document sent to the host (empty when none).
    std::string LastConfig(size_t from = 0) const {
        std::vector<SRecordedMessage> messages = Messages();
        for (size_t i = messages.size(); i > from; --i)
            if (messages[i - 1].IsDocument() && messages[i - 1].category == kConfigCategory &&
                messages[i - 1].text.find("<Device ") != std::string::npos)
                return messages[i - 1].text;
        return std::string();
    }
    bool WaitForConfig(const std::function<bool(const std::vector<SHostComponent>&)>& condition, int number,
                       size_t from = 0, std::chrono::milliseconds timeout = 15s) const {
        return WaitFor([&] {
            std::string text = LastConfig(from);
            return !text.empty() && condition(ComponentsOf(text, number));
        }, timeout);
    }

    static const SHostComponent* Find(const std::vector<SHostComponent>& list, int type, const std::string& deviceId) {
        for (const SHostComponent& c : list)
            if (c.type == type && c.deviceId == deviceId) return &c;
        return nullptr;
    }

    // The host number of a component of the device from the last configuration document.
    int HostId(int number, int type, const std::string& deviceId) const {
        std::vector<SHostComponent> list = ComponentsOf(LastConfig(), number);
        const SHostComponent* c = Find(list, type, deviceId);
        return c ? c->id : -1;
    }

    // Waits for a status document of the device whose state for that component has all bits.
    bool WaitForBits(int number, int hostId, uint64_t bits, size_t from = 0,
                     std::chrono::milliseconds timeout = 15s) const {
        return WaitFor([&] {
            for (const SStatusItem& item : StatusItems(Messages(), from)) {
                if (item.number != number) continue;
                for (const auto& state : item.states)
                    if (state.first == hostId && (state.second & bits) == bits) return true;
            }
            return false;
        }, timeout);
    }

    // An access granted at door 10's reader, with a card holder that names it.
    static SimParams Access(const std::string& holder) {
        return {{"ENUM", "202"}, {"UNIQUEID", "10"}, {"P2TXT", "1234, " + holder}};
    }
    // The card holders of the status documents, in order.
    std::vector<std::string> Holders(size_t from = 0) const {
        std::vector<std::string> out;
        std::vector<SRecordedMessage> messages = Messages();
        for (size_t i = from; i < messages.size(); ++i) {
            if (!messages[i].IsDocument() || messages[i].category != kStatusCategory) continue;
            size_t at = messages[i].text.find(" User=\"");
            if (at == std::string::npos) continue;
            at += 7;
            out.push_back(messages[i].text.substr(at, messages[i].text.find('"', at) - at));
        }
        return out;
    }

    // Requests in a simulator's log whose target starts with the prefix.
    static std::vector<SSimLogEntry> Requests(SimProcess& sim, const std::string& prefix) {
        std::vector<SSimLogEntry> out;
        for (const SSimLogEntry& entry : sim.RequestLog())
            if (entry.target.compare(0, prefix.size(), prefix) == 0) out.push_back(entry);
        return out;
    }

    std::string ReadFile(const std::string& name) const {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }

    test::TempWorkDir m_workDir;
    CPluginLibrary m_library;
    // Every message of the test, for the checks that look back (bounded, far above what a
    // test sees; TearDown fails a test that went past it).
    CMessageRecorder m_recorder{100000};
    std::unique_ptr<CHostSession> m_session;
    uint32_t m_writeId = 100;
};

// A system test with one simulator and device 1 configured on it.
class SimDeviceTest : public SystemTest {
protected:
    // Starts the simulator with the options and the plug-in with device 1 on it, and waits for
    // the device's first connect: state 3 twice (logged in, then the site read) and door 10 in
    // the configuration document.
    void Connect(const SSimOptions& options = Site(), int secondsPerConnect = 2) {
        ASSERT_TRUE(sim.Start(options)) << sim.Error();
        SDeviceSpec device;
        device.port = sim.HttpPort();
        StartPlugin(ConfigDocument(DeviceElement(device), secondsPerConnect));
        ASSERT_TRUE(WaitFor([&] {
            std::vector<int> s = States(1);
            return std::count(s.begin(), s.end(), 3) >= 2;
        }));
        ASSERT_TRUE(WaitFor([&] { return HostId(1, kDoor, "10") > 0; }));
    }
    // The number of requests in the simulator's log whose target starts with the prefix.
    size_t Count(const std::string& prefix) { return Requests(sim, prefix).size(); }

    SimProcess sim;
};

}  // namespace system_test
}  // namespace qv
