// The status documents of components, written straight out as text, against the tree the
// plug-in first built for them: every kind, in states set by rows, with a card holder and its
// event metadata (on and off) whose texts need escaping, compactly (what the host receives)
// and as the trace line's text.
#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <string>
#include <vector>

#include "components/CDoor.h"
#include "components/CInput.h"
#include "components/CLock.h"
#include "components/CReader.h"
#include "components/CRelay.h"
#include "components/ComponentLinks.h"
#include "components/ComponentKit.h"
#include "host/DocumentText.h"
#include "host/HostDocuments.h"
#include "support/ReferencePrint.h"

namespace qv {
namespace test {
namespace {

// The state element as the plug-in first wrote it into a tree. The card holder stays readable
// after the document that carried it, so the reference is made after Report.
void ReferenceState(const CModule& module, tinyxml2::XMLElement* parent, int seconds, int milliseconds,
                    bool userPending) {
    tinyxml2::XMLElement* element = parent->GetDocument()->NewElement("Input");
    element->SetAttribute("ID", module.ID());
    element->SetAttribute("State", std::to_string(module.State()).c_str());
    if (userPending) {
        element->SetAttribute("User", module.User().c_str());
        if (module.EnableEventMeta())
            for (const MetaProperty& property : module.EventMeta()) {
                tinyxml2::XMLElement* meta = parent->GetDocument()->NewElement("EventMetadata");
                meta->SetAttribute("Key", property.key.c_str());
                meta->SetAttribute("Value", module.MetaValue(property.key).c_str());
                element->InsertEndChild(meta);
            }
    }
    element->SetAttribute("Time", seconds);
    element->SetAttribute("Milliseconds", milliseconds);
    element->SetAttribute("Alert", module.IsAlert() ? "1" : "0");
    element->SetAttribute("Alarm", module.IsAlarm() ? "1" : "0");
    parent->InsertEndChild(element);
}

std::string ReferenceDocument(const CModule& module, int seconds, int milliseconds, bool userPending) {
    tinyxml2::XMLDocument doc;
    ReferenceState(module, NewDeviceDocument(doc, module.DeviceNumber()), seconds, milliseconds, userPending);
    return ReferencePrint(doc, true);
}

// A small site: a door with its lock, reader, contact and REX input, a relay and an input.
struct SSite {
    std::shared_ptr<CDoor> door = std::make_shared<CDoor>(3, 5, "Front & <main>", "D1");
    std::shared_ptr<CLock> lock = std::make_shared<CLock>(3, 3, "Front Lock", "D1");
    std::shared_ptr<CReader> reader = std::make_shared<CReader>(3, 4, "Front Reader", "D1");
    std::shared_ptr<CInput> contact = std::make_shared<CInput>(3, 1, "Contact", "I1");
    std::shared_ptr<CRelay> relay = std::make_shared<CRelay>(3, 2, "Gate \"east\"", "R1");
    ComponentList list{contact, relay, lock, reader, door};
    SSite() { LinkComponents(list); }
};

struct SRowCase {
    const char* name;
    std::vector<std::map<std::string, std::string>> rows;
    bool meta;    // the reader's and the door's event metadata switch
    bool holder;  // the rows give a card holder: some document must carry it
};

void PrintTo(const SRowCase& c, std::ostream* os) { *os << c.name; }

class StateDocumentText : public ::testing::TestWithParam<SRowCase> {};

TEST_P(StateDocumentText, IsWrittenAsTheTreeWas) {
    SSite site;
    site.reader->SetEnableEventMeta(GetParam().meta);
    site.door->SetEnableEventMeta(GetParam().meta);
    size_t documents = 0, withUser = 0, withMeta = 0;
    for (const std::map<std::string, std::string>& values : GetParam().rows) {
        const DataRow row = Row(values);
        for (const std::shared_ptr<CModule>& module : site.list) {
            // Each component's document as the row makes it, against the reference made with
            // the same state and card holder; the trace text too.
            Effects effects = Handle(*module, row, Context(true));
            for (size_t i = 0; i < effects.size(); ++i) {
                if (effects[i].kind != SEffect::kReport) continue;
                ++documents;
                // The document was written with the state as it is now and the card holder
                // it had; the reference is made from the same.
                SStateDoc doc = ReadStateDoc(effects[i].document);
                withUser += doc.hasUser;
                withMeta += !doc.meta.empty();
                const std::string expected =
                    ReferenceDocument(*module, doc.time, doc.milliseconds, doc.hasUser);
                EXPECT_EQ(expected, effects[i].document);
                ASSERT_GT(i, 0u);
                EXPECT_EQ("name=status,dir=out,xml=" + TraceXml(expected), effects[i - 1].text);
            }
        }
    }
    EXPECT_GT(documents, 0u);
    EXPECT_EQ(GetParam().holder, withUser > 0);
    EXPECT_EQ(GetParam().holder && GetParam().meta, withMeta > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, StateDocumentText,
    ::testing::Values(
        SRowCase{"states",
                 {{{"UNIQUEID", "D1"}, {"OPENSTATE", "FORCED"}},
                  {{"UNIQUEID", "D1"}, {"LOCKSTATE", "UNLOCKED"}},
                  {{"UNIQUEID", "R1"}, {"STATE", "ACTIVATED"}},
                  {{"UNIQUEID", "I1"}, {"STATE", "ALARM"}},
                  {{"UNIQUEID", "D1"}, {"READERDISABLE", "1"}},
                  {{"UNIQUEID", "R1"}, {"CONTROLLERFAILURE", "1"}}},
                 true, false},
        SRowCase{"cardHolderWithMeta",
                 {{{"ENUM", "202"}, {"UNIQUEID", "D1"}, {"P2TXT", "12&34, Jane \"J\" <Roe> & 'co'"}, {"P1TXT", "7"}},
                  {{"ENUM", "203"}, {"UNIQUEID", "D1"}, {"P2TXT", "\x01\x7f caf\xc3\xa9"}}},
                 true, true},
        SRowCase{"cardHolderWithoutMeta",
                 {{{"ENUM", "202"}, {"UNIQUEID", "D1"}, {"P2TXT", "12&34, Jane \"J\" <Roe> & 'co'"}}},
                 false, true}),
    [](const ::testing::TestParamInfo<SRowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace test
}  // namespace qv
