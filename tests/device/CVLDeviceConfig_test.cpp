// CVLDevice settings: change rules, components from configuration, written configuration,
// status document and stop.
#include "device/DeviceKit.h"

#include "operators/COperatorManager.h"
#include "support/WrittenXml.h"

namespace qv {
namespace test {
namespace {

// The full settings the change cases start from. Each case then configures a few attributes on top
// of them.
const char* const kStored =
    "Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"admin\" password=\"Sesame-42\"";

struct SSettingsCase {
    const char* what;
    const char* attributes;
    // What Configure must return, which also tells whether the device is stopped.
    bool changed;
};

class DeviceSettingsTest : public DeviceTest, public ::testing::WithParamInterface<SSettingsCase> {};

// Attributes a case leaves out keep their stored values: "name only" gives no address or password
// and still counts as no change.
TEST_P(DeviceSettingsTest, ChangeRules) {
    ASSERT_TRUE(Configure(kStored));
    // The first Configure is a change too and reports a state, which must not be counted for the
    // case.
    host->Clear();
    EXPECT_EQ(Configure(GetParam().attributes), GetParam().changed);
    // A change stops the device, which reports state 1; no change reports nothing.
    EXPECT_EQ(ConnectedStates().size(), GetParam().changed ? 1u : 0u);
}

// "ADMIN" equals the stored "admin" because user names are stored in lower case. "yes" is no
// number and leaves Enabled as it was, and 5 means enabled just like 1. A new name alone does not
// need a new connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSettingsTest,
    ::testing::Values(SSettingsCase{"repeat", kStored, false},
                      SSettingsCase{"username case only", "username=\"ADMIN\"", false},
                      SSettingsCase{"name only", "Name=\"Lobby\"", false},
                      SSettingsCase{"enabled unparsable", "Enabled=\"yes\"", false},
                      SSettingsCase{"enabled other non-zero", "Enabled=\"5\"", false},
                      SSettingsCase{"address", "ipAddress=\"10.1.2.4\"", true},
                      SSettingsCase{"port", "Port=\"8081\"", true},
                      SSettingsCase{"username", "username=\"operator\"", true},
                      SSettingsCase{"password", "password=\"Sesame-43\"", true},
                      SSettingsCase{"disabled", "Enabled=\"0\"", true}),
    [](const ::testing::TestParamInfo<SSettingsCase>& info) {
        // GoogleTest takes only letters, digits and underscores in a case name, so "username case
        // only" becomes "username_case_only". The cast is needed because isalnum is undefined for
        // negative char values.
        std::string name = info.param.what;
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST_F(DeviceTest, NewDeviceIsNotConnectedDisabledAndEmpty) {
    // State 1 is "not connected", the same value a stop reports.
    EXPECT_EQ(device->GetState(), 1);
    EXPECT_FALSE(device->IsEnabled());
    EXPECT_EQ(device->GetSettings().Number, kNumber);
    EXPECT_TRUE(device->GetSettings().ipAddress.empty());
}

TEST_F(DeviceTest, UsernameIsStoredLowerCaseAndNameReplaced) {
    Configure("username=\"MiXeD\" Name=\"Lobby\"");
    EXPECT_EQ(device->GetSettings().username, "mixed");
    EXPECT_EQ(device->GetSettings().Name, "Lobby");
}

// The session was opened with the old password, so the change has to log it out and leave the
// device stopped until someone connects it again.
TEST_F(DeviceTest, PasswordChangeStopsConnectedDevice) {
    ConnectDevice();
    host->Clear();
    EXPECT_TRUE(Configure("password=\"Other-1\""));
    EXPECT_EQ(device->GetState(), 1);
    EXPECT_EQ(ConnectedStates(), std::vector<int>({1}));
    // The old session is logged out exactly once, although the device is stopped from within
    // Configure.
    EXPECT_EQ(PathsStarting("TessaroService/Logout").size(), 1u);
    // The next connect makes a transport and a session of its own.
    ScriptServer();
    device->Connect();
    Settle();
    // One transport per connect: the stop gives the first one up and it is not reused.
    EXPECT_EQ(transportsMade, 2);
    // The requests were not cleared, so this is one login for each of the two connects.
    EXPECT_EQ(PathsStarting("TessaroService/Login").size(), 2u);
    EXPECT_TRUE(NoPasswordLogged());
    EXPECT_FALSE(host->AnyLogContains("Other-1"));
}

// Of the six elements the first two become components. The others fail on an unknown type, no
// DeviceId, an ID that is no number, and an element name other than Input.
const char* const kComponentElements =
    "<Input ID=\"4\" Name=\"Door A\" DeviceId=\"D9\" Type=\"5\" EnableEventMeta=\"false\"/>"
    "<Input ID=\"2\" Name=\"Exit\" DeviceId=\"I9\" Type=\"3\"/>"
    "<Input ID=\"9\" Name=\"Bad type\" DeviceId=\"X\" Type=\"8\"/>"
    "<Input ID=\"10\" Name=\"No device id\" Type=\"1\"/>"
    "<Input ID=\"x\" Name=\"Bad id\" DeviceId=\"Y\" Type=\"1\"/>"
    "<Other ID=\"11\" Name=\"Not an input\" DeviceId=\"Z\" Type=\"1\"/>";

struct SComponentConfigCase {
    const char* enabled;
    // Whether the elements come from the stored configuration file or from a host's change.
    bool fromFile;
    size_t expected;
};

class ComponentConfigTest : public DeviceTest, public ::testing::WithParamInterface<SComponentConfigCase> {};

// A disabled device still has to load its components from the file, or they would be lost. Sent
// any other way, they are taken only while the device is enabled.
TEST_P(ComponentConfigTest, DisabledDeviceTakesComponentsOnlyFromFile) {
    Configure(std::string("Enabled=\"") + GetParam().enabled + "\"", kComponentElements, GetParam().fromFile);
    EXPECT_EQ(device->Components().size(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ComponentConfigTest,
                         ::testing::Values(SComponentConfigCase{"0", false, 0}, SComponentConfigCase{"0", true, 2},
                                           SComponentConfigCase{"1", false, 2}));

// Components keep the order of the elements, so door 4 stands before input 2. The numbers come
// from the configuration and are not assigned anew.
TEST_F(DeviceTest, ComponentsFromConfigurationKeepTheirNumbersAndAskNothingBeforeLogin) {
    Configure("Enabled=\"1\"", kComponentElements);
    ASSERT_EQ(device->Components().size(), 2u);
    const auto door = device->Components()[0];
    const auto input = device->Components()[1];
    EXPECT_EQ(door->ID(), 4);
    EXPECT_EQ(door->Type(), unsigned(kTypeDoor));
    EXPECT_FALSE(door->EnableEventMeta());
    EXPECT_EQ(input->ID(), 2);
    EXPECT_EQ(input->DeviceId(), "I9");
    // Without a session nothing can be asked about the new components. Reading the door is left to
    // the connect, as checked below.
    EXPECT_TRUE(http->Requests().empty());

    // Discovery numbers new components after the highest configured one.
    doors = List("Door", {{"D9", "Door A"}});
    // D9 and I9 are in the lists already known by their device ids, so the connect must match them
    // and add just I10.
    inputs = List("Input", {{"I9", "Exit"}, {"I10", "New"}});
    ScriptServer();
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    // The door is read once, now with the key of the login.
    EXPECT_EQ(PathsStarting("TessaroService/Doors/D9?sdKey=KEY1").size(), 1u);
    std::vector<int> ids;
    // The highest number in use is 4, so I10 gets 5 and the rest follow. The refused elements with
    // IDs 9 and 10 do not count, or numbering would start higher.
    for (const auto& c : device->Components()) ids.push_back(c->ID());
    // door 4, exit 2, new input 5, relay 6, lock 7, reader 8
    EXPECT_EQ(ids, std::vector<int>({4, 2, 5, 6, 7, 8}));
}

TEST_F(DeviceTest, WriteConfigWritesSettingsInOrderThenComponents) {
    Configure(kStored, "<Input ID=\"3\" Name=\"Siren\" DeviceId=\"R3\" Type=\"0\"/>");
    tinyxml2::XMLDocument document;
    const tinyxml2::XMLElement* written =
        WrittenElement(document, [this](CXmlWriter& out) { device->WriteConfig(out); });
    ASSERT_NE(written, nullptr);
    std::vector<std::string> names;
    for (const tinyxml2::XMLAttribute* a = written->FirstAttribute(); a; a = a->Next()) names.push_back(a->Name());
    EXPECT_EQ(names, std::vector<std::string>({"Number", "Enabled", "Serial", "Name", "Firmware", "ipAddress",
                                               "Port", "username", "password"}));
    EXPECT_STREQ(written->Attribute("Enabled"), "1");
    EXPECT_STREQ(written->Attribute("password"), "Sesame-42");
    EXPECT_NE(written->FirstChildElement(), nullptr);
}

TEST_F(DeviceTest, ReportStatusTracesDocumentOnlyAtTraceLevel) {
    device->ReportStatus(-3);
    // The document was sent but not traced: tracing is off until the level is set.
    EXPECT_TRUE(host->Logs().empty());
    host->SetTraceLevel(25);
    device->ReportStatus(2);
    ASSERT_EQ(host->LogsAtLevel(25).size(), 1u);
    // rfind with position 0 matches only at the start of the line. The traced XML has braces in
    // place of angle brackets.
    EXPECT_EQ(host->LogsAtLevel(25)[0].rfind("name=status,dir=out,xml={?xml ?}{Orlin", 0), 0u);
    // Both documents reached the host, the first one without a trace line.
    EXPECT_EQ(ConnectedStates(), std::vector<int>({-3, 2}));
    EXPECT_EQ(device->GetState(), 1);  // reporting does not change the state
}

// The device's status document has the envelope of every status document, declaration first.
TEST_F(DeviceTest, StatusDocumentTextIsTheSharedEnvelopeWithTheComponentStates) {
    Configure("Enabled=\"1\"", "<Input ID=\"3\" Name=\"Siren\" DeviceId=\"R3\" Type=\"0\"/>");
    host->Clear();
    device->ReportStatus(4);
    std::vector<std::string> documents = host->Documents(kCategoryStatus);
    ASSERT_EQ(documents.size(), 1u);
    tinyxml2::XMLDocument parsed;
    ASSERT_EQ(parsed.Parse(documents[0].c_str()), tinyxml2::XML_SUCCESS);
    const tinyxml2::XMLElement* d = parsed.FirstChildElement("Orlin")->FirstChildElement("AccessDevices")
                                        ->FirstChildElement("Device");
    // Time and Milliseconds come from the clock, so they are taken out of the document and put
    // into the expected text. The component must carry the same pair as the device.
    const std::string time = d->Attribute("Time"), ms = d->Attribute("Milliseconds");
    // The whole text is compared, which fixes the order of the attributes and the declaration as
    // well as the values.
    EXPECT_EQ(documents[0], "<?xml ?><Orlin><AccessDevices ID=\"4849664\"><Device Number=\"7\" Connected=\"4\" Time=\"" +
                                time + "\" Milliseconds=\"" + ms + "\"><Input ID=\"3\" State=\"0\" Time=\"" + time +
                                "\" Milliseconds=\"" + ms + "\" Alert=\"0\" Alarm=\"0\"/></Device></AccessDevices></Orlin>");
}

// Stopping a device that has no connection still reports state 1 once and sends it through the
// normal path. The configured components must survive, since they are not part of a session.
TEST_F(DeviceTest, StopOfNeverConnectedDeviceKeepsComponents) {
    Configure("Enabled=\"1\"", kComponentElements);
    host->Clear();
    device->Stop();
    EXPECT_EQ(ConnectedStates(), std::vector<int>({1}));
    EXPECT_EQ(device->Components().size(), 2u);
}

TEST_F(DeviceTest, StopDropsConnectionAndStatesOfComponents) {
    ConnectDevice();
    // Held across the stop, so its state can be read afterwards.
    const auto component = device->Components().front();
    // A state other than 0, so that the 0 after the stop shows a reset and not the initial value.
    component->SetState(kInputAlarmed);
    http->ClearRequests();
    device->Stop();
    EXPECT_EQ(component->State(), 0u);
    EXPECT_EQ(PathsStarting("TessaroService/Logout?sdkey=KEY1").size(), 1u);
    device->PollEvents();  // stopped: nothing goes out over the old connection
    // The one path is the logout. A poll that still went out would make it 2.
    EXPECT_EQ(http->Paths().size(), 1u);
}

TEST_F(DeviceTest, DestructionLogsOutHeldSession) {
    ConnectDevice();
    http->ClearRequests();
    // Destroys the device without a Stop before it, so the destructor itself has to end the
    // session. The fake transport outlives the device and still holds the request.
    device.reset();
    EXPECT_EQ(PathsStarting("TessaroService/Logout").size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace qv
