// Reading list replies straight from their text: the rows, faults and verdicts agree with the
// document reader the plug-in first had, the service's own shapes take the text scanner, and
// the rows behave as the maps they replace (key order, last value of a key, lookups).
#include <gtest/gtest.h>

#include <string>

#include "service/CListReplyScanner.h"
#include "service/ServiceReplies.h"
#include "support/ReferenceListReply.h"
#include "support/ServiceReplyText.h"

namespace qv {
namespace {

using test::Item;
using test::Row;
using test::RowArray;
using test::ServiceRowArray;

// Both arguments go into the XML as they are, unescaped, so a case can place entities, CDATA,
// comments or child elements inside a key or a value.
std::string ValueItem(const std::string& key, const std::string& valueXml) {
    return "<item><key><string>" + key + "</string></key><value><VorederAvedDataValue><Value>" + valueXml +
           "</Value></VorederAvedDataValue></value></item>";
}

// kScanner means that CListReplyScanner accepts the text itself; kDocument means that it answers
// kUnusual and the body is left to the document reader.
enum EPath { kScanner, kDocument };

struct SAgreeCase {
    const char* name;
    std::string body;
    // The expected rows are not part of a case: they come from the reference reader, so a new case
    // needs only a body and a path.
    EPath path;  // which reader ReadListReply uses for it
};

// Each body read by ReadListReply gives exactly what the first reader gave, and the scanner
// takes the shapes the service and the simulator write.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, or the loop would never
    // end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Each body is checked twice: the result of ReadListReply against the reference reader, and the
// scanner alone for whether it takes the text. The second check is needed because equal rows do
// not tell which reader produced them.
TEST(ReadListReply, AgreesWithTheFirstReader) {
    const std::string a = Item("A", "1");
    std::string deep = "x";
    // Wraps the text in 100 nested elements, for the case that goes past the depth the reader
    // accepts.
    for (int i = 0; i < 100; ++i) deep = "<d>" + deep + "</d>";
    // The scanner's cases differ in blanks, attributes, named entities, line ends and empty or
    // missing parts. The document cases hold what it must not decide alone: character references,
    // CDATA, comments, unexpected elements or order, anything but a zero byte after the root,
    // broken markup, and roots that are no list.
    const SAgreeCase cases[] = {
        {"service states reply",
         ServiceRowArray(Row(Item("STATUSID", "4")) +
                         Row(Item("UNIQUEID", "10") + Item("OPENSTATE", "CLOSE") + Item("LOCKSTATE", "LOCKED"))),
         kScanner},
        {"bare array", RowArray(Row(a) + Row(Item("B", "2"))), kScanner},
        {"single row", Row(Item("DT", "2019-09-01T13:05:09")), kScanner},
        {"single row, any name containing the row's", "<xVorederAvedDataRowy a='1'>" + a + "</xVorederAvedDataRowy>",
         kScanner},
        {"pretty-printed with CRLF",
         "<?xml version=\"1.0\"?>\r\n<ArrayOfVorederAvedDataRow>\r\n <VorederAvedDataRow>\r\n  <item>\r\n   <key>\r\n"
         "    <string>A</string>\r\n   </key>\r\n   <value>\r\n    <VorederAvedDataValue>\r\n     <Value>1</Value>\r\n"
         "    </VorederAvedDataValue>\r\n   </value>\r\n  </item>\r\n </VorederAvedDataRow>\r\n</ArrayOfVorederAvedDataRow>\r\n",
         kScanner},
        {"byte-order mark after blanks", "  \xEF\xBB\xBF" + RowArray(Row(a)), kScanner},
        {"two declarations", "<?xml version='1.0'?><?xml x?>" + RowArray(Row(a)), kScanner},
        {"attributes, unspaced and single-quoted",
         "<ArrayOfVorederAvedDataRow a=\"1\"b='2' c = \"<>\">" + Row(a) + "</ArrayOfVorederAvedDataRow>", kScanner},
        {"closing tags with blanks", RowArray(Row(Replace(a, "</Value>", "</Value \n>") + Replace(a, "</item>", "</item\t>"))),
         kScanner},
        {"named entities, an unknown one and a bare &",
         RowArray(Row(ValueItem("A", "Front &amp; back") + ValueItem("B&amp;C", "&lt;&gt;&quot;&apos;") +
                      ValueItem("D", "&amp;&x &q; tail &"))),
         kScanner},
        {"line ends in texts", RowArray(Row(ValueItem("A", "1\r\n2\r3\n\r4") + ValueItem("B\r", "x"))), kScanner},
        {"blank, padded and empty values",
         RowArray(Row(ValueItem("A", "   ") + ValueItem("B", " padded ") + ValueItem("C", "") + ValueItem(" K ", "v"))),
         kScanner},
        {"missing parts of items",
         RowArray(Row("<item><key><string>NOVALUE</string></key></item><item/><item></item><item><key/><value/></item>"
                      "<item><key><string/></key><value><VorederAvedDataValue><Value/></VorederAvedDataValue></value>"
                      "</item>" + a)),
         kScanner},
        {"repeated keys and the service's own position",
         RowArray(Row(Item("A", "1") + Item("B", "x") + Item("A", "2") + Item("fakeMilliSec", "99")) +
                  Row(Item("A", "") + Item("A", "3"))),
         kScanner},
        {"empty rows", RowArray("<VorederAvedDataRow/><VorederAvedDataRow></VorederAvedDataRow>"), kScanner},
        {"an array without rows", "<ArrayOfVorederAvedDataRow xmlns=\"urn:x\"/>", kScanner},
        {"an open array without rows", "<?xml version=\"1.0\"?>\n<ArrayOfVorederAvedDataRow>\n</ArrayOfVorederAvedDataRow>",
         kScanner},
        {"bytes above 127", RowArray(Row(Item("Gr\xC3\xBC\xC3\x9F" "e", "caf\xC3\xA9") + Item("\xC3\xA9", "\xFF"))),
         kScanner},
        {"text after a zero byte", RowArray(Row(a)) + std::string("\0<junk", 6), kScanner},
        {"a zero byte inside", RowArray(Row(a)).substr(0, 60) + std::string("\0", 1) + "</Value>", kDocument},
        {"character references", RowArray(Row(ValueItem("A", "&#65;&#x42;") + ValueItem("B", "&#"))), kDocument},
        {"CDATA", RowArray(Row(ValueItem("A", "<![CDATA[<v>]]>") + ValueItem("<![CDATA[]]>", "empty key"))), kDocument},
        {"comments", RowArray("<!--c-->" + Row("<!--c-->" + ValueItem("A", "<!--c-->1") + ValueItem("B", "2<!--c-->"))),
         kDocument},
        {"child elements in texts", RowArray(Row(ValueItem("A", "1<x/>2") + a)), kDocument},
        {"other elements", RowArray(Row("<extra/>" + a) + "<Other/>" + Row(Item("B", "2"))), kDocument},
        {"value before key",
         RowArray(Row("<item><value><VorederAvedDataValue><Value>v</Value></VorederAvedDataValue></value>"
                      "<key><string>K</string></key></item>")),
         kDocument},
        {"two keys", RowArray(Row("<item><key><string>K</string><string>L</string></key><value><VorederAvedDataValue>"
                                  "<Value>V</Value></VorederAvedDataValue></value></item>")),
         kDocument},
        {"prefixed names", "<a:ArrayOfVorederAvedDataRow><a:VorederAvedDataRow>" + a +
                               "</a:VorederAvedDataRow></a:ArrayOfVorederAvedDataRow>",
         kDocument},
        {"text after the root", RowArray(Row(a)) + "junk", kDocument},
        {"text and an element after the root", RowArray(Row(a)) + "junk<b/>", kDocument},
        {"a stray closing tag after the root", RowArray(Row(a)) + "</x>trailing <<<", kDocument},
        {"a declaration after the root", RowArray(Row(a)) + "<?xml version='1.0'?>", kDocument},
        {"a repeated attribute", "<ArrayOfVorederAvedDataRow a=\"1\" a=\"2\">" + Row(a) + "</ArrayOfVorederAvedDataRow>",
         kDocument},
        {"an unquoted attribute", "<ArrayOfVorederAvedDataRow a=1>" + Row(a) + "</ArrayOfVorederAvedDataRow>",
         kDocument},
        {"a blank after <", RowArray(Row(Replace(a, "<key>", "< key>"))), kDocument},
        {"a blank after </", RowArray(Row(Replace(a, "</key>", "</ key>"))), kDocument},
        {"attributes on a closing tag", RowArray(Row(Replace(a, "</key>", "</key a='1'>"))), kDocument},
        {"a self-closed closing tag", RowArray(Row(Replace(a, "</key>", "</key/>"))), kDocument},
        {"unclosed root", "<ArrayOfVorederAvedDataRow>" + Row(a), kDocument},
        {"unclosed item", RowArray("<VorederAvedDataRow><item><key><string>A</string></key></VorederAvedDataRow>"),
         kDocument},
        {"mismatched closing tag", RowArray(Row("<item><key><string>A</String></key></item>")), kDocument},
        {"an unclosed declaration", "<?xml version='1.0'" + RowArray(Row(a)), kDocument},
        {"elements nested past the reader's limit", RowArray(Row(ValueItem("A", deep))), kDocument},
        {"a fault", test::Fault("VOREDERAVED_NOT_LOGIN"), kDocument},
        {"a command result", "<ServiceCommandResult>ok</ServiceCommandResult>", kDocument},
        {"another root", "<Door><ID>10</ID></Door>", kDocument},
        {"empty", "", kDocument},
        {"blanks", " \n\t", kDocument},
        {"only a declaration", "<?xml version=\"1.0\"?>", kDocument},
        {"plain text", "Internal Server Error", kDocument},
    };
    for (const SAgreeCase& c : cases) {
        DataRows rows;
        SListReply reply = ReadListReply(c.body, rows);
        // ReplyDifference describes the first mismatch in words and is empty when both agree, so a
        // failure prints what differs and not just that something does.
        EXPECT_EQ("", test::ReplyDifference(test::ReadReferenceListReply(c.body), test::AsReference(reply, rows)))
            << c.name;
        DataRows scanned;
        std::string_view text(c.body.c_str());  // up to the first zero byte, as ReadListReply reads it
        // Anything other than kUnusual counts as taken by the scanner, including an array that has
        // no rows.
        EXPECT_EQ(c.path == kScanner, CListReplyScanner::Scan(text, scanned) != CListReplyScanner::kUnusual) << c.name;
        if (c.path == kDocument) {
            // A scanner that gives up must leave no rows behind, even after reading some
            // completely, as in "text after the root", where the row comes before the junk. Rows
            // left over would otherwise stand beside those of the document reader.
            EXPECT_TRUE(scanned.empty()) << c.name;
        }
    }
}

TEST(ReadListReply, ReadsRowsFaultsAndBodiesThatAreNoXml) {
    // Starts with a row already present, to tell appending from replacing.
    DataRows rows{DataRow{{"kept", "1"}}};
    SListReply reply = ReadListReply(
        ServiceRowArray(Row(Item("B", "x") + Item("A", "1") + Item("A", "2") + Item("fakeMilliSec", "99")) +
                        Row(ValueItem("C", "Front &amp; back\r\n")) + Row(ValueItem("D", "  ") + Item("E", " e "))),
        rows);
    EXPECT_EQ(EListReply::Rows, reply.kind);
    ASSERT_EQ(4u, rows.size());
    EXPECT_EQ((DataRow{{"kept", "1"}}), rows[0]);  // appended to, never cleared
    // The second A wins over the first, the keys come out sorted, and the 99 sent as fakeMilliSec
    // gives way to the row's own number, 1.
    EXPECT_EQ((DataRow{{"A", "2"}, {"B", "x"}, {"fakeMilliSec", "1"}}), rows[1]);
    // The entity is decoded, and "\r\n" is reduced to "\n", as XML prescribes for line ends.
    EXPECT_EQ((DataRow{{"C", "Front & back\n"}, {"fakeMilliSec", "2"}}), rows[2]);
    // D held nothing but blanks and is left out of the row, while E keeps the blanks around its
    // text.
    EXPECT_EQ((DataRow{{"E", " e "}, {"fakeMilliSec", "3"}}), rows[3]);

    const struct {
        const char* name;
        std::string body;
        EListReply kind;
        // Meaningful for faults only; a body that is no XML leaves it at 0.
        int code;
    } verdicts[] = {
        {"array without rows", "<ArrayOfVorederAvedDataRow/>", EListReply::Fault, -13},
        {"unknown session", test::Fault("VOREDERAVED_UNKNOWN_WEB_SDK_ID"), EListReply::Fault, -7},
        {"no server connection", test::Fault("VOREDERAVED_NO_SERVER_CONNECTION"), EListReply::Fault, -3},
        {"command answer", "<ServiceCommandResult>failed</ServiceCommandResult>", EListReply::Fault, -5},
        {"unclosed", "<ArrayOfVorederAvedDataRow>" + Row(Item("A", "1")), EListReply::NotXml, 0},
        {"empty", "", EListReply::NotXml, 0},
    };
    for (const auto& v : verdicts) {
        DataRows none;
        SListReply got = ReadListReply(v.body, none);
        EXPECT_EQ(v.kind, got.kind) << v.name;
        EXPECT_EQ(v.code, got.faultCode) << v.name;
        // No verdict may come with rows. This matters for "unclosed", whose body contains a
        // complete row before the missing end tag.
        EXPECT_TRUE(none.empty()) << v.name;
    }
}

TEST(DataRow, KeepsKeysInOrderWithTheirLastValue) {
    // Given out of order and with ENUM twice, so construction has to sort the keys and keep the
    // later value.
    DataRow row{{"UNIQUEID", "10"}, {"ENUM", "202"}, {"DT", "x"}, {"ENUM", "203"}};
    std::vector<std::pair<std::string, std::string>> items(row.begin(), row.end());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string>>{{"DT", "x"}, {"ENUM", "203"}, {"UNIQUEID", "10"}}),
              items);
    // The index operator puts a new key in its sorted place, here before DT, and overwrites an
    // existing one without adding an entry, which is why the size below is 4.
    row["B"] = "b";
    row["ENUM"] = "204";
    EXPECT_EQ((DataRow{{"B", "b"}, {"DT", "x"}, {"ENUM", "204"}, {"UNIQUEID", "10"}}), row);
    EXPECT_EQ(4u, row.size());

