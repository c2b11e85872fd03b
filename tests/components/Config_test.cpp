// Configuration and state elements, event metadata, the status document frame and the
// renames requested by the host (the rename request a component plans).
#include <functional>

#include <gtest/gtest.h>

#include "ComponentKit.h"
#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "host/DocumentText.h"
#include "support/WrittenXml.h"

namespace qv {
namespace test {
namespace {

std::string ConfigTextOf(const CModule& module) {
    return WrittenCompact([&module](CXmlWriter& out) { module.WriteConfig(out); });
}

TEST(ConfigElement, RelayAttributesInOrder) {
    CRelay relay(1, 7, "Gate", "12");
    EXPECT_EQ("<Input ID=\"7\" Type=\"0\" Name=\"Gate\" Direction=\"2\" DeviceId=\"12\" "
              "TemporaryActionTimeout=\"10\" ActionBitmask=\"96\" MaxTemporaryActionTimeout=\"255\"/>",
              ConfigTextOf(relay));
}

TEST(ConfigElement, LockHasNoMetadataReaderHasTheTemplate) {
    CLock lock(1, 3, "Lock", "12");
    tinyxml2::XMLDocument a;
    const tinyxml2::XMLElement* element = WrittenElement(a, [&lock](CXmlWriter& out) { lock.WriteConfig(out); });
    ASSERT_NE(nullptr, element);
    EXPECT_EQ(nullptr, element->Attribute("EnableEventMeta"));
    EXPECT_EQ(nullptr, element->FirstChildElement());

    CReader reader(1, 2, "Reader", "12");
    reader.SetEnableEventMeta(false);
    EXPECT_EQ("<Input ID=\"2\" Type=\"4\" Name=\"Reader\" Direction=\"2\" DeviceId=\"12\" "
                 "TemporaryActionTimeout=\"10\" ActionBitmask=\"384\" MaxTemporaryActionTimeout=\"255\" "
                 "EnableEventMeta=\"0\"><EventMetadata Key=\"user\" Type=\"2\"/>"
                 "<EventMetadata Key=\"userid\" Type=\"2\"/><EventMetadata Key=\"eventtype\" Type=\"2\">"
                 "<Option Value=\"access granted\"/><Option Value=\"access denied\"/></EventMetadata></Input>",
                 ConfigTextOf(reader));
}

TEST(MetaList, AddKeepsTheFirstAndUnknownKeysChangeNothing) {
    MetaList list;
    AddMetaProperty(list, "user", 2);
    AddMetaOption(list, "user", "a");
    // The key exists already, so its type stays 2 and its option list is kept. The unknown key
    // "nobody" creates no entry, but a repeated option of a known key is added again.
    AddMetaProperty(list, "user", 5);
    AddMetaOption(list, "nobody", "x");
    AddMetaOption(list, "user", "a");
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(2u, list[0].type);
    EXPECT_EQ((std::vector<std::string>{"a", "a"}), list[0].options);
}

// Every door and every reader writes the definitions of its kind, held once for all.
TEST(MetaList, DefinitionsAreSharedByTheKind) {
    CDoor a(1, 1, "A", "1"), b(1, 2, "B", "2");
    CReader c(1, 3, "C", "3");
    CLock lock(1, 4, "L", "4");
    // Addresses are compared, not contents: equal copies held by each component would fail here.
    EXPECT_EQ(&a.EventMeta(), &b.EventMeta());
    EXPECT_EQ(&DoorEventMeta(), &a.EventMeta());
    EXPECT_EQ(&ReaderEventMeta(), &c.EventMeta());
    EXPECT_TRUE(lock.EventMeta().empty());
    ASSERT_EQ(3u, DoorEventMeta().size());
    EXPECT_EQ((std::vector<std::string>{"access granted", "access denied", "access timeout", "lock door",
                                        "unlock door"}),
              DoorEventMeta()[2].options);
    EXPECT_EQ((std::vector<std::string>{"access granted", "access denied"}), ReaderEventMeta()[2].options);
}

TEST(StateDocument, FrameAndTraceLines) {
    CLock lock(7, 3, "Lock", "12");
    // The two flags make 0x40004, which the document shows in decimal as 262148 (262144 + 4) and
    // the trace line in hex with the names of the flags.
    lock.SetState(kLocked | kLockFailure);
    Effects effects;
    lock.Report(effects, SEventTime{1500, 250}, Context(true));
    // The trace lines come before their document.
    ASSERT_EQ((std::vector<SEffect::EKind>{SEffect::kLog, SEffect::kLog, SEffect::kReport}), Kinds(effects));
    const std::string expected =
        "<?xml ?><Orlin><AccessDevices ID=\"4849664\"><Device Number=\"7\"><Input ID=\"3\" State=\"262148\" "
        "Time=\"1500\" Milliseconds=\"250\" Alert=\"1\" Alarm=\"1\"/></Device></AccessDevices></Orlin>";
    // The document is compared as text, so the order of its attributes counts as well.
    EXPECT_EQ(expected, effects[2].document);
    EXPECT_EQ((LogLines{{25, "status Lock id=12 state=0x40004 (LOCKED|LOCK FAILURE)"},
                        {25, "name=status,dir=out,xml=" + TraceXml(expected)}}),
              Logs(effects));

    // Without tracing no trace lines; the parts of the time that are 0 are those of now.
    effects.clear();
    // Seconds and milliseconds are filled in separately. {0, 0} becomes {1600000000, 250}, {1500,
    // 0} becomes {1500, 250} and {0, 9} becomes {1600000000, 9}.
    lock.Report(effects, SEventTime{0, 0}, Context());
    lock.Report(effects, SEventTime{1500, 0}, Context());
    lock.Report(effects, SEventTime{0, 9}, Context());
    ASSERT_EQ(std::vector<SEffect::EKind>(3, SEffect::kReport), Kinds(effects));
    const std::pair<int, int> times[] = {{kNow.seconds, kNow.milliseconds}, {1500, kNow.milliseconds}, {kNow.seconds, 9}};
    for (size_t i = 0; i < 3; ++i) {
        SStateDoc doc = ReadStateDoc(effects[i].document);
        EXPECT_EQ(times[i], std::make_pair(doc.time, doc.milliseconds)) << i;
    }

    // A trace line is never cut: a long id is written whole.
    CLock longId(7, 4, "Lock", std::string(600, '7'));
    // Earlier reports must be cleared first, since Report appends to the effects and the check
    // below reads the first log line.
    effects.clear();
    longId.Report(effects, SEventTime{1500, 250}, Context(true));
    EXPECT_EQ("status Lock id=" + std::string(600, '7') + " state=0x0 (INVALID)", Logs(effects).at(0).second);
}

TEST(StateDocument, MetadataValuesOnlyAfterAccessAndWhenEnabled) {
    for (bool enabled : {true, false}) {
        CReader reader(7, 2, "Reader", "12");
        reader.SetEnableEventMeta(enabled);
        // The user name is the part of P2TXT after the comma: "5, Al" gives "Al". Log lines are
        // dropped so that only the other effects remain.
        Effects effects = WithoutLogs(Handle(reader, Row({{"UNIQUEID", "12"}, {"ENUM", "203"}, {"P2TXT", "5, Al"}})));
        // The first document uses up the pending user. This one, for the same reader, must
        // therefore carry neither a user nor metadata.
        reader.Report(effects, SEventTime{1500, 1}, Context());  // a later document for another reason
        std::vector<SStateDoc> docs = StateDocs(effects);
        ASSERT_EQ(2u, docs.size());
        EXPECT_TRUE(docs[0].hasUser);
        EXPECT_EQ("Al", docs[0].user);
        // The switch governs the metadata entries alone: the User attribute is present in both
        // rounds, while the three entries appear only when enabled.
        EXPECT_EQ(enabled ? 3u : 0u, docs[0].meta.size());
        EXPECT_FALSE(docs[1].hasUser);
        EXPECT_TRUE(docs[1].meta.empty());
        EXPECT_FALSE(reader.UserPending());
    }
}

TEST(ApplyConfig, ValuesAndId) {
    CLock lock(7, 3, "Lock", "12");
    tinyxml2::XMLDocument doc;
    // In order: another component's ID; values that cannot be read; two new values; the same
    // values again, with "0" equal to "false"; a new name; no ID at all. Only the third and fifth
    // change the lock.
    doc.Parse("<r><Input ID=\"4\" TemporaryActionTimeout=\"20\"/>"
              "<Input ID=\"3\" TemporaryActionTimeout=\"x\" EnableEventMeta=\"maybe\"/>"
              "<Input ID=\"3\" TemporaryActionTimeout=\"20\" EnableEventMeta=\"false\"/>"
              "<Input ID=\"3\" TemporaryActionTimeout=\"20\" EnableEventMeta=\"0\" Name=\"Lock\"/>"
              "<Input ID=\"3\" Name=\"Side lock\"/><Input Name=\"x\"/></r>");
    const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement();
    // One entry for each Input element above, in the same order. The loop steps through both
    // together, so a longer array would run past the last element.
    const bool expected[] = {false, false, true, false, true, false};
    for (bool changed : expected) {
        // Starting from a filled string shows that ApplyConfig empties renameTo even when the
        // element is not meant for this lock.
        std::string renameTo = "left over";
        EXPECT_EQ(changed, lock.ApplyConfig(e, renameTo)) << e->Attribute("ID");
        EXPECT_EQ("", renameTo) << e->Attribute("ID") << ": a lock's name is its own";
        e = e->NextSiblingElement();
    }
    // These are the values of the third and fifth element; the unreadable and foreign ones left no
    // trace.
    EXPECT_EQ(20, lock.TemporaryActionTimeout());
    EXPECT_FALSE(lock.EnableEventMeta());
    EXPECT_EQ("Side lock", lock.Name());
    std::string renameTo;
    EXPECT_FALSE(lock.ApplyConfig(nullptr, renameTo));
}

// One kind of component with the rename request expected from it; make builds a new one named
// "Front", since a case changes the name.
struct SRenameCase {
    const char* what;
    std::function<std::shared_ptr<CModule>()> make;
    const char* path;  // empty: the name is stored at once, nothing to send
    const char* body;
};

TEST(ApplyConfig, RenamesAskTheServiceOrStoreAtOnce) {
    auto door = [] { return std::make_shared<CDoor>(7, 1, "Front", "12"); };
    auto relay = [] { return std::make_shared<CRelay>(7, 1, "Front", "12"); };
    auto input = [] { return std::make_shared<CInput>(7, 1, "Front", "12"); };
    // An input claimed as a REX contact is renamed by the same request as a plain one.
    auto rex = [] { return RexInput(1, "Front", "12"); };
    auto lock = [] { return std::make_shared<CLock>(7, 1, "Front", "12"); };
    auto reader = [] { return std::make_shared<CReader>(7, 1, "Front", "12"); };
    const SRenameCase cases[] = {
        {"door", door, "TessaroService/Doors/12?sdkey=KEY123",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Door><ID>12</ID><State>Modified</State>"
         "<PrimaryName>Main &amp; side</PrimaryName></Door>"},
        {"relay", relay, "TessaroService/Relays/12?sdkey=KEY123",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relay><ID>12</ID><State>Modified</State>"
         "<PrimaryName>Main &amp; side</PrimaryName></Relay>"},
        {"input", input, "TessaroService/Inputs/12?sdkey=KEY123",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Input><ID>12</ID><State>Modified</State>"
         "<PrimaryName>Main &amp; side</PrimaryName></Input>"},
        {"rex input", rex, "TessaroService/Inputs/12?sdkey=KEY123",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Input><ID>12</ID><State>Modified</State>"
         "<PrimaryName>Main &amp; side</PrimaryName></Input>"},
        {"lock", lock, "", ""},
        {"reader", reader, "", ""},
    };
    tinyxml2::XMLDocument config;
    // ID 1 matches the components built above. Parsing turns "&amp;" into "&", so the name in use
    // is "Main & side", and the request body must escape it again.
    config.Parse("<Input ID=\"1\" Name=\"Main &amp; side\"/>");
    for (const SRenameCase& c : cases) {
        std::shared_ptr<CModule> module = c.make();
        std::string renameTo;
        bool asks = *c.path != 0;
        // A name the service keeps changes nothing yet: the service's rename row brings it.
        EXPECT_EQ(!asks, module->ApplyConfig(config.RootElement(), renameTo)) << c.what;
        EXPECT_EQ(asks ? "Front" : "Main & side", module->Name()) << c.what;
        EXPECT_EQ(asks ? "Main & side" : "", renameTo) << c.what;
        // A lock or reader plans an empty request even when asked directly.
        SServiceRequest request = module->RenameRequest("Main & side");
        EXPECT_EQ(asks, !request.Empty()) << c.what;
        if (asks) {
            EXPECT_TRUE(request.put) << c.what;
            EXPECT_EQ(c.path, request.Path(kKey)) << c.what;
            EXPECT_EQ(c.body, request.body) << c.what;
        }
        // The same name again asks for nothing.
        module->SetName("Main & side");
        EXPECT_FALSE(module->ApplyConfig(config.RootElement(), renameTo)) << c.what;
        EXPECT_EQ("", renameTo) << c.what;
    }
}

TEST(ApplyConfig, RenameBodyEscapesWhatTheNameHolds) {
    // The "&" in the id needs two treatments: "%26" in the path and XML escaping in the body.
    CRelay relay(7, 1, "Gate", "12&3");
    SServiceRequest request = relay.RenameRequest("<b>\"x\"</b>");
    EXPECT_EQ("TessaroService/Relays/12%263?sdkey=KEY123", request.Path(kKey));
    // The body is parsed back instead of compared as text, so the test checks the values a reader
    // gets and not which form of escape was written.
    tinyxml2::XMLDocument body;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, body.Parse(request.body.c_str())) << request.body;
    EXPECT_STREQ("<b>\"x\"</b>", body.RootElement()->FirstChildElement("PrimaryName")->GetText());
    EXPECT_STREQ("12&3", body.RootElement()->FirstChildElement("ID")->GetText());
}

}  // namespace
}  // namespace test
}  // namespace qv
