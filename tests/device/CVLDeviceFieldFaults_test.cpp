// CVLDevice faults found in the field: host edits while the device is not connected, a list
// that failed at a login, elements with a negative ID, features of new relays and inputs,
// and the summary line of a discovery.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

const char* const kSettings = "Number=\"7\" Enabled=\"1\" ipAddress=\"10.1.2.3\" Port=\"8080\" username=\"Admin\" "
                              "password=\"Sesame-42\"";

// The values the host owns are kept whatever the device's state.
struct SEditCase {
    const char* name;
    const char* settings;  // the device as configured (connected later or never)
    bool connect;
};

class HostEditTest : public DeviceTest, public ::testing::WithParamInterface<SEditCase> {};

TEST_P(HostEditTest, TimeoutAndMetadataSwitchAreStoredInEveryState) {
    // as read from the file (a disabled device takes components only from there)
    Configure(GetParam().settings, "<Input ID=\"4\" Name=\"Door A\" DeviceId=\"D1\" Type=\"5\"/>", true);
    ASSERT_EQ(device->Components().size(), 1u);
    if (GetParam().connect) {
        ScriptServer();
        device->Connect();
        Settle();
        ASSERT_EQ(device->GetState(), 3);
    }
    const auto door = device->Components().front();
    EXPECT_TRUE(Configure("Number=\"7\"", "<Input ID=\"4\" Name=\"Door A\" TemporaryActionTimeout=\"25\" "
                                          "EnableEventMeta=\"0\"/>"));
    EXPECT_EQ(door->TemporaryActionTimeout(), 25);
    EXPECT_FALSE(door->EnableEventMeta());
    EXPECT_FALSE(Configure("Number=\"7\"", "<Input ID=\"4\" Name=\"Door A\" TemporaryActionTimeout=\"25\"/>"));
}

INSTANTIATE_TEST_SUITE_P(States, HostEditTest,
                         ::testing::Values(SEditCase{"Disconnected", kSettings, false},
                                           SEditCase{"Disabled", "Number=\"7\" Enabled=\"0\"", false},
                                           SEditCase{"Connected", kSettings, true}),
                         [](const ::testing::TestParamInfo<SEditCase>& info) { return info.param.name; });

TEST_F(DeviceTest, NameGivenWhileNotConnectedIsKeptAndSentOnceConnected) {
    Configure(kSettings);
    ScriptServer();
    http->Reply("TessaroService/ismac", "", 7);
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), -3);
    device->Stop();
    ScriptServer();
    device->Connect();
    Settle();
    ASSERT_EQ(device->GetState(), 3);
    device->Stop();  // the door D1 ("Front") is known now; the device is not connected

    host->Clear();
    EXPECT_TRUE(Configure("Number=\"7\"", "<Input ID=\"5\" Name=\"Main entrance\"/>"));
    const auto door = device->Components()[4];
    EXPECT_EQ(door->Name(), "Main entrance");
    EXPECT_TRUE(host->AnyLogContains("Rename of D1 to 'Main entrance' kept locally until the device is connected"));
    EXPECT_TRUE(http->Paths("PUT").empty());

    // The server still lists the old name: discovery keeps the host's, and asks for it.
    http->Reply("TessaroService/Doors/D1", "<ServiceCommandResult>ok</ServiceCommandResult>");
    http->ClearRequests();
    device->Connect();
    Settle();
    EXPECT_EQ(door->Name(), "Main entrance");
    ASSERT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/Doors/D1?sdkey=KEY1"}));
    EXPECT_NE(http->Requests().back().body.find("<PrimaryName>Main entrance</PrimaryName>"), std::string::npos);
    EXPECT_FALSE(door->RenamePending());
}

TEST_F(DeviceTest, ElementWithNegativeIdIsRefusedEveryTime) {
    Configure(kSettings);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(Configure("Number=\"7\"", "<Input ID=\"-1\" Name=\"Ghost\" DeviceId=\"G1\" Type=\"1\"/>"
                                          "<Input ID=\"3\" Name=\"Siren\" DeviceId=\"R3\" Type=\"0\"/>"));
        EXPECT_EQ(device->Components().size(), 1u);
    }
    EXPECT_EQ(host->LogsAtLevel(50).size(), 3u);
    EXPECT_TRUE(host->AnyLogContains("component element with ID -1 refused"));
}

