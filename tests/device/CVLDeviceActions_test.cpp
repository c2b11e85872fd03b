// CVLDevice host actions: device selection, operator gate, per-component actions, failures.
#include "device/DeviceKit.h"

namespace qv {
namespace test {
namespace {

class ActionsTest : public DeviceTest {
protected:
    // Wraps the Device elements in one document and passes just the first of them on, so
    // PerformActions has to walk the siblings to find its own number. The document lives until
    // Settle has returned.
    void Act(const std::string& devices) {
        Element document("<AccessDevices>" + devices + "</AccessDevices>");
        device->PerformActions(document.get()->FirstChildElement("Device"));
        Settle();  // the actions run one after the other as their replies come in
    }
    // The PUT paths since the last ClearRequests. Logins and list reads do not show up here, so a
    // test can compare the result with exactly the actions it expects.
    std::vector<std::string> Puts() const { return http->Paths("PUT"); }
    // door D1 = 5, relay R1 = 2, input I1 = 1
};

// Device 8 comes first and must be passed over, or its relay action would add a PUT. Within device
// 7, ID 99 has no component, "x" is no number and the first ID 2 has no Action, so two of the five
// elements are left to run.
TEST_F(ActionsTest, RunsOwnElementsActionsInOrderSkippingUnknownComponents) {
    ConnectDevice();
    // Set after ConnectDevice, which needs the replies scripted for the login and the lists, not a
    // bare command result.
    http->Reply("TessaroService/", kOk);
    http->ClearRequests();
    Act(std::string("<Device Number=\"8\">") + kDeviceUser + "<Input ID=\"2\" Action=\"32\"/></Device>"
        "<Device Number=\"7\">" + kDeviceUser +
        "<Input ID=\"5\" Action=\"4\"/><Input ID=\"99\" Action=\"4\"/><Input ID=\"x\" Action=\"4\"/>"
        "<Input ID=\"2\"/><Input ID=\"2\" Action=\"32\" TemporaryActionTimeout=\"5\"/></Device>");
    // Component number 5 becomes the service's id D1 and number 2 becomes R1. The timeout of 5 on
    // the relay selects the temporary call and is sent as delay=5.
    EXPECT_EQ(Puts(), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=KEY1&id=D1",
                                                "TessaroService/TemporarilyActivateRelay?sdkey=KEY1&id=R1&delay=5"}));
    // Skipping an element is no failure: it leaves no line at level 50.
    EXPECT_TRUE(host->LogsAtLevel(50).empty());
}

TEST_F(ActionsTest, TraceLineNamesTypeActionAndMasksToken) {
    ConnectDevice();
    http->Reply("TessaroService/", kOk);
    host->SetTraceLevel(25);
    // Cleared after the connect, so the searches below see the lines of the action alone.
    host->Clear();
    Act(std::string("<Device Number=\"7\">") + kDeviceUser + "<Input ID=\"5\" Action=\"4\"/></Device>");
    // An element without TemporaryActionTimeout is traced with timeout=-1, and the mask stands
    // where the session key would be.
    std::string expected = std::string("Door action=Unlock id=D1 timeout=-1 token=") + kCredentialMask;
    std::vector<std::string> lines = host->LogsAtLevel(25);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end());
    EXPECT_FALSE(host->AnyLogContains("KEY1"));
    EXPECT_TRUE(NoPasswordLogged());
}

TEST_F(ActionsTest, NotConnectedDeviceRefusesTheDocument) {
    // The door comes from the configuration because this connect fails before lists are read. The
    // refusal is then due to the device's state and not to an unknown component.
    Configure("Enabled=\"1\"", "<Input ID=\"5\" Name=\"Door\" DeviceId=\"D1\" Type=\"5\"/>");
    device->Connect();
    // An empty body with transfer code 7 makes the connect fail in the transport, which leaves the
    // device in state -3.
    http->Reply("TessaroService/ismac", "", 7);
    Settle();
    ASSERT_EQ(device->GetState(), -3);
    http->ClearRequests();
    Act(std::string("<Device Number=\"7\">") + kDeviceUser + "<Input ID=\"5\" Action=\"4\"/></Device>");
    // Checks all requests and not just the PUTs: the operator's login must not be tried either.
    EXPECT_TRUE(http->Requests().empty());
    EXPECT_TRUE(host->AnyLogContains("Cannot perform output action on device in 'Connection error' state"));
}

