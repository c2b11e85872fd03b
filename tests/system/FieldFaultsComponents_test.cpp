// Faults found in the field, through the real plug-in and the simulator with small sites of
// their own: the contact inputs of an offline door, a relay and an input with the same id,
// an operator's input right that names an id a relay shares, and operator passwords refused
// for a login already made or for the device's own user.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <string>
#include <utility>
#include <vector>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const uint64_t kNotMonitoring = 0xFFFFFFFEull;
const uint64_t kNormalSupervised = 0x1 | 0x80000;  // INPUT NORMAL, INPUT SUPERVISED
const uint64_t kDeactivated = 0x80, kRexGranted = 0x10000;

// What one status document says about one operator id.
struct SOperatorReport {
    int connected = 0;
    std::vector<int> inputs;  // the "Input" children's IDs
};

class FieldFaultsComponentsTest : public SystemTest {
protected:
    // Starts the simulator with the site and the plug-in with one device for it, and waits
    // until the device is connected and has sent its components.
    void Connect(const std::string& site, size_t components) {
        SSimOptions options;
        options.siteText = site;
        options.maxSeconds = 120;
        ASSERT_TRUE(sim.Start(options)) << sim.Error();
        SDeviceSpec device;
        device.port = sim.HttpPort();
        StartPlugin(ConfigDocument(DeviceElement(device)));
        ASSERT_TRUE(WaitForState(1, 3)) << ::testing::PrintToString(States(1));
        ASSERT_TRUE(WaitFor([&] { return ComponentsOf(LastConfig(), 1).size() == components; })) << LastConfig();
    }

    // Waits until the plug-in has handled `replies` more states replies: the next states
    // request of the group goes out only once the reply to the last one was handled.
    void WaitForStatesReplies(size_t replies) {
        size_t seen = Requests(sim, "/TessaroService/ComponentsStates").size();
        ASSERT_EQ(seen + replies + 1,
                  sim.WaitForRequests("/TessaroService/ComponentsStates", seen + replies + 1, 30000).size());
    }

    // The states reported for one component, in order, leaving out the 0 of the device's
    // documents sent before any state was read.
    std::vector<uint64_t> StatesOf(int hostId) const {
        std::vector<uint64_t> out;
        for (const SStatusItem& item : StatusItems(Messages()))
            for (const auto& state : item.states)
                if (item.number == 1 && state.first == hostId && state.second != 0) out.push_back(state.second);
        return out;
    }

    // The reports about one operator id from message index from on, in order.
    std::vector<SOperatorReport> OperatorReports(const std::string& id, size_t from = 0) const {
        std::vector<SOperatorReport> out;
        for (const SStatusItem& item : StatusItems(Messages(), from)) {
            tinyxml2::XMLDocument doc;
            if (doc.Parse(item.text.c_str()) != tinyxml2::XML_SUCCESS) continue;
            const tinyxml2::XMLElement* device = FindDevice(doc, 1);
            for (const tinyxml2::XMLElement* op = device ? device->FirstChildElement("Operator") : nullptr; op;
                 op = op->NextSiblingElement("Operator")) {
                if (!op->Attribute("ID") || id != op->Attribute("ID") || !op->Attribute("Connected")) continue;
                SOperatorReport report;
                report.connected = op->IntAttribute("Connected");
                for (const tinyxml2::XMLElement* in = op->FirstChildElement("Input"); in;
                     in = in->NextSiblingElement("Input"))
                    report.inputs.push_back(in->IntAttribute("ID"));
                out.push_back(report);
            }
        }
        return out;
    }

    // Sends an action document with that Operator element and waits for the id's report.
    SOperatorReport ActAs(const std::string& id, const std::string& credentials, const std::string& inputs = "") {
        size_t mark = Mark();
        Act(ActionDocument(1, "ID=\"" + id + "\" " + credentials, inputs));
        EXPECT_TRUE(WaitFor([&] { return !OperatorReports(id, mark).empty(); })) << "no report for operator " << id;
        std::vector<SOperatorReport> reports = OperatorReports(id, mark);
        return reports.empty() ? SOperatorReport() : reports.front();
    }

    SimProcess sim;
};

TEST_F(FieldFaultsComponentsTest, ContactsOfAnOfflineDoorFollowTheirOwnRowsWithoutFlapping) {
    // Door 11 is offline: its state rows carry CONTROLLERFAILURE 1. Its contact 34 and REX
    // input 36 are fine; its interlock 35 is offline itself. Every states reply carries every
    // row (states=all), so that each reply could make them flap.
    Connect("server name=\"Offline door\" version=\"7.2.1\" states=all\nuser name=admin password=secret\n"
            "door id=11 name=\"Back door\" contact=34 interlock=35 rex=36 offline=1\n"
            "input id=34 name=\"Back contact\"\ninput id=35 name=\"Back interlock\" offline=1\n"
            "input id=36 name=\"Back exit\"\n",
            6);
    const int contact = HostId(1, kInput, "34");
    const int interlock = HostId(1, kInput, "35");
    const int rex = HostId(1, kRex, "36");
    ASSERT_GT(contact, 0) << LastConfig();
    ASSERT_GT(interlock, 0) << LastConfig();
    ASSERT_GT(rex, 0) << LastConfig();
    ASSERT_NO_FATAL_FAILURE(WaitForStatesReplies(4));

    // One document each with the input's own state, none per reply.
    EXPECT_EQ(std::vector<uint64_t>{kNormalSupervised}, StatesOf(contact));
    EXPECT_EQ(std::vector<uint64_t>{kNormalSupervised}, StatesOf(rex));
    EXPECT_EQ(std::vector<uint64_t>{kNotMonitoring}, StatesOf(interlock));
    EXPECT_EQ(std::vector<uint64_t>{kNotMonitoring}, StatesOf(HostId(1, kDoor, "11")));

    // The door's rows still carry the REX codes of its REX input.
    size_t mark = Mark();
    ASSERT_TRUE(sim.InjectEvent({{"ENUM", "86"}, {"UNIQUEID", "11"}}));
    EXPECT_TRUE(WaitForBits(1, rex, kNormalSupervised | kRexGranted, mark)) << ::testing::PrintToString(StatesOf(rex));
}

