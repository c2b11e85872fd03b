// Host action documents through the real plug-in to the simulator: the right service path for
// the right component, operator logins made once and reused, permissions, refusals, the
// operator re-check, logout, and what happens when the device is not connected.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <set>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

const int kLock = 0x2, kUnlock = 0x4, kActivate = 0x20, kDeactivate = 0x40, kEnableReader = 0x80,
          kDisableReader = 0x100;

// What one status document says about one operator.
struct SOperatorItem {
    int connected = 0;
    bool hasConnected = false;
    std::vector<int> inputs;
    std::vector<int> errors;  // Error of each Input, 0 when absent
};

class ActionTest : public SimDeviceTest {
protected:
    std::vector<SOperatorItem> OperatorItems(const std::string& id, size_t from) const {
        std::vector<SOperatorItem> out;
        std::vector<SRecordedMessage> messages = Messages();
        for (size_t i = from; i < messages.size(); ++i) {
            if (!messages[i].IsDocument() || messages[i].category != kStatusCategory) continue;
            tinyxml2::XMLDocument doc;
            if (doc.Parse(messages[i].text.c_str()) != tinyxml2::XML_SUCCESS) continue;
            const tinyxml2::XMLElement* device = FindDevice(doc, 1);
            for (const tinyxml2::XMLElement* op = device ? device->FirstChildElement("Operator") : nullptr; op;
                 op = op->NextSiblingElement("Operator")) {
                if (!op->Attribute("ID") || id != op->Attribute("ID")) continue;
                SOperatorItem item;
                item.hasConnected = op->Attribute("Connected") != nullptr;
                item.connected = op->IntAttribute("Connected");
                for (const tinyxml2::XMLElement* in = op->FirstChildElement("Input"); in;
                     in = in->NextSiblingElement("Input")) {
                    item.inputs.push_back(in->IntAttribute("ID"));
                    item.errors.push_back(in->IntAttribute("Error"));
                }
                out.push_back(item);
            }
        }
        return out;
    }

    bool WaitForOperator(const std::string& id, int connected, size_t from, SOperatorItem* found = nullptr) {
        return WaitFor([&] {
            for (const SOperatorItem& item : OperatorItems(id, from))
                if (item.hasConnected && item.connected == connected) {
                    if (found) *found = item;
                    return true;
                }
            return false;
        });
    }

    // Service commands in the request log: "Command id" per request.
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        for (const SSimLogEntry& e : sim.RequestLog()) {
            if (e.method != "PUT") continue;
            std::string command = e.target.substr(std::string("/TessaroService/").size());
            command = command.substr(0, command.find('?'));
            size_t id = e.target.find("&id=");
            out.push_back(command + " " + (id == std::string::npos ? "" : e.target.substr(id + 4)));
        }
        return out;
    }
    bool WaitForCommand(const std::string& command) {
        return WaitFor([&] {
            for (const std::string& c : Commands())
                if (c == command) return true;
            return false;
        });
    }
};

