// CVLDevice discovery: creating, refreshing and sweeping components from the three lists.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

// The same ID, X1, appears in all three lists, so a component is told apart by its kind together
// with its ID. Numbers run on in list order and a door takes three in a row: X1 gets 3, 4 and 5,
// D2 gets 6, 7 and 8.
TEST_F(DeviceTest, DiscoveryNumbersInputsRelaysThenLockReaderDoor) {
    inputs = List("Input", {{"X1", "Hall PIR"}});
    relays = List("Relay", {{"X1", "Siren"}});
    doors = List("Door", {{"X1", "Front"}, {"D2", "Back"}});
    ConnectDevice();
    // An entry reads number:type:service ID:name. The types here are 1 input, 0 relay, 2 lock, 4
    // reader and 5 door; a lock and a reader carry the ID of their door.
    EXPECT_EQ(ComponentSummary(),
              std::vector<std::string>({"1:1:X1:Hall PIR", "2:0:X1:Siren", "3:2:X1:Front Lock", "4:4:X1:Front Reader",
                                        "5:5:X1:Front", "6:2:D2:Back Lock", "7:4:D2:Back Reader", "8:5:D2:Back"}));
    EXPECT_EQ(device->GetErrorCode(), 0);
    // Each new component reads its records right after it is made (a door's lock and reader first).
    std::vector<std::string> gets = http->Paths("GET");
    std::vector<std::string> records;
    // The slash after Doors matters: it keeps the record path Doors/X1 and leaves out the list
    // request Doors?sdKey=.
    for (const std::string& p : gets)
        if (p.find("Features/") != std::string::npos || p.rfind("TessaroService/Doors/", 0) == 0) records.push_back(p);
    // Eight components need six requests, because a lock and a reader add none of their own.
    EXPECT_EQ(records, std::vector<std::string>({"TessaroService/InputsFeatures/X1?sdkey=KEY1",
                                                 "TessaroService/RelaysFeatures/X1?sdkey=KEY1",
                                                 "TessaroService/Doors/X1?sdKey=KEY1",
                                                 "TessaroService/DoorsFeatures/X1?sdkey=KEY1",
                                                 "TessaroService/Doors/D2?sdKey=KEY1",
                                                 "TessaroService/DoorsFeatures/D2?sdkey=KEY1"}));
}

TEST_F(DeviceTest, RepeatedListKeepsNumbersAndRenameKeepsLockAndReaderNames) {
    ConnectDevice();
    std::vector<std::string> before = ComponentSummary();
    Reread("410");
    EXPECT_EQ(ComponentSummary(), before);
    // Scripted after the connect, so the re-read meets a new name on a door already known as D1.
    http->Reply("TessaroService/Doors", List("Door", {{"D1", "Main entrance"}}));
    Reread("410");
    // The new name reaches number 5 alone; 3 and 4 keep the names made when the door was first
    // found.
    EXPECT_EQ(ComponentSummary(),
              std::vector<std::string>({"1:1:I1:Hall PIR", "2:0:R1:Siren", "3:2:D1:Front Lock", "4:4:D1:Front Reader",
                                        "5:5:D1:Main entrance"}));
}

TEST_F(DeviceTest, DoorNoLongerListedTakesLockAndReaderWithIt) {
    doors = List("Door", {{"D1", "Front"}, {"D2", "Back"}});
    ConnectDevice();
    http->Reply("TessaroService/Doors", List("Door", {{"D2", "Back"}}));
    Reread("410");
    // Numbers 3 to 5 leave with D1, and the components of D2 keep 6 to 8 instead of moving up.
    EXPECT_EQ(ComponentSummary(), std::vector<std::string>({"1:1:I1:Hall PIR", "2:0:R1:Siren", "6:2:D2:Back Lock",
                                                            "7:4:D2:Back Reader", "8:5:D2:Back"}));
}

TEST_F(DeviceTest, EntriesWithoutTextsAreSkipped) {
    // I1 has an empty description and the second entry has no ID. Neither uses up a number, so I2
    // becomes number 1.
    inputs = "<ArrayOfLightComponentOfInput><LightComponentOfInput><ID>I1</ID><Description/>"
             "</LightComponentOfInput><LightComponentOfInput><Description>No id</Description>"
             "</LightComponentOfInput><LightComponentOfInput><ID>I2</ID><Description>Ok</Description>"
             "</LightComponentOfInput></ArrayOfLightComponentOfInput>";
    ConnectDevice();
    EXPECT_EQ(ComponentSummary().front(), "1:1:I2:Ok");
}