TEST_F(ActionsTest, ElementWithoutOperatorRunsNothingAndReportsNoOperator) {
    ConnectDevice();
    http->Reply("TessaroService/", kOk);
    http->ClearRequests();
    host->Clear();
    Act("<Device Number=\"7\"><Input ID=\"5\" Action=\"4\"/></Device>");
    EXPECT_TRUE(Puts().empty());
    // Without an operator there is nobody to address a result to, so no status document goes out,
    // not even one with an error.
    EXPECT_TRUE(host->Documents(kCategoryStatus).empty());
}

TEST_F(ActionsTest, FailedActionSendsResultDocumentAndLogs) {
    ConnectDevice();
    // Replaces the answer for UnlockDoor after the connect has succeeded, so the command fails
    // while the session holds.
    http->Reply("TessaroService/UnlockDoor", Fault("VOREDERAVED_COMMAND_INVALID"));
    host->Clear();
    Act(std::string("<Device Number=\"7\">") + kDeviceUser + "<Input ID=\"5\" Action=\"4\"/></Device>");
    EXPECT_TRUE(host->AnyLogContains("error performing access control action: " + std::string(StatusText(-9))));
    // The operator, the error and the component must all stand in the same document. The loop
    // looks through every status document because others, such as the operator's connection state,
    // use the same category.
    bool resultDocument = false;
    for (const std::string& doc : host->Documents(kCategoryStatus))
        if (doc.find("<Operator ID=\"op1\"") != std::string::npos && doc.find("Error=\"-9\"") != std::string::npos &&
            doc.find("<Input ID=\"5\"") != std::string::npos)
            resultDocument = true;
    EXPECT_TRUE(resultDocument);
}

