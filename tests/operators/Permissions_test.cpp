// The components an operator with a login of its own may act on: the three lists, their
// requests, and what a failing list leaves.
#include "OperatorKit.h"

namespace qv {
namespace test {
namespace {

// I1 is the id of input 30 in the fixture's device, so this list permits 30. No expected document
// holds anything for NOPE, an id that matches no module.
const char* const kInputs = "<ArrayOfLightComponentOfInput><LightComponentOfInput><ID>I1</ID></LightComponentOfInput>"
                            "<LightComponentOfInput><ID>NOPE</ID></LightComponentOfInput></ArrayOfLightComponentOfInput>";
// R1 permits relay 20. I1 belongs to an input, so here it must add nothing, not even a second 30.
const char* const kRelays = "<ArrayOfLightComponentOfRelay><LightComponentOfRelay><ID>R1</ID></LightComponentOfRelay>"
                            "<LightComponentOfRelay><ID>I1</ID></LightComponentOfRelay></ArrayOfLightComponentOfRelay>";
// One D1 entry permits three modules: 10, 11 and 12. The entry with an empty ID and the one with
// no ID element must neither match a module nor spoil the entry before them.
const char* const kDoors = "<ArrayOfLightComponentOfDoor><LightComponentOfDoor><ID>D1</ID></LightComponentOfDoor>"
                           "<LightComponentOfDoor><ID></ID></LightComponentOfDoor><LightComponentOfDoor/>"
                           "</ArrayOfLightComponentOfDoor>";

class PermissionTest : public OperatorTest {
protected:
    PermissionTest() {
        // The key holds +, / and = so that a request sent without percent-encoding shows up: K+/=1
        // has to travel as K%2B%2F%3D1.
        logins.Know("carol", "pw", "K+/=1", "OP/3");
        http->Reply("TessaroService/Inputs", kInputs);
        http->Reply("TessaroService/Relays", kRelays);
        http->Reply("TessaroService/Doors", kDoors);
    }
    SHandled LoginCarol() { return Handle("ID=\"c\" Username=\"carol\" Password=\"pw\""); }
    // Builds the whole status document that Reported must equal, so the order of ids counts.
    // Relays, doors, locks and readers are written as Input elements too: {30, 20} gives Input 30,
    // then Input 20.
    static std::string Permitted(const std::vector<int>& ids) {
        // With nothing permitted the Operator element closes itself. The comparison is on text, so
        // an open and close pair would not match.
        if (ids.empty()) return StatusDoc("<Operator ID=\"c\" Connected=\"3\"/>");
        std::string inputs;
        for (int id : ids) inputs += "<Input ID=\"" + std::to_string(id) + "\"/>";
        return StatusDoc("<Operator ID=\"c\" Connected=\"3\">" + inputs + "</Operator>");
    }
};

TEST_F(PermissionTest, ListsAreAskedWithTheEncodedKeyInTheirOwnSpelling) {
    ASSERT_EQ(3, LoginCarol().status);
    // Comparing the complete list fixes the order and the number of requests as well as the
    // spelling: Inputs takes sdKey, the other two sdkey.
    EXPECT_EQ((std::vector<std::string>{"TessaroService/Inputs?sdKey=K%2B%2F%3D1",
                                        "TessaroService/Relays?sdkey=K%2B%2F%3D1",
                                        "TessaroService/Doors?sdkey=K%2B%2F%3D1"}),
              http->Paths());
}

TEST_F(PermissionTest, ListsGoOutOneAtATimeEachAfterTheLastReply) {
    // Declared before the task, as are id and key, and so destroyed after it: the element handed
    // to HandleOperator lives inside doc.
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.Parse("<Operator ID=\"c\" Username=\"carol\" Password=\"pw\"/>"));
    std::string id, key;
    Task<int> handling = ops->HandleOperator(doc.FirstChildElement(), http, mainSession, components, id, key);
    handling.Start();
    // Each pass looks at the task while request number "sent" is waiting. Poll then delivers that
    // reply, which sends the next request or, on the third pass, ends the task.
    for (size_t sent = 1; sent <= 3; ++sent) {
        SCOPED_TRACE(sent);
        EXPECT_FALSE(handling.Done());
        EXPECT_EQ(sent, http->Requests().size());
        EXPECT_EQ(1u, http->InFlight());
        EXPECT_EQ(0u, ops->OperatorCount());  // listed only once its permissions are read
        http->Poll();
    }
    ASSERT_TRUE(handling.Done());
    EXPECT_EQ(3, handling.Result());
    EXPECT_EQ("K+/=1", key);
    EXPECT_EQ(1u, ops->OperatorCount());
    // The order is that of the lists, not of the numbers: input 30, relay 20, then the door's 10,
    // 11 and 12.
    EXPECT_EQ(Permitted({30, 20, 10, 11, 12}), Reported("c"));
}

TEST_F(PermissionTest, DoorPermitsItsLockAndReaderAndTypesAreMatched) {
    ASSERT_EQ(3, LoginCarol().status);
    // Input I1, relay R1 (I1 is no relay), door D1 with lock and reader of D1.
    EXPECT_EQ(Permitted({30, 20, 10, 11, 12}), Reported("c"));
}

// One list entry for a service id that several kinds share ("12"): each list names only its
// own kind, whichever kind comes first in the device's list.
struct SKindCase {
    const char* name;
    // The device's modules in the order under test; a match that stopped at the first "12" would
    // depend on it.
    ComponentList components;
    const char* list;  // "Inputs", "Relays" or "Doors"
    std::vector<int> permitted;
};

TEST_F(PermissionTest, EachListNamesOnlyItsOwnKind) {
    auto relay = [] { return Module(20, kTypeRelay, "12"); };
    auto input = [] { return Module(30, kTypeInput, "12"); };
    auto rex = [] { return Module(31, kTypeRex, "12"); };
    auto door = [] { return Module(40, kTypeDoor, "12"); };
    auto lock = [] { return Module(41, kTypeLock, "12"); };
    auto reader = [] { return Module(42, kTypeReader, "12"); };
    // The door case lists reader, lock and door in that order yet expects 40, 41, 42: the door
    // comes first, then its lock and its reader, whatever their place in the device's list.
    const SKindCase cases[] = {
        {"input entry passes a relay listed first", {relay(), input()}, "Inputs", {30}},
        {"input entry with only a relay of that id", {relay()}, "Inputs", {}},
        {"input entry passes a door and its parts", {door(), lock(), reader(), input()}, "Inputs", {30}},
        {"input entry names a REX input", {relay(), rex()}, "Inputs", {31}},
        {"relay entry passes an input listed first", {input(), relay()}, "Relays", {20}},
        {"door entry passes an input and a relay", {input(), relay(), reader(), lock(), door()}, "Doors",
         {40, 41, 42}},
    };
    // Answers the two lists not under test, so that each id reported can come from the tested list
    // alone.
    const std::string empty = "<ArrayOfLightComponent/>";
    for (const SKindCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder drops the replies set in the constructor, whose I1, R1 and D1 have no
        // part in these cases.
        http = std::make_shared<RecordingHttp>();
        for (const char* list : {"Inputs", "Relays", "Doors"}) {
            // Cuts the final "s" to get the element name: "Inputs" becomes "Input", used in
            // LightComponentOfInput.
            std::string kind = std::string(list).substr(0, std::strlen(list) - 1);
            std::string entry = "<LightComponentOf" + kind + "><ID>12</ID></LightComponentOf" + kind + ">";
            http->Reply(std::string("TessaroService/") + list,
                        std::strcmp(list, c.list) == 0
                            ? "<ArrayOfLightComponentOf" + kind + ">" + entry + "</ArrayOfLightComponentOf" + kind + ">"
                            : empty);
        }
        components = c.components;
        // The old manager would still hold carol's login, and a login that is shared asks for no
        // lists, so the previous case's permissions would be reported again.
        FreshManager();
        ASSERT_EQ(3, LoginCarol().status);
        EXPECT_EQ(Permitted(c.permitted), Reported("c"));
    }
}

TEST_F(PermissionTest, SharedLoginKeepsItsPermissionsForTheSecondId) {
    ASSERT_EQ(3, LoginCarol().status);
    // Forgets the three list requests of the first login, so that an empty record below speaks for
    // the second id alone.
    http->ClearRequests();
    EXPECT_EQ(3, Handle("ID=\"d\" Username=\"carol\" Password=\"pw\"").status);
    EXPECT_TRUE(http->Requests().empty());
    EXPECT_NE(std::string::npos, Reported("d").find("<Input ID=\"10\"/><Input ID=\"11\"/><Input ID=\"12\"/>"));
}

struct SListFailure {
    const char* name;
    const char* prefix;
    int result;        // transfer result
    const char* body;  // answer
    // True when the transfer itself fails. An answer that arrives but can't be parsed gives the
    // list's own line and no modules line.
    bool modulesLine;  // "Failed to get modules list ..." expected
    const char* listLine;
    std::vector<int> permitted;
};

TEST_F(PermissionTest, FailingListKeepsTheLoginWithFewerComponents) {
    // Each case loses just the failing list's ids: 30 for inputs, 20 for relays, 10 to 12 for
    // doors. The lists after a failing one are still read.
    const SListFailure cases[] = {
        {"inputs transfer", "TessaroService/Inputs", 7, "", true, "Failed to get input list for operator carol",
         {20, 10, 11, 12}},
        {"relays transfer", "TessaroService/Relays", 28, "", true, "Failed to get relay list for operator carol",
         {30, 10, 11, 12}},
        {"doors transfer", "TessaroService/Doors", 7, "", true, "Failed to get door list for operator carol", {30, 20}},
        {"doors unreadable", "TessaroService/Doors", 0, "<ArrayOf", false,
         "Failed to get door list for operator carol", {30, 20}},
    };
    for (const SListFailure& c : cases) {
        SCOPED_TRACE(c.name);
        FreshManager();
        // Comes after the manager is replaced and before the login, so the warnings compared below
        // are those of this login.
        host->Clear();
        http->Reply("TessaroService/Inputs", kInputs);
        http->Reply("TessaroService/Relays", kRelays);
        http->Reply("TessaroService/Doors", kDoors);
        // Set after the three good answers, because the later reply for a prefix is the one that
        // counts.
        http->Reply(c.prefix, c.body, c.result);
        SHandled out = LoginCarol();
        EXPECT_EQ(3, out.status);
        EXPECT_EQ("K+/=1", out.key);
        std::vector<std::string> warnings = host->LogsAtLevel(50);
        std::vector<std::string> expected;
        if (c.modulesLine) expected.push_back("Failed to get modules list for operator carol");
        expected.push_back(c.listLine);
        // An exact comparison: the modules line comes before the list's line, and nothing else may
        // be logged at 50. The unmatched NOPE entry therefore gives no warning.
        EXPECT_EQ(expected, warnings);
        EXPECT_EQ(Permitted(c.permitted), Reported("c"));
    }
}

TEST_F(PermissionTest, ModulesTraceLineOnlyWhileTracing) {
    ASSERT_EQ(3, LoginCarol().status);
    EXPECT_FALSE(host->AnyLogContains("name=modules"));
    // Needed for the second login to read the lists again; under the first manager it would share
    // the existing login and have nothing to trace.
    FreshManager();
    host->SetTraceLevel(25);
    ASSERT_EQ(3, LoginCarol().status);
    std::vector<std::string> traces = host->LogsAtLevel(25);
    ASSERT_FALSE(traces.empty());
    // The first trace is the Inputs answer, since that list is read first. Its angle brackets
    // appear as braces in the log.
    EXPECT_EQ(std::string("name=modules,dir=in,xml=") +
                  "{ArrayOfLightComponentOfInput}{LightComponentOfInput}{ID}I1{/ID}{/LightComponentOfInput}"
                  "{LightComponentOfInput}{ID}NOPE{/ID}{/LightComponentOfInput}{/ArrayOfLightComponentOfInput}",
              traces[0]);
}

}  // namespace
}  // namespace test
}  // namespace qv
