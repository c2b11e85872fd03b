// Faults found in the field, through the real plug-in and the simulator: host edits while
// the device is disabled, a name given then sent once connected, a list that failed at the
// login read at a later poll, component elements with a negative ID, the features of new
// relays and inputs, the discovery line of a success, and an operator whose session the
// service forgot.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include <string>

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

class FieldFaultsTest : public SystemTest {
protected:
    // The attribute of one component in the last configuration sent (empty when absent).
    std::string ConfigAttribute(int hostId, const char* name, size_t from = 0) const {
        tinyxml2::XMLDocument doc;
        std::string text = LastConfig(from);
        if (text.empty() || doc.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) return "";
        const tinyxml2::XMLElement* device = FindDevice(doc, 1);
        for (const tinyxml2::XMLElement* c = device ? device->FirstChildElement("Input") : nullptr; c;
             c = c->NextSiblingElement("Input"))
            if (c->IntAttribute("ID") == hostId) return c->Attribute(name) ? c->Attribute(name) : "";
        return "";
    }
    bool Connect(SimProcess& sim, SDeviceSpec& spec) {
        spec.port = sim.HttpPort();
        StartPlugin(ConfigDocument(DeviceElement(spec)));
        return WaitForState(1, 3) && WaitFor([&] { return HostId(1, kDoor, "10") > 0; });
    }
    std::string ComponentElement(int id, const std::string& attributes) const {
        return "<Device Number=\"1\"><Input ID=\"" + std::to_string(id) + "\" " + attributes + "/></Device>";
    }
};

TEST_F(FieldFaultsTest, HostEditsWhileDisabledAreKeptSentSavedAndTheNameGoesToTheServiceOnceConnected) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    SDeviceSpec spec;
    ASSERT_TRUE(Connect(sim, spec));
    const int door = HostId(1, kDoor, "10");
    spec.enabled = 0;
    size_t mark = Mark();
    Configure(ConfigDocument(DeviceElement(spec), 2, 1));
    ASSERT_TRUE(WaitForState(1, 1, mark));

    mark = Mark();
    Configure(ConfigDocument(ComponentElement(door, "Name=\"Main entrance\" TemporaryActionTimeout=\"25\" "
                                                    "EnableEventMeta=\"0\""), 2, 1));
    ASSERT_TRUE(WaitFor([&] { return ConfigAttribute(door, "TemporaryActionTimeout", mark) == "25"; }));
    EXPECT_EQ("0", ConfigAttribute(door, "EnableEventMeta", mark));
    EXPECT_EQ("Main entrance", ConfigAttribute(door, "Name", mark));
    ASSERT_TRUE(WaitFor([&] { return ReadFile("zudodivo.xml").find("TemporaryActionTimeout=\"25\"") != std::string::npos; }));
    EXPECT_TRUE(HasLog(50, "Rename of 10 to 'Main entrance' kept locally until the device is connected", mark));

    // Enabled again: discovery keeps the host's name and asks the service for it, after the
    // login of the new connection: nothing of the rename went out while the device was off.
    spec.enabled = 1;
    mark = Mark();
    const size_t enabledAt = sim.RequestLog().size();
    Configure(ConfigDocument(DeviceElement(spec), 2, 1));
    ASSERT_TRUE(WaitFor([&] { return sim.State("10", "door")["name"] == "Main entrance"; }));
    const std::vector<SSimLogEntry> requests = sim.RequestLog();
    size_t login = requests.size(), rename = requests.size();
    for (size_t i = 0; i < requests.size() && rename == requests.size(); ++i) {
        if (i >= enabledAt && login == requests.size() && requests[i].target.rfind("/TessaroService/Login?", 0) == 0)
            login = i;
        if (requests[i].method == "PUT" && requests[i].target.rfind("/TessaroService/Doors/10?", 0) == 0) rename = i;
    }
    ASSERT_LT(rename, requests.size()) << "no rename request";
    EXPECT_LT(login, rename) << "the rename went out before the device logged in again";
    ASSERT_TRUE(WaitForState(1, 3, mark));
    EXPECT_TRUE(WaitFor([&] { return ConfigAttribute(door, "Name", mark) == "Main entrance"; }));
    EXPECT_EQ("25", ConfigAttribute(door, "TemporaryActionTimeout", mark));
}

TEST_F(FieldFaultsTest, ListThatFailedAtTheLoginIsReadAtALaterPoll) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    ASSERT_TRUE(sim.SetFault("TessaroService/Inputs?", "status", {{"status", "500"}, {"count", "1"}}));
    SDeviceSpec spec;
    ASSERT_TRUE(Connect(sim, spec));
    EXPECT_TRUE(WaitFor([&] { return HostId(1, kInput, "40") > 0; })) << "the inputs never came";
    EXPECT_EQ(1u, CountLogs(50, "Error getting the input list of device 1 (127.0.0.1:"));
    // the input now polls its state like the others
    const int window = HostId(1, kInput, "40");
    EXPECT_TRUE(WaitForBits(1, window, 0x2));
}

