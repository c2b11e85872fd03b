// Configuration and state elements, event metadata, the status document frame and the
// renames requested by the host.
#include <gtest/gtest.h>

#include "ComponentKit.h"
#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"

namespace qv {
namespace test {
namespace {

const tinyxml2::XMLElement* WriteConfigOf(CModule& module, tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLElement* parent = doc.NewElement("Device");
    doc.InsertEndChild(parent);
    module.WriteConfig(parent);
    return parent->FirstChildElement("Input");
}

TEST(ConfigElement, RelayAttributesInOrder) {
    CRelay relay(nullptr, nullptr, 1, 7, "Gate", "12");
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLPrinter printer(nullptr, true);
    WriteConfigOf(relay, doc)->Accept(&printer);
    EXPECT_STREQ("<Input ID=\"7\" Type=\"0\" Name=\"Gate\" Direction=\"2\" DeviceId=\"12\" "
                 "TemporaryActionTimeout=\"10\" ActionBitmask=\"96\" MaxTemporaryActionTimeout=\"255\"/>",
                 printer.CStr());
}

TEST(ConfigElement, LockHasNoMetadataReaderHasTheTemplate) {
    CLock lock(nullptr, nullptr, 1, 3, "Lock", "12");
    tinyxml2::XMLDocument a;
    const tinyxml2::XMLElement* element = WriteConfigOf(lock, a);
    EXPECT_EQ(nullptr, element->Attribute("EnableEventMeta"));
    EXPECT_EQ(nullptr, element->FirstChildElement());

    CReader reader(nullptr, nullptr, 1, 2, "Reader", "12", nullptr);
    reader.SetEnableEventMeta(false);
    tinyxml2::XMLDocument b;
    tinyxml2::XMLPrinter printer(nullptr, true);
    WriteConfigOf(reader, b)->Accept(&printer);
    EXPECT_STREQ("<Input ID=\"2\" Type=\"4\" Name=\"Reader\" Direction=\"2\" DeviceId=\"12\" "
                 "TemporaryActionTimeout=\"10\" ActionBitmask=\"384\" MaxTemporaryActionTimeout=\"255\" "
                 "EnableEventMeta=\"0\"><EventMetadata Key=\"user\" Type=\"2\"/>"
                 "<EventMetadata Key=\"userid\" Type=\"2\"/><EventMetadata Key=\"eventtype\" Type=\"2\">"
                 "<Option Value=\"access granted\"/><Option Value=\"access denied\"/></EventMetadata></Input>",
                 printer.CStr());
}

TEST(MetaList, AddKeepsTheFirstAndUnknownKeysChangeNothing) {
    MetaList list;
    AddMetaProperty(list, "user", 2);
    AddMetaOption(list, "user", "a");
    AddMetaProperty(list, "user", 5);
    AddMetaOption(list, "nobody", "x");
    SetMetaText(list, "nobody", "x");
    SetMetaText(list, "user", "Jane");
    AddMetaOption(list, "user", "a");
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(2u, list[0].type);
    EXPECT_EQ((std::vector<std::string>{"a", "a"}), list[0].options);
    EXPECT_EQ("Jane", list[0].textValue);
}

TEST(StateDocument, FrameAndTraceLines) {
    ScopedHost host;
    host->SetTraceLevel(25);
    CLock lock(nullptr, nullptr, 7, 3, "Lock", "12");
    lock.SetState(kLocked | kLockFailure);
    lock.ReportState(1500, 250);
    std::vector<std::string> docs = host->Documents(kCategoryStatus);
    ASSERT_EQ(1u, docs.size());
    const std::string expected =
        "<?xml ?><Orlin><AccessDevices ID=\"4849664\"><Device Number=\"7\"><Input ID=\"3\" State=\"262148\" "
        "Time=\"1500\" Milliseconds=\"250\" Alert=\"1\" Alarm=\"1\"/></Device></AccessDevices></Orlin>";
    EXPECT_EQ(expected, docs[0]);
    std::vector<std::string> traces = host->LogsAtLevel(25);
    ASSERT_EQ(2u, traces.size());
    EXPECT_EQ("status Lock id=12 state=0x40004 (LOCKED|LOCK FAILURE)", traces[0]);
    EXPECT_EQ("name=status,dir=out,xml=" + TraceXml(expected), traces[1]);

    host->Clear();
    host->SetTraceLevel(26);
    int32_t now = 0, ms = 0;
    CurrentTime(now, ms);
    lock.ReportState(0, 0);
    EXPECT_TRUE(host->LogsAtLevel(25).empty());
    SStateDoc doc = ReadStateDoc(host->Documents(kCategoryStatus).at(0));
    EXPECT_GE(doc.time, now);
    EXPECT_LE(doc.time, now + 5);
}

TEST(StateDocument, MetadataValuesOnlyAfterAccessAndWhenEnabled) {
    for (bool enabled : {true, false}) {
        ScopedHost host;
        CReader reader(nullptr, nullptr, 7, 2, "Reader", "12", nullptr);
        reader.SetEnableEventMeta(enabled);
        reader.HandleEvent(Row({{"UNIQUEID", "12"}, {"ENUM", "203"}, {"P2TXT", "5, Al"}}));
        reader.ReportState(1500, 1);  // a later document for another reason
        std::vector<SStateDoc> docs = StateDocs(*host);
        ASSERT_EQ(2u, docs.size());
        EXPECT_TRUE(docs[0].hasUser);
        EXPECT_EQ("Al", docs[0].user);
        EXPECT_EQ(enabled ? 3u : 0u, docs[0].meta.size());
        EXPECT_FALSE(docs[1].hasUser);
        EXPECT_TRUE(docs[1].meta.empty());
        EXPECT_FALSE(reader.UserPending());
    }
}

const char* const kOk = "<ServiceCommandResult>ok</ServiceCommandResult>";

TEST(ApplyConfig, ValuesAndId) {
    CLock lock(nullptr, nullptr, 7, 3, "Lock", "12");
    tinyxml2::XMLDocument doc;
    doc.Parse("<r><Input ID=\"4\" TemporaryActionTimeout=\"20\"/>"
              "<Input ID=\"3\" TemporaryActionTimeout=\"x\" EnableEventMeta=\"maybe\"/>"
              "<Input ID=\"3\" TemporaryActionTimeout=\"20\" EnableEventMeta=\"false\"/>"
              "<Input ID=\"3\" TemporaryActionTimeout=\"20\" EnableEventMeta=\"0\" Name=\"Lock\"/>"
              "<Input ID=\"3\" Name=\"Side lock\"/><Input Name=\"x\"/></r>");
    const tinyxml2::XMLElement* e = doc.RootElement()->FirstChildElement();
    const bool expected[] = {false, false, true, false, true, false};
    for (bool changed : expected) {
        EXPECT_EQ(changed, lock.ApplyConfig(e)) << e->Attribute("ID");
        e = e->NextSiblingElement();
    }
    EXPECT_EQ(20, lock.TemporaryActionTimeout());
    EXPECT_FALSE(lock.EnableEventMeta());
    EXPECT_EQ("Side lock", lock.Name());
}

struct SRenameCase {
    const char* what;
    std::function<std::shared_ptr<CModule>(std::shared_ptr<IHttp>, std::shared_ptr<ISession>)> make;
    const char* reply;  // null: no connection
    const char* path;
    const char* body;
    bool changed;
    const char* nameAfter;
};

TEST(ApplyConfig, RenamesThroughTheService) {
    auto door = [](std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s) {
        return std::make_shared<CDoor>(h, s, 7, 1, "Front", "12", nullptr);
    };
    auto relay = [](std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s) {
        return std::make_shared<CRelay>(h, s, 7, 1, "Front", "12");
    };
    auto rex = [](std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s) {
        auto input = std::make_shared<CInput>(h, s, 7, 1, "Front", "12", nullptr);
        input->SetType(kTypeRex);
        return input;
    };
    const char* doorBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Door><ID>12</ID><State>Modified</State>"
                           "<PrimaryName>Main &amp; side</PrimaryName></Door>";
    const SRenameCase cases[] = {
        {"door accepted", door, kOk, "TessaroService/Doors/12?sdkey=KEY123", doorBody, false, "Front"},
        {"door refused", door, "<ServiceCommandResult>no</ServiceCommandResult>",
         "TessaroService/Doors/12?sdkey=KEY123", doorBody, true, "Main & side"},
        {"door unreachable", door, "", "TessaroService/Doors/12?sdkey=KEY123", doorBody, true, "Main & side"},
        {"door without connection", door, nullptr, "", "", true, "Main & side"},
        {"relay accepted", relay, kOk, "TessaroService/Relays/12?sdkey=KEY123",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relay><ID>12</ID><State>Modified</State>"
         "<PrimaryName>Main &amp; side</PrimaryName></Relay>", false, "Front"},
        {"rex input accepted", rex, kOk, "TessaroService/Inputs/12?sdkey=KEY123",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Input><ID>12</ID><State>Modified</State>"
         "<PrimaryName>Main &amp; side</PrimaryName></Input>", false, "Front"},
        {"input without session", rex, nullptr, "", "", true, "Main & side"},
    };
    tinyxml2::XMLDocument config;
    config.Parse("<Input ID=\"1\" Name=\"Main &amp; side\"/>");
    for (const SRenameCase& c : cases) {
        ScopedHost host;
        auto http = std::make_shared<RecordingHttp>();
        http->Reply("TessaroService/Doors/12?sdKey", "<Door/>");
        std::shared_ptr<CModule> module = c.make(http, std::make_shared<FakeSession>());
        if (c.reply)
            http->Reply("TessaroService/", c.reply, *c.reply ? 0 : 7);
        else
            module->SetConnection(http, nullptr);
        http->ClearRequests();
        EXPECT_EQ(c.changed, module->ApplyConfig(config.RootElement())) << c.what;
        EXPECT_EQ(c.nameAfter, module->Name()) << c.what;
        std::vector<std::string> puts = http->Paths("PUT");
        if (*c.path) {
            ASSERT_EQ(1u, puts.size()) << c.what;
            EXPECT_EQ(c.path, puts[0]) << c.what;
            EXPECT_EQ(c.body, http->Requests().back().body) << c.what;
        } else {
            EXPECT_TRUE(puts.empty()) << c.what;
        }
        // The same name again sends nothing.
        http->ClearRequests();
        module->SetName("Main & side");
        EXPECT_FALSE(module->ApplyConfig(config.RootElement())) << c.what;
        EXPECT_TRUE(http->Requests().empty()) << c.what;
    }
}

}  // namespace
}  // namespace test
}  // namespace qv
