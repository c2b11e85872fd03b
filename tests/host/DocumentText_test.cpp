// The prints of parsed documents, made straight into their text, against tinyxml2's own
// printer: every kind of node, a byte order mark, documents that keep entities unprocessed,
// and the trace form's masking, which leaves the document itself unchanged.
#include <string>

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include "host/DocumentText.h"
#include "support/ReferencePrint.h"

namespace qv {
namespace test {
namespace {

struct SParsedCase {
    const char* what;
    const char* text;
    bool processEntities;
};

// A hex escape takes in every hex digit after it, so the space behind \x7f keeps "caf" from
// becoming part of the number. In the CDATA case the first of the three closing brackets belongs
// to the content.
const SParsedCase kParsed[] = {
    {"a configuration as the host sends it",
     "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\" TraceLevel=\"20\"><Device Number=\"1\" password=\"s&amp;e\"/>"
     "</AccessDevices></Orlin>",
     true},
    {"declaration, comment, doctype, text, CDATA and entities",
     "<?xml version=\"1.0\"?>\n<!-- note -->\n<!DOCTYPE x>\n<Orlin a=\"&lt;&gt;&quot;&apos;&amp;\">text &amp; more"
     "<![CDATA[raw <b> & ]]]><E/>tail &#65;&#x42;<F g=\"1\">in</F></Orlin>\n<!-- after -->",
     true},
    {"a byte order mark", "\xef\xbb\xbf<Orlin><A password=\"x\"/></Orlin>", true},
    {"entities kept unprocessed", "<Orlin v=\"&amp;&lt;\">&amp; &#65;<A Password=\"p&amp;\"/></Orlin>", false},
    {"white space text and nested credentials",
     "<R>\n  <Device password=\"one\">\n    <Operator Password=\"two\" PASSWORD=\"kept\"/>\n  </Device>\n</R>", true},
    {"control characters and UTF-8", "<R v=\"\x01\x1f\x7f caf\xc3\xa9\">\x02 \xe6\x97\xa5</R>", true},
};

class StringPrinter : public ::testing::TestWithParam<SParsedCase> {};

TEST_P(StringPrinter, PrintsAsTinyxml2AndMasksOnlyTheTrace) {
    const SParsedCase& c = GetParam();
    // With entity processing off, "&amp;" stays five characters in the tree and must be printed as
    // it stands; escaping it again would give "&amp;amp;".
    tinyxml2::XMLDocument document(c.processEntities, tinyxml2::PRESERVE_WHITESPACE);
    // Has to be an ASSERT: after a failed parse there would be no content left to compare.
    ASSERT_EQ(tinyxml2::XML_SUCCESS, document.Parse(c.text));
    // Taken before the functions under test run, so the last check can show that they left the
    // document as it was.
    const SConfigTexts reference = ReferenceTexts(document);
    EXPECT_EQ(reference.compact, PrintCompact(document));
    EXPECT_EQ(reference.indented, PrintIndented(document));
    EXPECT_EQ(reference.trace, MaskedTraceText(document));
    // Masking worked on the printed text only.
    EXPECT_EQ(reference.compact, PrintCompact(document));
}

INSTANTIATE_TEST_SUITE_P(Documents, StringPrinter, ::testing::ValuesIn(kParsed));

// This is a plain test, not one of the fixture above. The parameterized ones are registered as
// Documents/StringPrinter, so the two suites do not clash.
TEST(StringPrinter, LongerThanThePrinterBuffers) {
    std::string text = "<R>";
    // Each element takes at least 31 bytes, so the text exceeds 620,000 bytes and escapes and
    // masked values fall at many different offsets.
    for (int i = 0; i < 20000; ++i) text += "<I v=\"" + std::to_string(i) + " &amp; x\" password=\"p\"/>";
    text += "</R>";
    tinyxml2::XMLDocument document;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, document.Parse(text.c_str()));
    const SConfigTexts reference = ReferenceTexts(document);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both huge texts.
    EXPECT_TRUE(reference.compact == PrintCompact(document));
    EXPECT_TRUE(reference.indented == PrintIndented(document));
    EXPECT_TRUE(reference.trace == MaskedTraceText(document));
}

TEST(StringPrinter, UnreadableTextIsNotQuoted) {
    // The element is never closed, so parsing fails. The result must be the fixed phrase, because
    // quoting the input would reveal the password.
    EXPECT_EQ("(unreadable document)", MaskedTraceText(std::string("<R password=\"secret\">")));
    // With the tag closed the text parses: angle brackets become braces, and the six characters of
    // the value become eight asterisks, so the mask does not show the length.
    EXPECT_EQ("{R password=\"********\"/}", MaskedTraceText(std::string("<R password=\"secret\"/>")));
}

}  // namespace
}  // namespace test
}  // namespace qv