// An operator's own login is used for its actions; a refused one never falls back to the
// device's session.
TEST_F(ActionsTest, OperatorSessionIsUsedAndRefusedLoginRunsNothing) {
    ConnectDevice();
    http->Reply("TessaroService/", kOk);
    // Answers one login with key OPKEY and service id OP9. The key shows up in the action's path,
    // the id in the event further down.
    http->ReplyOnce("TessaroService/Login", LoginOk("OPKEY", "OP9"));
    // The lists are set again after the catch-all, so that a read of them gets rows and not a
    // command result.
    http->Reply("TessaroService/Inputs", inputs);
    http->Reply("TessaroService/Relays", relays);
    http->Reply("TessaroService/Doors", doors);
    http->ClearRequests();
    Act("<Device Number=\"7\"><Operator ID=\"op2\" Username=\"guard\" Password=\"pw-1\"/>"
        "<Input ID=\"5\" Action=\"4\"/></Device>");
    // OPKEY in place of KEY1 shows that the action ran under the guard's own login.
    EXPECT_EQ(Puts(), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=OPKEY&id=D1"}));

    http->ReplyOnce("TessaroService/Login", Fault("VOREDERAVED_INVALID_PASSWORD"));
    http->ClearRequests();
    Act("<Device Number=\"7\"><Operator ID=\"op3\" Username=\"other\" Password=\"bad\"/>"
        "<Input ID=\"5\" Action=\"4\"/></Device>");
    // The device is still connected and the guard's session was just in use, yet neither key may
    // carry the actions of an operator whose login was refused.
    EXPECT_TRUE(Puts().empty());

    // Event 457 for the logged-in operator asks the service about that operator.
    http->ClearRequests();
    // The event names the operator by the service's id OP9, not by the host's id op2, so the
    // device has to find the login by the id it got in the login reply.
    http->Reply("TessaroService/EventsAndStayAlive", Rows({{{"ENUM", "457"}, {"P2ID", "OP9"}}}));
    device->PollEvents();
    Settle();
    EXPECT_EQ(PathsStarting("TessaroService/OperatorInfos/OP9").size(), 1u);
}

TEST_F(ActionsTest, StoppedDeviceLeavesOperatorsWithoutSession) {
    ConnectDevice();
    http->Reply("TessaroService/", kOk);
    Act(std::string("<Device Number=\"7\">") + kDeviceUser + "<Input ID=\"5\" Action=\"4\"/></Device>");
    host->Clear();
    device->Stop();
    // Connected="1" means not connected, for an operator as for a device.
    EXPECT_TRUE(host->AnyMessageContains("<Operator ID=\"op1\" Connected=\"1\"/>")) << "the operator is reported gone";
    // After a new connect the operator's actions need a login again: its old one is gone.
    ScriptServer();
    // ScriptServer has put the connect replies back in place of the catch-all, so this login
    // succeeds and what follows runs on a connected device.
    device->Connect();
    Settle();
    host->Clear();
    // Names the operator by ID alone. With no credentials there is nothing to log in with, so this
    // could run only if the session from before the stop had survived.
    Act(std::string("<Device Number=\"7\"><Operator ID=\"op1\"/><Input ID=\"5\" Action=\"4\"/></Device>"));
    EXPECT_TRUE(host->AnyMessageContains("<Operator ID=\"op1\" Connected=\"1\"/>"));
    // The requests were not cleared in this test, so the one PUT is the unlock from before the
    // stop. A second action would make it 2.
    EXPECT_EQ(http->Paths("PUT").size(), 1u) << "no action without a login";
}


// What the service answers to an action becomes the action's result.
struct SActionReply {
    const char* body;
    // The transport's error code given along with the body: 0 is a completed transfer, 28 the
    // timeout whose text ends the failure line.
    int transfer;
    int result;        // 0: no result document
    const char* line;  // the end of the failure line
};

// Runs one unlock per case against a connected device. Just the reply to the PUT differs, so a
// different result can come from nothing else.
class ActionReplyTest : public DeviceTest, public ::testing::WithParamInterface<SActionReply> {};

TEST_P(ActionReplyTest, ReplyOfThePutIsTheResult) {
    ConnectDevice();
    http->Reply("TessaroService/UnlockDoor", GetParam().body, GetParam().transfer);
    host->Clear();
    Element document("<AccessDevices><Device Number=\"7\"><Operator ID=\"op1\" Username=\"admin\" "
                     "Password=\"Sesame-42\"/><Input ID=\"5\" Action=\"4\"/></Device></AccessDevices>");
    device->PerformActions(document.get()->FirstChildElement("Device"));
    Settle();
    bool resultDocument = false;
    for (const std::string& doc : host->Documents(kCategoryStatus))
        if (doc.find("Error=\"" + std::to_string(GetParam().result) + "\"") != std::string::npos) resultDocument = true;
    // Result 0 looks for Error="0" and expects not to find it: a successful action sends no result
    // document.
    EXPECT_EQ(resultDocument, GetParam().result != 0);
    EXPECT_EQ(host->AnyLogContains("error performing access control action"), GetParam().result != 0);
    // The text is compared for failures alone, since a success has an empty line and writes no
    // failure.
    if (GetParam().result != 0) {
        EXPECT_TRUE(host->AnyLogContains(std::string("error performing access control action: ") + GetParam().line))
            << ::testing::PrintToString(host->LogsAtLevel(50));
    }
}

// Covers the four outcomes: accepted, refused with a fault that has its own code (-10), not
// answered (-3), and answered with something other than ok (-5).
INSTANTIATE_TEST_SUITE_P(Replies, ActionReplyTest,
                         ::testing::Values(SActionReply{"<ServiceCommandResult>ok</ServiceCommandResult>", 0, 0, ""},
                                           SActionReply{"<StandardFault><Message>VOREDERAVED_SECURITYRESTRICTED"
                                                        "</Message></StandardFault>", 0, -10, "Operator permission error"},
                                           // no answer at all: a connection error, not a bad reply
                                           SActionReply{"", 28, -3, "Connection error - Timeout was reached"},
                                           SActionReply{"<ServiceCommandResult>no</ServiceCommandResult>", 0, -5,
                                                        "Last command failed"}));

// A new name from the host goes to the service; the component takes it only from the
// service's rename row, or keeps it locally when the service refuses or cannot be reached.
struct SRenameReply {
    const char* body;
    int transfer;
    // True when the component takes the new name at once because the service did not accept it.
    bool keptLocally;
};

class RenameReplyTest : public DeviceTest, public ::testing::WithParamInterface<SRenameReply> {};

TEST_P(RenameReplyTest, RenamePutOutcome) {
    ConnectDevice();
    http->Reply("TessaroService/Doors/D1", GetParam().body, GetParam().transfer);
    http->ClearRequests();
    host->Clear();
    // The connect may already have sent notifications, so the test compares the difference and not
    // the total.
    const int before = plugin->notifications;
    // The element carries just the ID and the new name, which is enough to find the door and
    // leaves its other values alone.
    Configure("Number=\"7\"", "<Input ID=\"5\" Name=\"Main entrance\"/>");
    Settle();
    EXPECT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/Doors/D1?sdkey=KEY1"}));
    ASSERT_FALSE(http->Requests().empty());
    EXPECT_NE(http->Requests().back().body.find("<PrimaryName>Main entrance</PrimaryName>"), std::string::npos);
    // Index 4 is door number 5: components found by a connect are numbered from 1 in list order.
    const auto door = device->Components()[4];
    // After an "ok" the name stays "Front", because this test never delivers the service's rename
    // row. A refused rename shows the new name immediately.
    EXPECT_EQ(door->Name(), GetParam().keptLocally ? "Main entrance" : "Front");
    // The plugin is notified once when the name changes locally. An accepted rename has changed
    // nothing yet and must stay silent.
    EXPECT_EQ(plugin->notifications - before, GetParam().keptLocally ? 1 : 0);
    EXPECT_EQ(host->AnyLogContains("Rename of D1 to 'Main entrance' failed"), GetParam().keptLocally);
}

INSTANTIATE_TEST_SUITE_P(Replies, RenameReplyTest,
                         ::testing::Values(SRenameReply{"<ServiceCommandResult>ok</ServiceCommandResult>", 0, false},
                                           SRenameReply{"<StandardFault><Message>VOREDERAVED_COMMAND_INVALID"
                                                        "</Message></StandardFault>", 0, true},
                                           SRenameReply{"", 7, true}));


// The service forgot an operator's session without telling: the action's -7 drops that login,
// the host is told, and the next request with the credentials logs in again.
TEST_F(DeviceTest, ForgottenOperatorSessionIsDroppedAndLogsInAgain) {
    ConnectDevice();
    http->Reply("TessaroService/", "<ServiceCommandResult>ok</ServiceCommandResult>");
    http->ReplyOnce("TessaroService/Login", LoginOk("OPKEY", "OP9"));
    const std::string guard = "<Operator ID=\"op2\" Username=\"guard\" Password=\"pw-1\"/>";
    // Sends the same two actions each time, so the three calls differ only in the session state
    // and the scripted replies.
    auto act = [&] {
        Element document("<AccessDevices><Device Number=\"7\">" + guard +
                         "<Input ID=\"5\" Action=\"4\"/><Input ID=\"2\" Action=\"32\"/></Device></AccessDevices>");
        device->PerformActions(document.get()->FirstChildElement("Device"));
        Settle();
    };
    act();
    // Counted from the start of the test. The two actions share one login, otherwise there would
    // be 3.
    ASSERT_EQ(PathsStarting("TessaroService/Login").size(), 2u);  // the device's, then the guard's
    // Two different faults, one per action, must both be read as -7, the code for a lost session.
    http->Reply("TessaroService/UnlockDoor", Fault("VOREDERAVED_NOT_LOGIN"));
    http->Reply("TessaroService/ActivateRelay", Fault("VOREDERAVED_UNKNOWN_WEB_SDK_ID"));
    host->Clear();
    act();
    // each action has its failure document, then the operator is reported not connected
    std::vector<std::string> docs = host->Documents(kCategoryStatus);
    // Guards the indexing below, which would read past the end if a document had not been sent.
    ASSERT_GE(docs.size(), 4u);
    // The order matters: the operator is first reported in its session (3), then both actions
    // fail, and only the last document reports it gone (1). Dropping the login at the first -7
    // must not swallow the second action's result.
    EXPECT_NE(docs[0].find("<Operator ID=\"op2\" Connected=\"3\""), std::string::npos) << docs[0];
    EXPECT_NE(docs[1].find("<Input ID=\"5\" Error=\"-7\"/>"), std::string::npos) << docs[1];
    EXPECT_NE(docs[2].find("<Input ID=\"2\" Error=\"-7\"/>"), std::string::npos) << docs[2];
    EXPECT_NE(docs.back().find("<Operator ID=\"op2\" Connected=\"1\"/>"), std::string::npos) << docs.back();
    // the next request with the credentials logs in again
    http->Reply("TessaroService/UnlockDoor", "<ServiceCommandResult>ok</ServiceCommandResult>");
    http->Reply("TessaroService/ActivateRelay", "<ServiceCommandResult>ok</ServiceCommandResult>");
    // A new key, so that a reused old session would show as OPKEY in the paths.
    http->ReplyOnce("TessaroService/Login", LoginOk("OPKEY2", "OP9"));
    http->ClearRequests();
    act();
    // One login serves both actions again, and it is needed only because the failures dropped the
    // old one.
    EXPECT_EQ(PathsStarting("TessaroService/Login").size(), 1u);
    EXPECT_EQ(http->Paths("PUT"), std::vector<std::string>({"TessaroService/UnlockDoor?sdKey=OPKEY2&id=D1",
                                                            "TessaroService/ActivateRelay?sdKey=OPKEY2&id=R1"}));
}

}  // namespace
}  // namespace test
}  // namespace qv