TEST_F(FieldFaultsComponentsTest, RelayAndInputWithTheSameIdKeepTheirOwnStates) {
    // Every states reply names both (states=all): each could hand one's row to the other.
    Connect("server name=\"Shared id\" version=\"7.2.1\" states=all\nuser name=admin password=secret\n"
            "relay id=12 name=\"Gate\" state=DEACTIVATED\ninput id=12 name=\"Gate zone\" state=NORMAL\n",
            2);
    const int relay = HostId(1, kRelay, "12");
    const int input = HostId(1, kInput, "12");
    ASSERT_GT(relay, 0) << LastConfig();
    ASSERT_GT(input, 0) << LastConfig();
    ASSERT_NO_FATAL_FAILURE(WaitForStatesReplies(4));
    EXPECT_EQ(std::vector<uint64_t>{kDeactivated}, StatesOf(relay));
    EXPECT_EQ(std::vector<uint64_t>{kNormalSupervised}, StatesOf(input));
}

TEST_F(FieldFaultsComponentsTest, InputRightNamesTheInputAndNotTheRelayOfTheSameId) {
    // The guard may see input 12 only. The input is added on the server later, so relay 12
    // comes first in the device's list.
    Connect("server name=\"Shared id\" version=\"7.2.1\"\nuser name=admin password=secret\n"
            "user name=guard password=\"guard pass\" doors=- relays=- inputs=12\n"
            "relay id=12 name=\"Gate\"\n",
            1);
    ASSERT_TRUE(sim.AddComponent("input", {{"id", "12"}, {"name", "Gate zone"}}));
    ASSERT_TRUE(sim.InjectEvent({{"ENUM", "420"}, {"UNIQUEID", "12"}, {"P3TXT", "Gate zone"}}));
    ASSERT_TRUE(WaitFor([&] { return HostId(1, kInput, "12") > 0; })) << LastConfig();
    std::vector<SHostComponent> list = ComponentsOf(LastConfig(), 1);
    ASSERT_EQ(2u, list.size());
    ASSERT_EQ(kRelay, list[0].type);
    const int relay = HostId(1, kRelay, "12");
    const int input = HostId(1, kInput, "12");
    ASSERT_GT(relay, 0) << LastConfig();
    ASSERT_GT(input, 0) << LastConfig();

    // An action on the input under the guard's login: the report lists the input.
    SOperatorReport report = ActAs("7", "Username=\"guard\" Password=\"guard pass\"", InputAction(input, 0x1000));
    EXPECT_EQ(3, report.connected);
    EXPECT_EQ(std::vector<int>{input}, report.inputs);
    ASSERT_EQ(1u, sim.WaitForRequests("/TessaroService/InputNormal?", 1, 15000).size());
}

TEST_F(FieldFaultsComponentsTest, RefusedOperatorPasswordIsLoggedAndReported) {
    Connect("server name=\"Operators\" version=\"7.2.1\"\nuser name=admin password=secret\n"
            "user name=guard password=\"guard pass\"\nrelay id=20 name=\"Gate\"\n",
            1);
    ASSERT_EQ(3, ActAs("7", "Username=\"guard\" Password=\"guard pass\"").connected);
    sim.ClearRequestLog();

    struct SCase {
        const char* id;
        const char* user;
    };
    // Another id with the guard's name, and the device's own user, each with a wrong password.
    for (const SCase& c : {SCase{"8", "guard"}, SCase{"9", "admin"}}) {
        SCOPED_TRACE(c.id);
        size_t mark = Mark();
        SOperatorReport report = ActAs(c.id, std::string("Username=\"") + c.user + "\" Password=\"not-it-42\"");
        EXPECT_EQ(-4, report.connected);
        EXPECT_TRUE(report.inputs.empty());
        EXPECT_EQ(1u, CountLogs(50, std::string("Operator ") + c.user +
                                        " refused: password does not match its login", mark));
    }
    EXPECT_TRUE(Requests(sim, "/TessaroService/Login").empty()) << "a refused password is no login";
    for (const SRecordedMessage& m : Messages()) EXPECT_EQ(std::string::npos, m.text.find("not-it-42")) << m.text;
    // The guard's own login is untouched.
    EXPECT_EQ(3, ActAs("7", "").connected);
}

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