TEST_F(DeviceTest, NewRelaysAndInputsReadTheirFeatures) {
    http->Reply("TessaroService/InputsFeatures/I1", "<InputFeatures><ID>I1</ID><STValue>45</STValue></InputFeatures>");
    http->Reply("TessaroService/RelaysFeatures/R1", "<RelayFeatures><ID>R1</ID><ATValue>12</ATValue></RelayFeatures>");
    ConnectDevice();
    EXPECT_EQ(device->Components()[0]->MaxTemporaryActionTimeout(), "45");
    EXPECT_EQ(device->Components()[1]->MaxTemporaryActionTimeout(), "12");
}

// A list that fails at a login is asked for again on the following polls until it is read;
// its failure is logged once.
TEST_F(DeviceTest, FailedListIsAskedForAgainAtThePollsUntilRead) {
    http->ReplyOnce("TessaroService/Inputs", "", 28);
    ConnectDevice();
    EXPECT_EQ(device->Components().size(), 4u);  // relay, lock, reader, door
    EXPECT_EQ(host->CountLogs(50, "Error getting the input list of device 7 (10.1.2.3:8080)"), 1u);
    // the retry fails again: no new line
    http->ReplyOnce("TessaroService/Inputs", "", 28);
    device->PollEvents();
    Settle();
    EXPECT_EQ(device->Components().size(), 4u);
    EXPECT_EQ(host->CountLogs(50, "Error getting the input list"), 1u);
    // then it is read: the input joins, and the next poll asks for its state too
    const int before = plugin->notifications;
    device->PollEvents();
    Settle();
    ASSERT_EQ(device->Components().size(), 5u);
    EXPECT_EQ(device->Components().back()->DeviceId(), "I1");
    EXPECT_GT(plugin->notifications, before);
    http->ClearRequests();
    device->PollEvents();
    ASSERT_EQ(PathsStarting("TessaroService/ComponentsStates").size(), 1u);
    EXPECT_NE(PathsStarting("TessaroService/ComponentsStates")[0].find("I1"), std::string::npos);
    EXPECT_TRUE(PathsStarting("TessaroService/Inputs?").empty()) << "a list read is not asked for again";
}

// The summary line of a discovery: a success says so; a failure names its list.
struct SSummaryCase {
    const char* name;
    const char* inputs;
    int inputsTransfer;
    const char* doors;
    int level;
    const char* line;
};

class SummaryLineTest : public DeviceTest, public ::testing::WithParamInterface<SSummaryCase> {};

TEST_P(SummaryLineTest, SummaryLine) {
    const SSummaryCase& c = GetParam();
    inputs = c.inputs;
    doors = c.doors;
    relays = c.level == 25 ? List("Relay", {{"R1", "Siren"}}) : List("Relay", {});
    Configure(kSettings);
    ScriptServer();
    if (c.inputsTransfer) http->Reply("TessaroService/Inputs", "", c.inputsTransfer);
    device->Connect();
    Settle();
    EXPECT_TRUE(host->AnyLogContains(c.line)) << ::testing::PrintToString(host->LogsAtLevel(c.level));
    EXPECT_EQ(host->CountLogs(c.level, "getting access control modules"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, SummaryLineTest,
    ::testing::Values(
        SSummaryCase{"FoundButNoDoors", "<ArrayOfLightComponentOfInput><LightComponentOfInput><ID>I1</ID><Description>"
                     "Hall</Description></LightComponentOfInput></ArrayOfLightComponentOfInput>", 0,
                     "<ArrayOfLightComponentOfDoor/>", 25, "getting access control modules - No Error "},
        SSummaryCase{"NothingFoundAnInputListFailed", "", 28, "<ArrayOfLightComponentOfDoor/>", 50,
                     "Error getting access control modules - Timeout was reached (input list) "},
        SSummaryCase{"NothingListed", "<ArrayOfLightComponentOfInput/>", 0, "<ArrayOfLightComponentOfDoor/>", 50,
                     "Error getting access control modules - Invalid data format "}),
    [](const ::testing::TestParamInfo<SSummaryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace test
}  // namespace qv