TEST_F(ActionTest, ActionsRunOnTheRightComponentUnderTheOperatorsOwnLogin) {
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    SDeviceSpec device;
    device.port = sim.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(device)));
    ASSERT_TRUE(WaitForState(1, 3));
    ASSERT_TRUE(WaitForConfig([](const std::vector<SHostComponent>& c) { return c.size() == 13; }, 1));
    const int door10 = HostId(1, kDoor, "10"), lock10 = HostId(1, kLock, "10"), reader10 = HostId(1, kReader, "10"),
              door11 = HostId(1, kDoor, "11"), relay20 = HostId(1, kRelay, "20"), relay21 = HostId(1, kRelay, "21"),
              input31 = HostId(1, kInput, "31"), input40 = HostId(1, kInput, "40");
    ASSERT_EQ(1u, Count("/TessaroService/Login"));
    const std::string guard = "ID=\"7\" Username=\"Guard\" Password=\"guard pass\"";

    // first action: the operator logs in (name lower-cased) and gets the guard's components;
    // the door in the guard's list also permits its lock and reader
    size_t mark = Mark();
    Act(ActionDocument(1, guard, InputAction(door10, kUnlock)));
    ASSERT_TRUE(WaitForCommand("UnlockDoor 10")) << ::testing::PrintToString(Commands());
    SOperatorItem item;
    ASSERT_TRUE(WaitForOperator("7", 3, mark, &item));
    EXPECT_EQ((std::set<int>{door10, lock10, reader10, relay20, input31, input40}),
              std::set<int>(item.inputs.begin(), item.inputs.end()));
    EXPECT_EQ(2u, Count("/TessaroService/Login"));

    // the login is reused; unusable Input elements are skipped, the rest run in order
    Act(ActionDocument(1, "ID=\"7\"",
                       "<Input ID=\"x\" Action=\"2\"/><Input ID=\"999\" Action=\"2\"/>" + InputAction(lock10, kLock) +
                           InputAction(reader10, kDisableReader) + "<Input ID=\"5\"/>" +
                           InputAction(relay20, kActivate)));
    ASSERT_TRUE(WaitForCommand("ActivateRelay 20")) << ::testing::PrintToString(Commands());
    std::vector<std::string> commands = Commands();
    EXPECT_EQ((std::vector<std::string>{"UnlockDoor 10", "LockDoor 10", "DisableReader 10", "ActivateRelay 20"}),
              commands);
    EXPECT_EQ(2u, Count("/TessaroService/Login"));

    // an action the service refuses: action-result document and the level-50 line
    mark = Mark();
    Act(ActionDocument(1, "ID=\"7\"", InputAction(door11, kUnlock)));
    ASSERT_TRUE(WaitFor([&] {
        for (const SOperatorItem& i : OperatorItems("7", mark))
            if (!i.hasConnected && i.inputs == std::vector<int>{door11} && i.errors[0] < 0) return true;
        return false;
    }));
    EXPECT_TRUE(WaitForLog(50, "error performing access control action: ", mark));

    // an operator that is not ready: its actions are dropped and its status reported; the
    // second Device element of the same document still runs
    mark = Mark();
    Act("<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"1\"><Operator ID=\"8\"/>" +
        InputAction(relay20, kDeactivate) + "</Device><Device Number=\"1\"><Operator ID=\"7\"/>" +
        InputAction(reader10, kEnableReader) + "</Device></AccessDevices></Orlin>");
    ASSERT_TRUE(WaitForCommand("EnableReader 10"));
    EXPECT_TRUE(WaitForOperator("8", 1, mark));
    for (const std::string& c : Commands()) EXPECT_NE("DeactivateRelay 20", c);

    // the re-check keeps an operator the service still knows: it runs among the device's
    // jobs, so the action sent after its request has reached the service runs after it, under
    // the operator's login, reported as logged in, and nothing has dropped the operator by then
    sim.ClearRequestLog();
    mark = Mark();
    ASSERT_TRUE(sim.InjectEvent({{"ENUM", "457"}, {"P2ID", "18"}}));
    ASSERT_EQ(1u, sim.WaitForRequests("/TessaroService/OperatorInfos/18", 1, 15000).size());
    Act(ActionDocument(1, "ID=\"7\"", InputAction(relay20, kDeactivate)));
    ASSERT_TRUE(WaitForCommand("DeactivateRelay 20"));
    EXPECT_TRUE(WaitForOperator("7", 3, mark));
    for (const SOperatorItem& i : OperatorItems("7", mark)) EXPECT_EQ(3, i.connected) << "the re-check dropped it";
    EXPECT_EQ(0u, Count("/TessaroService/Login"));

    // ... and drops one whose session the service no longer knows
    mark = Mark();
    ASSERT_TRUE(sim.SetFault("TessaroService/OperatorInfos", "expired"));
    ASSERT_TRUE(sim.InjectEvent({{"ENUM", "457"}, {"P2ID", "18"}}));
    EXPECT_TRUE(WaitForOperator("7", 1, mark));
    ASSERT_TRUE(sim.ClearFaults());
    ASSERT_FALSE(sim.WaitForRequests("/TessaroService/Logout", 1, 5000).empty()) << "the dropped login logs out";

    // logging in again, then out on request
    sim.ClearRequestLog();
    mark = Mark();
    Act(ActionDocument(1, guard, ""));
    ASSERT_TRUE(WaitForOperator("7", 3, mark));
    EXPECT_EQ(1u, Count("/TessaroService/Login"));
    mark = Mark();
    Act(ActionDocument(1, "ID=\"7\" Logout=\"1\"", ""));
    ASSERT_TRUE(WaitForOperator("7", 1, mark));
    EXPECT_FALSE(sim.WaitForRequests("/TessaroService/Logout", 1, 5000).empty());

    // the device's own user as operator: its session, every component, no new login
    sim.ClearRequestLog();
    mark = Mark();
    Act(ActionDocument(1, "ID=\"9\" Username=\"admin\" Password=\"secret\"", InputAction(relay21, kDeactivate)));
    ASSERT_TRUE(WaitForCommand("DeactivateRelay 21"));
    ASSERT_TRUE(WaitForOperator("9", 3, mark, &item));
    EXPECT_EQ(13u, item.inputs.size());
    EXPECT_EQ(0u, Count("/TessaroService/Login"));

    // the device stops: every bound id is reported as no longer connected; actions then fail
    mark = Mark();
    device.enabled = 0;
    Configure(ConfigDocument(DeviceElement(device), 2, 1));
    ASSERT_TRUE(WaitForOperator("9", 1, mark));
    ASSERT_TRUE(WaitForState(1, 1, mark));
    mark = Mark();
    sim.ClearRequestLog();
    Act(ActionDocument(1, "ID=\"9\"", InputAction(relay21, kActivate)));
    EXPECT_TRUE(WaitForLog(50, "Cannot perform output action on device in 'Not Connected' state", mark));
    EXPECT_TRUE(Commands().empty());

    for (const SRecordedMessage& m : Messages())
        for (const char* secret : {"guard pass", "secret"})
            if (m.IsLog()) {
                EXPECT_EQ(std::string::npos, m.text.find(secret)) << m.text;
            }
}