struct SFailedListCase {
    const char* what;
    std::string body;
    // Transfer result given to the scripted transport: 0 lets the body through, non-zero is a
    // failed transfer.
    int transfer;
    int errorCode;
    int state;  // the device's state after it: a session the service forgot means a new login
};

class FailedListTest : public DeviceTest, public ::testing::WithParamInterface<SFailedListCase> {};

// A request that did not bring back a list leaves every component in place.
TEST_P(FailedListTest, KeepsComponents) {
    ConnectDevice();
    std::vector<std::string> before = ComponentSummary();
    http->Reply("TessaroService/Inputs", GetParam().body, GetParam().transfer);
    // Counted after the connect, which notifies by itself.
    const int notified = plugin->notifications;
    Reread("420");
    EXPECT_EQ(plugin->notifications, notified);  // nothing found, nothing changed
    EXPECT_EQ(ComponentSummary(), before);
    EXPECT_EQ(device->GetErrorCode(), GetParam().errorCode);
    EXPECT_NE(device->GetErrorText(), "No Error");
    EXPECT_EQ(device->GetState(), GetParam().state);
}

// The expired session is the one case that takes the device out of state 3; a failed transfer of a
// list does not. The first field becomes part of the test name, so it may hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailedListTest,
    ::testing::Values(SFailedListCase{"transfer", "", 28, -3, 3},
                      SFailedListCase{"notXml", "<unclosed", 0, -13, 3},
                      SFailedListCase{"expiredSession", Fault("VOREDERAVED_NOT_LOGIN"), 0, -7, -3},
                      SFailedListCase{"noServer", Fault("VOREDERAVED_NO_SERVER_CONNECTION"), 0, -3, 3},
                      SFailedListCase{"refusedCommand", "<ServiceCommandResult>failed</ServiceCommandResult>", 0, -5,
                                      3}),
    [](const ::testing::TestParamInfo<SFailedListCase>& info) { return std::string(info.param.what); });

TEST_F(DeviceTest, EmptyRealListSweepsItsKinds) {
    ConnectDevice();
    // I7 is not in the service's list, so this component comes from the configuration.
    Configure("", "<Input ID=\"40\" Name=\"Exit\" DeviceId=\"I7\" Type=\"3\"/>");
    // An empty array is still a valid list, unlike the failed replies above, so the components it
    // covers are removed.
    http->Reply("TessaroService/Inputs", "<ArrayOfLightComponentOfInput/>");
    Reread("420");
    // The same code as for a reply that is not XML, so the code alone does not tell whether
    // components were removed.
    EXPECT_EQ(device->GetErrorCode(), -13);
    EXPECT_EQ(device->GetErrorText(), "Invalid data format");
    for (const auto& c : device->Components()) {
        EXPECT_NE(c->Type(), unsigned(kTypeInput)) << c->Name();
        EXPECT_NE(c->Type(), unsigned(kTypeRex)) << c->Name();
    }
    EXPECT_EQ(device->Components().size(), 4u);  // relay, lock, reader, door
}

TEST_F(DeviceTest, ListsTraceEntriesOnlyAtTraceLevel) {
    // Set before the connect, because the first discovery runs inside it.
    host->SetTraceLevel(25);
    ConnectDevice();
    for (const char* line : {"input id=I1 name=Hall PIR", "relay id=R1 name=Siren", "door id=D1 name=Front",
                             "lock id=D1 name=Front Lock", "reader id=D1 name=Front Reader"})
        EXPECT_TRUE(host->AnyLogContains(line)) << line;
    host->Clear();
    Reread("410");
    // A new lock is traced with its door's service ID, D1; a lock already known is traced with its
    // number, 3.
    EXPECT_TRUE(host->AnyLogContains("lock id=3 name=Front Lock"));
}

TEST_F(DeviceTest, SessionKeyIsEncodedIntoListPaths) {
    sessionKey = "k+y/1 2";
    ConnectDevice();
    // In the key, + becomes %2B, / becomes %2F and the space %20; a bare + in a query could be
    // read as a space.
    EXPECT_EQ(PathsStarting("TessaroService/Inputs?sdKey=k%2By%2F1%202").size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace qv