TEST_F(FieldFaultsTest, ElementsWithANegativeIdAreRefusedAndNeverPileUp) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    SDeviceSpec spec;
    ASSERT_TRUE(Connect(sim, spec));
    for (int i = 0; i < 3; ++i) {
        size_t mark = Mark();
        Configure(ConfigDocument("<Device Number=\"1\"><Input ID=\"-1\" Name=\"Ghost\" DeviceId=\"99\" Type=\"1\"/>"
                                 "</Device>", 2, 1));
        ASSERT_TRUE(WaitForLog(50, "component element with ID -1 refused", mark));
    }
    EXPECT_EQ(3u, CountLogs(50, "component element with ID -1 refused"));
    EXPECT_EQ(std::string::npos, LastConfig().find("ID=\"-1\""));
    EXPECT_EQ(std::string::npos, ReadFile("zudodivo.xml").find("ID=\"-1\""));
}

TEST_F(FieldFaultsTest, NewRelaysAndInputsCarryTheLimitsOfTheirFeatures) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    SDeviceSpec spec;
    ASSERT_TRUE(Connect(sim, spec));
    EXPECT_EQ("4", ConfigAttribute(HostId(1, kRelay, "20"), "MaxTemporaryActionTimeout"));     // activate=4
    EXPECT_EQ("20", ConfigAttribute(HostId(1, kInput, "40"), "MaxTemporaryActionTimeout"));    // supervise=20
    EXPECT_EQ("7", ConfigAttribute(HostId(1, kDoor, "10"), "MaxTemporaryActionTimeout"));      // unlock=7
}

TEST_F(FieldFaultsTest, DiscoveryLineOfASiteWithoutDoorsSaysNoError) {
    SSimOptions options;
    options.siteText = "server name=\"No doors\" version=\"7.2.1\"\nuser name=admin password=secret\n"
                       "relay id=20 name=\"Gate\"\ninput id=31 name=\"Zone\"\n";
    SimProcess sim;
    ASSERT_TRUE(sim.Start(options)) << sim.Error();
    SDeviceSpec spec;
    spec.port = sim.HttpPort();
    StartPlugin(ConfigDocument(DeviceElement(spec)));
    ASSERT_TRUE(WaitForLog(25, "getting access control modules - "));
    EXPECT_TRUE(HasLog(25, "getting access control modules - No Error "));
    EXPECT_FALSE(HasLog(25, "getting access control modules - Invalid data format"));
}

TEST_F(FieldFaultsTest, OperatorWhoseSessionTheServiceForgotLogsInAgain) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start(Site())) << sim.Error();
    SDeviceSpec spec;
    ASSERT_TRUE(Connect(sim, spec));
    const std::string unlock = ActionDocument(1, "ID=\"op7\" Username=\"guard\" Password=\"guard pass\"",
                                              InputAction(HostId(1, kDoor, "10"), 4));
    auto guardLogins = [&] {
        size_t n = 0;
        for (const SSimLogEntry& e : Requests(sim, "/TessaroService/Login")) n += e.target.find("SourceId") == std::string::npos;
        return n;
    };
    auto unlocks = [&] { return Requests(sim, "/TessaroService/UnlockDoor").size(); };
    Act(unlock);
    ASSERT_TRUE(WaitFor([&] { return unlocks() == 1; }));
    EXPECT_EQ(1u, guardLogins());

    // the service forgets the guard's session, and says nothing
    ASSERT_TRUE(sim.ExpireSessionsOf("guard", false));
    size_t mark = Mark();
    Act(unlock);
    ASSERT_TRUE(WaitForLog(50, "error performing access control action: Invalid operator session", mark));
    ASSERT_TRUE(WaitFor([&] {
        std::vector<SRecordedMessage> messages = Messages();
        for (size_t i = mark; i < messages.size(); ++i)
            if (messages[i].text.find("<Operator ID=\"op7\" Connected=\"1\"/>") != std::string::npos) return true;
        return false;
    })) << "the dropped login was not reported";

    // the next request with the credentials logs in again and its action goes through
    mark = Mark();
    Act(unlock);
    ASSERT_TRUE(WaitFor([&] { return unlocks() == 3; }));
    EXPECT_EQ(2u, guardLogins());
    EXPECT_FALSE(WaitForLog(50, "error performing access control action", mark, 2s));
}

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
