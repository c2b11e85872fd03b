// Test kit for CVLDevice: a scripted transport behind the transport factory, a capturing
// host, reply builders and a fixture that connects a device. Thread: test thread.
#pragma once

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/CVLDevice.h"
#include "operators/COperatorManager.h"
#include "service/ISession.h"
#include "support/CapturingHost.h"
#include "service/StatusCodes.h"
#include "support/RecordingHttp.h"
#include "support/ServiceReplyText.h"
#include "support/TaskRun.h"

namespace qv {
namespace test {

// The service's answer to a command that was carried out.
const char* const kOk = "<ServiceCommandResult>ok</ServiceCommandResult>";
const char* const kEvents = "TessaroService/EventsAndStayAlive";
// An operator element of the device's own user.
const char* const kDeviceUser = "<Operator ID=\"op1\" Username=\"admin\" Password=\"Sesame-42\"/>";

class CountingObserver : public IEventObserver {
public:
    void OnNotify() override {
        ++notifications;
        if (onNotify) onNotify();
    }
    int notifications = 0;
    std::function<void()> onNotify;  // what the plug-in would look at then
};

// Parses an XML fragment and keeps the document alive for the element it hands out.
class Element {
public:
    explicit Element(const std::string& xml) {
        m_document.Parse(xml.c_str());
        EXPECT_NE(m_document.FirstChildElement(), nullptr) << xml;
    }
    const tinyxml2::XMLElement* get() const { return m_document.FirstChildElement(); }

private:
    tinyxml2::XMLDocument m_document;
};

class DeviceTest : public ::testing::Test {
protected:
    static constexpr int kNumber = 7;

    void SetUp() override {
        http = std::make_shared<RecordingHttp>();
        plugin = std::make_shared<CountingObserver>();
        device = CVLDevice::Create(
            kNumber, plugin,
            [this](const std::string& host, const std::string& port) {
                ++transportsMade;
                madeFor = host + ":" + port;
                http->address = madeFor;  // as a real transport says what it talks to
                return std::static_pointer_cast<IHttp>(http);
            },
            Timing());
    }

    // The device's clock for the limits of actions: it stands still until a test moves it.
    SActionTiming Timing() {
        SActionTiming timing;
        timing.now = [this] { return clockNow; };
        return timing;
    }
    void Advance(std::chrono::milliseconds by) { clockNow += by; }

    bool Configure(const std::string& attributes, const std::string& children = "", bool fromFile = false) {
        Element element("<Device " + attributes + ">" + children + "</Device>");
        return device->ApplyConfig(element.get(), fromFile);
    }

    void ScriptServer() {
        http->Reply("TessaroService/ismac",
                    Rows({{{"CONNECTIONNAME", "Site North"}, {"VOREDERAVEDVERSION", "4.2"}}}));
        http->Reply("TessaroService/Login", LoginOk(sessionKey));
        http->Reply("TessaroService/Inputs", inputs);
        http->Reply("TessaroService/Relays", relays);
        http->Reply("TessaroService/Doors", doors);
    }

    // Configures, scripts and connects; the device ends in state 3.
    void ConnectDevice() {
        Configure("Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
                  "password=\"Sesame-42\"");
        ScriptServer();
        host->Clear();
        device->Connect();
        Settle();
        ASSERT_EQ(device->GetState(), 3) << device->GetErrorText();
    }

    // Pumps the device until every request is answered and no job is left.
    void Settle() {
        for (int i = 0; i < 20000 && (http->PendingCount() > 0 || device->Busy()); ++i) device->PumpTransport();
        EXPECT_EQ(http->PendingCount(), 0u);
        EXPECT_FALSE(device->Busy());
    }

    // An events reply with one row of the code (a site change: the lists are read again),
    // handed out to its end.
    void Reread(const char* code) {
        http->ReplyOnce("TessaroService/EventsAndStayAlive", Rows({{{"ENUM", code}}}));
        http->Reply("TessaroService/EventsAndStayAlive", Rows({}));
        device->PollEvents();
        Settle();
    }

    // "Connected" values of the device status documents, in order.
    std::vector<int> ConnectedStates() const {
        std::vector<int> out;
        for (const std::string& text : host->Documents(kCategoryStatus)) {
            tinyxml2::XMLDocument document;
            if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) continue;
            const tinyxml2::XMLElement* root = document.FirstChildElement("Orlin");
            const tinyxml2::XMLElement* devices = root ? root->FirstChildElement("AccessDevices") : nullptr;
            const tinyxml2::XMLElement* d = devices ? devices->FirstChildElement("Device") : nullptr;
            int connected = 0;
            if (d && d->QueryIntAttribute("Connected", &connected) == tinyxml2::XML_SUCCESS) out.push_back(connected);
        }
        return out;
    }

    std::vector<std::string> PathsStarting(const std::string& prefix, const std::string& method = "") const {
        std::vector<std::string> out;
        for (const std::string& p : http->Paths(method))
            if (p.compare(0, prefix.size(), prefix) == 0) out.push_back(p);
        return out;
    }

    size_t Sent(const std::string& prefix) const { return PathsStarting(prefix).size(); }

    std::vector<std::string> ComponentSummary() const {
        std::vector<std::string> out;
        for (const auto& c : device->Components())
            out.push_back(std::to_string(c->ID()) + ":" + std::to_string(c->Type()) + ":" + c->DeviceId() + ":" +
                          c->Name());
        return out;
    }

    bool NoPasswordLogged() const { return !host->AnyLogContains("Sesame-42"); }

    mutable ScopedHost host;
    std::chrono::steady_clock::time_point clockNow = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    std::shared_ptr<RecordingHttp> http;
    std::shared_ptr<CountingObserver> plugin;
    std::shared_ptr<CVLDevice> device;
    int transportsMade = 0;
    std::string madeFor;
    std::string sessionKey = "KEY1";
    std::string inputs = List("Input", {{"I1", "Hall PIR"}});
    std::string relays = List("Relay", {{"R1", "Siren"}});
    std::string doors = List("Door", {{"D1", "Front"}});
};

}  // namespace test
}  // namespace qv