    // FindRowValue gives a pointer that is null for a missing key, so it is asserted before being
    // dereferenced.
    ASSERT_NE(nullptr, FindRowValue(row, "ENUM"));
    EXPECT_EQ("204", *FindRowValue(row, "ENUM"));
    // ENU and ENUMS are the closest neighbours of ENUM in sort order; only an exact match of the
    // whole key may count.
    EXPECT_EQ(nullptr, FindRowValue(row, "ENU"));
    EXPECT_EQ(nullptr, FindRowValue(row, "ENUMS"));
    EXPECT_EQ("10", RowValue(row, "UNIQUEID"));
    // RowValue gives an empty string for a missing key. "A" sorts before every key of the row and
    // "Z" after all of them, so both ends of the lookup are tried.
    EXPECT_EQ("", RowValue(row, "A"));
    EXPECT_EQ("", RowValue(row, "Z"));
    // The other row's single entry equals this row's first, so a comparison that stopped at the
    // shorter row would wrongly call them equal.
    EXPECT_FALSE(row == (DataRow{{"B", "b"}}));

    // Bytes above 127 sort after every ASCII key, as in a map of strings.
    DataRow high{{"\xC3\xA9", "1"}, {"z", "2"}};
    // The first byte of the other key is 0xC3, 195 as unsigned but -61 as a signed char; only the
    // unsigned comparison puts it after 'z', which is 122.
    EXPECT_EQ("z", high.begin()->first);
}

}  // namespace
}  // namespace qv
