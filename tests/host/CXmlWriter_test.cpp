// The streaming writer against tinyxml2's printing of the same tree: the compact, indented and
// trace forms byte for byte for shapes and values the configuration document has, the sizes a
// writer measures without writing, and what it refuses.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "host/CXmlWriter.h"
#include "host/HostDocuments.h"
#include "support/ReferencePrint.h"

namespace qv {
namespace test {
namespace {

// A document shape both sides are made from.
struct SNode {
    const char* name;
    // Order matters, because both sides are compared byte for byte. A name must not repeat within
    // a node: the tree's SetAttribute would overwrite the earlier value, while Write hands on
    // both.
    std::vector<std::pair<const char*, std::string>> attributes;
    std::vector<SNode> children;
};

struct SDocumentCase {
    const char* what;
    const char* declaration;  // null: none
    SNode root;
};

// The document allocates and owns each element, and the parent only fixes its place.
// InsertEndChild appends, so siblings keep the order of the vector. Values go in through c_str(),
// so the tree sees nothing after a first zero byte.
void Build(const SNode& node, tinyxml2::XMLDocument& document, tinyxml2::XMLNode* parent) {
    tinyxml2::XMLElement* element = document.NewElement(node.name);
    for (const auto& attribute : node.attributes) element->SetAttribute(attribute.first, attribute.second.c_str());
    parent->InsertEndChild(element);
    for (const SNode& child : node.children) Build(child, document, element);
}

// Makes the same walk as Build, but as a sequence of calls. Attributes have to come before the
// first child, since the writer ignores them once a child has been opened, and each OpenElement is
// matched by one CloseElement after the children.
void Write(const SNode& node, CXmlWriter& out) {
    out.OpenElement(node.name);
    // The whole string is passed, zero bytes included. For the 12 bytes of "before\0after" the
    // tree holds just "before", so the writer must stop at the zero byte itself for the texts to
    // match.
    for (const auto& attribute : node.attributes) out.Attribute(attribute.first, attribute.second);
    for (const SNode& child : node.children) Write(child, out);
    out.CloseElement();
}

std::string AllBytes() {
    std::string every;
    // Starts at 1 because a zero byte would end the value at once. The counter is an int so that
    // it can reach 256 and stop after 255 characters.
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    return every;
}

const SDocumentCase kDocuments[] = {
    {"an empty root", nullptr, {"Orlin", {}, {}}},
    {"a root with attributes", "xml version=\"1.0\" encoding=\"UTF-8\"", {"Orlin", {{"Delta", "0"}, {"x", ""}}, {}}},
    {"the status declaration", "xml ", {"Orlin", {}, {{"AccessDevices", {{"ID", "4849664"}}, {}}}}},
    {"nesting of empty and full elements", "xml version=\"1.0\" encoding=\"UTF-8\"",
     {"A", {{"a", "1"}},
      {{"B", {}, {{"C", {{"c", "3"}}, {{"D", {}, {}}, {"E", {{"e", "5"}}, {}}}}, {"F", {}, {}}}},
       {"G", {}, {}},
       {"H", {}, {{"I", {}, {{"J", {}, {{"K", {}, {}}}}}}}}}}},
    {"every byte value in a value", nullptr, {"R", {{"v", AllBytes()}, {"w", "&<>\"'"}}, {}}},
    {"a zero byte ends a value", nullptr, {"R", {{"v", std::string("before\0after", 12)}}, {}}},
    {"credentials at every depth, only their exact names masked", "xml version=\"1.0\" encoding=\"UTF-8\"",
     {"Orlin", {{"password", "root&secret"}},
      {{"Device", {{"username", "u"}, {"password", "p<>\"'"}, {"Password", ""}, {"PASSWORD", "kept"}, {"password2", "kept"}},
        {{"Operator", {{"Password", "op"}}, {}}}}}}},
    {"markup and braces in values", nullptr, {"R", {{"v", "<a>{b}</a><?x?><!--c-->]]>"}}, {}}},
};

class WriterMatchesTree : public ::testing::TestWithParam<SDocumentCase> {};

TEST_P(WriterMatchesTree, InEveryForm) {
    const SDocumentCase& c = GetParam();
    tinyxml2::XMLDocument document;
    // The declaration is inserted before Build adds the root, as the document prints its children
    // in insertion order. Its text is what stands between the question marks, so "xml " prints as
    // <?xml ?>.
    if (c.declaration) document.InsertEndChild(document.NewDeclaration(c.declaration));
    Build(c.root, document, &document);
    const SConfigTexts reference = ReferenceTexts(document);
    const SConfigTexts written = WrittenTexts([&c](CXmlWriter& out) {
        if (c.declaration) out.Declaration(c.declaration);
        Write(c.root, out);
    });
    EXPECT_EQ(reference.compact, written.compact);
    EXPECT_EQ(reference.indented, written.indented);
    EXPECT_EQ(reference.trace, written.trace);

    // A writer without texts measures what the forms would be.
    CXmlWriter measure((SXmlTexts()));
    // The call sequence must be the same as in the lambda above, or the sizes would describe
    // another document.
    if (c.declaration) measure.Declaration(c.declaration);
    Write(c.root, measure);
    EXPECT_EQ(reference.compact.size(), measure.CompactSize());
    EXPECT_EQ(reference.indented.size(), measure.IndentedSize());
    EXPECT_EQ(reference.trace.size(), measure.TraceSize());
}

INSTANTIATE_TEST_SUITE_P(Documents, WriterMatchesTree, ::testing::ValuesIn(kDocuments));

TEST(XmlWriter, NumbersAreWrittenAsTinyxml2WritesThem) {
    // INT_MIN has no positive counterpart in an int, so a conversion that simply negates would
    // overflow. UINT_MAX, below, would come out as -1 if it were treated as signed.
    const int ints[] = {0, -1, 7, INT_MAX, INT_MIN};
    const unsigned unsigneds[] = {0u, 96u, 4849664u, UINT_MAX};
    tinyxml2::XMLDocument document;
    tinyxml2::XMLElement* root = document.NewElement("N");
    document.InsertEndChild(root);
    std::string written;
    SXmlTexts texts;
    texts.compact = &written;
    CXmlWriter out(texts);
    out.OpenElement("N");
    int n = 0;
    for (int value : ints) {
        // The counter runs on through both loops, giving i0 to i4 and then u5 to u8. Names have to
        // differ, since setting an existing name in the tree replaces its value.
        const std::string name = "i" + std::to_string(n++);
        root->SetAttribute(name.c_str(), value);
        // The type of the loop variable selects the overload on both sides: int here, unsigned in
        // the next loop.
        out.Attribute(name.c_str(), value);
    }
    for (unsigned value : unsigneds) {
        const std::string name = "u" + std::to_string(n++);
        root->SetAttribute(name.c_str(), value);
        out.Attribute(name.c_str(), value);
    }
    out.CloseElement();
    // The writer is still alive here, so CloseElement must already have completed the text.
    EXPECT_EQ(ReferencePrint(document, true), written);
}

TEST(XmlWriter, HostEnvelopesMatchTheTreeEnvelopes) {
    for (EHostFrame frame : {EHostFrame::kStatus, EHostFrame::kConfiguration}) {
        tinyxml2::XMLDocument document;
        NewAccessDevices(NewHostRoot(document, frame), 4849664u);
        const SConfigTexts written = WrittenTexts([frame](CXmlWriter& out) {
            OpenHostRoot(out, frame);
            OpenAccessDevices(out, 4849664u);
            // Both opening helpers leave their element open: this closes AccessDevices, and the
            // next call closes the root.
            out.CloseElement();
            out.CloseElement();
        });
        EXPECT_TRUE(written == ReferenceTexts(document));
    }
}

TEST(XmlWriter, AttributesAfterAChildAndClosesBeyondTheRootAreIgnored) {
    std::string compact;
    SXmlTexts texts;
    texts.compact = &compact;
    CXmlWriter out(texts);
    out.OpenElement("A");
    out.OpenElement("B");
    // B has no children and ends as <B/>. A now has one, so its own end must be a separate </A>.
    out.CloseElement();
    out.Attribute("late", "x");  // A already has a child: its tag is closed
    out.CloseElement();
    // Nothing is open any more. The depth must stay 0 instead of wrapping around, and no second
    // </A> may appear.
    out.CloseElement();
    EXPECT_EQ(0u, out.Depth());
    EXPECT_EQ("<A><B/></A>", compact);
}

}  // namespace
}  // namespace test
}  // namespace qv