// A stop ends every session the device holds at the server: its own and each operator's.
class StopLogoutTest : public ActionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StopLogoutTest, AStopLogsOutTheOperatorsSessionsToo) {
    const bool remove = GetParam();
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    SDeviceSpec device;
    device.port = sim.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(device)));
    ASSERT_TRUE(WaitForState(1, 3));
    ASSERT_TRUE(WaitFor([&] { return HostId(1, kDoor, "10") > 0; }));
    size_t mark = Mark();
    Act(ActionDocument(1, "ID=\"7\" Username=\"guard\" Password=\"guard pass\"",
                       InputAction(HostId(1, kDoor, "10"), kUnlock)));
    ASSERT_TRUE(WaitForCommand("UnlockDoor 10")) << ::testing::PrintToString(Commands());
    ASSERT_TRUE(WaitForOperator("7", 3, mark));
    ASSERT_EQ(2, sim.SessionCount());

    mark = Mark();
    if (remove) {
        Configure(ConfigDocument("<Device Number=\"1\" Delete=\"1\"/>", 2, 1));
    } else {
        device.enabled = 0;
        Configure(ConfigDocument(DeviceElement(device), 2, 1));
    }
    ASSERT_TRUE(WaitForOperator("7", 1, mark));
    EXPECT_TRUE(WaitFor([&] { return sim.SessionCount() == 0; })) << sim.SessionCount() << " left at the server";
    EXPECT_TRUE(WaitForLog(25, "Operator 'guard' logged out successfully", mark));
}

INSTANTIATE_TEST_SUITE_P(Stops, StopLogoutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Deleted" : "Disabled");
                         });

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
