// Configuration and status documents from the host, applied directly (no loop running),
// the description, trace lines and device numbering.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PluginObjectFixture.h"

namespace qv {
namespace test {
namespace {

// Builds a plug-in for each test and calls its methods directly, so results can be checked right
// after the call, without waiting for a service thread.
class Documents : public PluginTest {
protected:
    void SetUp() override { Make(); }
    // Keeps the order of the plug-in's list, so the comparisons below also check where a new
    // device is put.
    std::vector<int> Numbers() {
        std::vector<int> out;
        for (const auto& d : plugin->Devices()) out.push_back(d->GetSettings().Number);
        return out;
    }
    std::string Ip(int number) {
        for (const auto& d : plugin->Devices())
            if (d->GetSettings().Number == number) return d->GetSettings().ipAddress;
        // Distinguishes a device that is gone from one that merely has no address.
        return "(none)";
    }
};

TEST_F(Documents, DescriptionIsTheExactLine) {
    plugin->SendDescription();
    std::vector<std::string> docs = ConfigsSent();
    ASSERT_EQ(docs.size(), 1u);
    // Compared as a whole string, so attribute order, spacing and the XML declaration are part of
    // what is checked.
    EXPECT_EQ(docs[0],
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Orlin Delta=\"0\"><Modules><Module "
              "Name=\"zudodivo\" ID=\"4849664\" Version=\"19.09.1.0\"/></Modules></Orlin>");
}

TEST_F(Documents, IdentityValues) {
    // The same value as the decimal 4849664 that the documents carry in the ID attribute: 0x4A is
    // 74, and 74 times 65536 is 4849664.
    EXPECT_EQ(plugin->PluginId(), 0x004A0000u);
    EXPECT_EQ(plugin->TypeWord1(), 0x01000010u);
    EXPECT_EQ(plugin->TypeWord2(), 0x03000010u);
    EXPECT_EQ(plugin->RegistrationFlag(), 1);
    EXPECT_EQ(plugin->ConfigPath(), "zudodivo.xml");
    // Above the trace limit of 25, so a new plug-in writes no trace lines until a document lowers
    // the level.
    EXPECT_EQ(plugin->GetTraceLevel(), 101);
    EXPECT_EQ(plugin->SecondsPerConnect(), 300);
}

// One configuration document applied to devices 1 ("a") and 2 ("b").
struct ConfigCase {
    const char* name;
    std::string doc;
    // What ApplyConfig returns: whether the document changed something, not whether it was
    // understood.
    bool result;
    std::vector<int> numbers;  // devices afterwards, in list order
    const char* ip1;           // address of device 1 afterwards
};

class ConfigDocuments : public Documents, public ::testing::WithParamInterface<ConfigCase> {};

// Starts from the same two devices in each case, then applies one more document and checks the
// return value, the list and the address of device 1, so a change to the wrong device shows up as
// well.
TEST_P(ConfigDocuments, Apply) {
    ASSERT_TRUE(plugin->ApplyConfig(
        ConfigDoc("<Device Number=\"1\" ipAddress=\"a\"/><Device Number=\"2\" ipAddress=\"b\"/>"),
        false));
    const ConfigCase& c = GetParam();
    EXPECT_EQ(plugin->ApplyConfig(c.doc, false), c.result);
    EXPECT_EQ(Numbers(), c.numbers);
    EXPECT_EQ(Ip(1), c.ip1);
}

// Some rules are easy to miss here. An element without an address keeps the old one. Delete on an
// unknown number creates the device instead of doing nothing. Elements without a number take the
// lowest free ones, so with 1 and 2 in use, "x" and "y" become 3 and 4. An element that is skipped
// doesn't stop the ones after it, and a foreign AccessDevices doesn't stop a later one of ours.
const std::vector<ConfigCase> kConfigCases = {
    {"SameSettingsNoChange", ConfigDoc("<Device Number=\"1\" ipAddress=\"a\"/>"), false, {1, 2}, "a"},
    {"ChangedAddress", ConfigDoc("<Device Number=\"1\" ipAddress=\"c\"/>"), true, {1, 2}, "c"},
    {"EmptyAddressDeletes", ConfigDoc("<Device Number=\"1\" ipAddress=\"\"/>"), true, {2}, "(none)"},
    {"DeleteFlagDeletes", ConfigDoc("<Device Number=\"1\" Delete=\"1\"/>"), true, {2}, "(none)"},
    {"DeleteZeroKeeps", ConfigDoc("<Device Number=\"1\" Delete=\"0\"/>"), false, {1, 2}, "a"},
    {"NoAddressOnlyReconfigures", ConfigDoc("<Device Number=\"1\" Enabled=\"1\"/>"), true, {1, 2}, "a"},
    {"DeleteOfUnknownCreates", ConfigDoc("<Device Number=\"7\" Delete=\"1\"/>"), true, {1, 2, 7}, "a"},
    {"NumberAbove255Ignored", ConfigDoc("<Device Number=\"300\" ipAddress=\"x\"/>"), false, {1, 2}, "a"},
    {"WithoutNumberTakesFirstFree", ConfigDoc("<Device ipAddress=\"x\"/><Device ipAddress=\"y\"/>"), true, {1, 2, 3, 4}, "a"},
    {"OtherPluginIgnored", ConfigDoc("<Device Number=\"1\" ipAddress=\"c\"/>", "Delta=\"0\"", "ID=\"123\""), false, {1, 2}, "a"},
    {"IdNotANumberIgnored", ConfigDoc("<Device Number=\"1\" ipAddress=\"c\"/>", "Delta=\"0\"", "ID=\"x\""), false, {1, 2}, "a"},
    {"SecondAccessDevicesApplies",
     "<Orlin Delta=\"1\"><AccessDevices ID=\"5\"><Device Number=\"1\" ipAddress=\"q\"/></AccessDevices>"
     "<AccessDevices ID=\"4849664\"><Device Number=\"1\" ipAddress=\"c\"/></AccessDevices></Orlin>",
     true, {1, 2}, "c"},
    {"NumberNotIntegerSkippedRestApplies",
     ConfigDoc("<Device Number=\"abc\" ipAddress=\"\"/><Device Number=\"1\" ipAddress=\"c\"/>"), true, {1, 2}, "c"},
    {"NoAccessDevicesChangesNothing", "<Orlin Delta=\"0\"/>", false, {1, 2}, "a"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ConfigDocuments, ::testing::ValuesIn(kConfigCases),
                         [](const ::testing::TestParamInfo<ConfigCase>& info) {
                             // The name becomes part of the test name, so it must be unique in the
                             // table and consist of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(Documents, DeviceWithNumberThatIsNotAnIntegerIsSkippedWithAWarning) {
    ASSERT_TRUE(plugin->ApplyConfig(
        ConfigDoc("<Device Number=\"x1\" ipAddress=\"a\"/><Device Number=\"2\"/>"), false));
    // The faulty first element costs neither the second one nor the true result of the whole
    // document.
    EXPECT_EQ(Numbers(), (std::vector<int>{2}));
    std::vector<std::string> warnings = Level50();
    ASSERT_EQ(warnings.size(), 1u);
    // The warning has to name the attribute, so that the reader of the log can find the cause.
    EXPECT_NE(warnings[0].find("Number"), std::string::npos);
}

TEST_F(Documents, HostDocumentAboveTheLimitIsDroppedUnread) {
    // Five bytes with the terminator, while the calls below claim a length over the limit;
    // touching the text by that length would run past the array.
    const char small[] = "<x/>";
    // The length alone decides: the text is never read.
    plugin->PostConfig(small, CAccessCtrlPI::kMaxHostDocument + 1);
    plugin->PostActions(small, CAccessCtrlPI::kMaxHostDocument + 1);
    EXPECT_EQ(plugin->QueuedCount(), 0u);
    // One warning for each refused call, the configuration and the actions.
    EXPECT_EQ(Level50().size(), 2u);
}

TEST_F(Documents, LargeConfigurationLikeTheOneThePluginWritesIsAccepted) {
    // 50 devices of 1,000 components each, several MB.
    std::string devices;
    // 50 devices with 1,000 inputs make 50,000 elements of about 91 bytes, or roughly 4.5 million
    // bytes, which is above the 4,194,304 checked below.
    for (int d = 1; d <= 50; ++d) {
        devices += "<Device Number=\"" + std::to_string(d) + "\" ipAddress=\"10.0.0." +
                   std::to_string(d) + "\" password=\"pw\">";
        for (int c = 1; c <= 1000; ++c)
            devices += "<Input ID=\"" + std::to_string(c) + "\" Name=\"Door " + std::to_string(c) +
                       " of the building\" Type=\"1\" DeviceId=\"{0000-1111-2222-3333}\"/>";
        devices += "</Device>";
    }
    std::string doc = ConfigDoc(devices);
    ASSERT_GT(doc.size(), 4u * 1024u * 1024u);
    plugin->PostConfig(doc.data(), doc.size());
    // Posting just puts the document in the queue. Nothing takes it out here, so the same text is
    // applied by hand in the next step.
    EXPECT_EQ(plugin->QueuedCount(), 1u);
    EXPECT_TRUE(plugin->ApplyConfig(doc, false));
    EXPECT_EQ(plugin->Devices().size(), 50u);
    EXPECT_TRUE(Level50().empty());
}

// The same document is applied three times: the first creates the device, the second finds nothing
// different, and the third reports a change solely because it is said to come from the file.
TEST_F(Documents, FromFileAlwaysCountsAsChange) {
    std::string doc = ConfigDoc("<Device Number=\"1\" ipAddress=\"a\"/>");
    ASSERT_TRUE(plugin->ApplyConfig(doc, false));
    EXPECT_FALSE(plugin->ApplyConfig(doc, false));
    EXPECT_TRUE(plugin->ApplyConfig(doc, true));
}

TEST_F(Documents, NewDeviceIsObservedByPlugin) {
    ASSERT_TRUE(plugin->ApplyConfig(ConfigDoc("<Device Number=\"4\"/>"), false));
    ASSERT_EQ(factory.made->count(4), 1u);
    // Creating a device does not mark the configuration as dirty. The mark must come from the
    // notification that follows, which proves that the plug-in was registered as an observer.
    EXPECT_FALSE(plugin->ConfigDirty());
    factory.made->at(4)->Notify();
    EXPECT_TRUE(plugin->ConfigDirty());
}

TEST_F(Documents, DeleteStopsDeviceBeforeRemovingIt) {
    ASSERT_TRUE(plugin->ApplyConfig(ConfigDoc("<Device Number=\"3\" ipAddress=\"a\"/>"), false));
    // A Delete value of 5 shows that the flag is not limited to 1.
    ASSERT_TRUE(plugin->ApplyConfig(ConfigDoc("<Device Number=\"3\" Delete=\"5\"/>"), false));
    EXPECT_EQ(factory.journal->Count("stop 3"), 1);
    EXPECT_TRUE(plugin->Devices().empty());
}

// With 1 to 255 in use the first free number is 256, which is above the highest number allowed, so
// the element is ignored and the call reports no change.
TEST_F(Documents, NoNumberWhenAll255TakenIsIgnored) {
    std::string devices;
    for (int n = 1; n <= 255; ++n) devices += "<Device Number=\"" + std::to_string(n) + "\"/>";
    ASSERT_TRUE(plugin->ApplyConfig(ConfigDoc(devices), false));
    ASSERT_EQ(plugin->Devices().size(), 255u);
    EXPECT_FALSE(plugin->ApplyConfig(ConfigDoc("<Device ipAddress=\"x\"/>"), false));
    EXPECT_EQ(plugin->Devices().size(), 255u);
}

struct SecondsCase {
    const char* name;
    std::string doc;
    int expected;
    // Whether exactly one level 50 warning is expected; otherwise there must be none.
    bool warned;
};

class SecondsPerConnect : public Documents, public ::testing::WithParamInterface<SecondsCase> {};

// Takes both values as text, so that cases can also pass something that is not a number.
std::string Globals(const std::string& delta, const std::string& value) {
    return "<Orlin Delta=\"" + delta + "\"><Servers><Server><Globals SecondsPerConnect=\"" + value +
           "\"/></Server></Servers></Orlin>";
}

TEST_P(SecondsPerConnect, Apply) {
    // The return value is left unchecked, as these cases are about the stored seconds and the
    // warnings.
    plugin->ApplyConfig(GetParam().doc, false);
    EXPECT_EQ(plugin->SecondsPerConnect(), GetParam().expected);
    EXPECT_EQ(Level50().size(), GetParam().warned ? 1u : 0u);
}

// The starting value is 300, so that result means the document was not taken over. A Delta that is
// not a number counts as a full document, while Delta 1 leaves the setting alone. Values below 1
// are raised to 1 with a warning: both 0 and -20 end as 1. Text that is not a number is passed
// over without one. The globals apply even if the document's AccessDevices belongs to another
// plug-in.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondsPerConnect,
    ::testing::Values(SecondsCase{"Full", Globals("0", "7"), 7, false},
                      SecondsCase{"DeltaNotNumberIsFull", Globals("x", "7"), 7, false},
                      SecondsCase{"PartialLeavesIt", Globals("1", "7"), 300, false},
                      SecondsCase{"NotNumberLeavesIt", Globals("0", "soon"), 300, false},
                      SecondsCase{"ZeroClampedToOne", Globals("0", "0"), 1, true},
                      SecondsCase{"NegativeClampedToOne", Globals("0", "-20"), 1, true},
                      SecondsCase{"OtherPluginStillApplies",
                                  "<Orlin Delta=\"0\"><Servers><Server><Globals SecondsPerConnect=\"9\"/>"
                                  "</Server></Servers><AccessDevices ID=\"1\"/></Orlin>",
                                  9, false}),
    [](const ::testing::TestParamInfo<SecondsCase>& info) { return std::string(info.param.name); });

// Documents the plug-in must drop with one warning that does not quote them.
struct DropCase {
    const char* name;
    // True sends the text to ApplyConfig, false sends it to ApplyStatus.
    bool config;
    std::string text;
};

class DroppedDocuments : public Documents, public ::testing::WithParamInterface<DropCase> {};

TEST_P(DroppedDocuments, OneWarningWithoutTheText) {
    // Puts one device in place first, so the device count at the end shows that the dropped
    // document neither added nor removed one.
    ASSERT_TRUE(plugin->ApplyConfig(ConfigDoc("<Device Number=\"1\"/>"), false));
    // Forgets what the set-up logged, so that the counts below concern the dropped document alone.
    Host().Clear();
    if (GetParam().config)
        EXPECT_FALSE(plugin->ApplyConfig(GetParam().text, false));
    else
        plugin->ApplyStatus(GetParam().text);
    std::vector<std::string> warnings = Level50();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].find("secret"), std::string::npos) << warnings[0];
    // Counts the lines of all levels, so the text can't have been quoted in a second line outside
    // the warnings.
    EXPECT_EQ(Host().Logs().size(), 1u);
    EXPECT_EQ(factory.journal->Count("actions 1"), 0);
    EXPECT_EQ(plugin->Devices().size(), 1u);
}

// Each text contains the word "secret" somewhere, in an attribute, a tag, a comment or as plain
// text, to reveal a warning that quotes its input. ConfigNoDelta is well-formed XML and is dropped
// just for the missing attribute.
INSTANTIATE_TEST_SUITE_P(
    Cases, DroppedDocuments,
    ::testing::Values(
        DropCase{"ConfigCut", true, "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\"><Device Number=\"2\" password=\"secret\""},
        DropCase{"ConfigNoElement", true, "secret words only"},
        DropCase{"ConfigOnlyComment", true, "<!-- secret -->"},
        DropCase{"ConfigNoDelta", true, ConfigDoc("<Device Number=\"2\" password=\"secret\"/>", "Other=\"1\"")},
        DropCase{"ConfigMismatchedTags", true, "<Orlin Delta=\"0\"><secret></Orlin>"},
        DropCase{"StatusCut", false, "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"1\" Password=\"secret"},
        DropCase{"StatusNoElement", false, "secret"}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

TEST_F(Documents, StatusGoesToEveryDeviceOnlyForThisPlugin) {
    ASSERT_TRUE(plugin->ApplyConfig(ConfigDoc("<Device Number=\"1\"/><Device Number=\"2\"/>"), false));
    std::string ours = "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"1\"/><Device Number=\"2\"/>"
                       "</AccessDevices></Orlin>";
    std::string other = "<Orlin><AccessDevices ID=\"77\"><Device Number=\"1\"/></AccessDevices></Orlin>";
    plugin->ApplyStatus(other);
    EXPECT_EQ(factory.journal->Count("actions 2 1") + factory.journal->Count("actions 2 2"), 0);
    plugin->ApplyStatus(ours);
    // The first number is the count of Device elements passed, the second the device that got
    // them. Both devices receive the full list of two, so picking out its own element is left to
    // the device.
    EXPECT_EQ(factory.journal->Count("actions 2 1"), 1);
    EXPECT_EQ(factory.journal->Count("actions 2 2"), 1);
    EXPECT_TRUE(Level50().empty());
}

TEST_F(Documents, StatusWithoutDeviceElementsStillReachesDevices) {
    ASSERT_TRUE(plugin->ApplyConfig(ConfigDoc("<Device Number=\"1\"/>"), false));
    plugin->ApplyStatus("<Orlin><AccessDevices ID=\"4849664\"/></Orlin>");
    // The device is called with no first element and counts 0, so an empty AccessDevices of ours
    // is not treated as nothing to do.
    EXPECT_EQ(factory.journal->Count("actions 0 1"), 1);
}

// The result is the smallest positive number not in use, whatever the order of the list: 4, 1, 2
// gives 3, and 0, -1 and 300 leave 1 free. It has no upper limit of its own, as the results 256
// and 257 show, so the caller has to check the range.
TEST(FirstFreeNumber, Table) {
    struct Case {
        std::vector<int> numbers;
        int expected;
    };
    std::vector<int> all;
    for (int n = 1; n <= 256; ++n) all.push_back(n);
    // Leaves out the last element, 256, so this list ends at the highest number a device may have.
    std::vector<int> upTo255(all.begin(), all.end() - 1);
    const std::vector<Case> cases = {
        {{}, 1}, {{1, 2, 4}, 3}, {{2, 3}, 1}, {{4, 1, 2}, 3}, {{0, -1, 300}, 1},
        {upTo255, 256}, {all, 257}};
    for (const Case& c : cases) {
        auto journal = std::make_shared<Journal>();
        // Needs no working sink or factory, because the devices are added directly and not created
        // from a document.
        auto plugin = std::make_shared<CZudodiVO>(CZudodiVO::HostSink(), SPluginTiming(),
                                                  DeviceFactory());
        for (int n : c.numbers) plugin->AddDevice(std::make_shared<FakeDevice>(n, journal));
        EXPECT_EQ(plugin->FirstFreeNumber(), c.expected) << c.numbers.size() << " devices";
    }
}

// ---- trace lines ----

class Trace : public Documents {
protected:
    // Picks the trace lines out of the other messages at level 25 by their "name=" start, so
    // ordinary messages at that level don't disturb the counts.
    std::vector<std::string> TraceLines() {
        std::vector<std::string> out;
        for (const std::string& line : Host().LogsAtLevel(25))
            if (line.compare(0, 5, "name=") == 0) out.push_back(line);
        return out;
    }
    bool AnyLogHas(const std::string& needle) { return Host().AnyLogContains(needle); }
};

// Tests both sides of the limit. Level 26 gives no trace line for the incoming document or for the
// save; level 25 gives one each for the configuration, the status and the saved document.
TEST_F(Trace, OnlyAtLevel25OrLessAndEveryPasswordMasked) {
    const std::string quiet = ConfigDoc("<Device Number=\"1\" password=\"secret1\"/>",
                                        "Delta=\"0\"", "ID=\"4849664\" TraceLevel=\"26\"");
    ASSERT_TRUE(plugin->ApplyConfig(quiet, false));
    EXPECT_EQ(plugin->GetTraceLevel(), 26);
    plugin->SaveConfig();
    EXPECT_TRUE(TraceLines().empty());

    const std::string loud = ConfigDoc("<Device Number=\"1\" password=\"secret2\"/>", "Delta=\"0\"",
                                       "ID=\"4849664\" TraceLevel=\"25\"");
    // The level set by this document already applies to its own trace line, which is the first of
    // the three expected below. A trace written before the level is read would be missing here.
    ASSERT_TRUE(plugin->ApplyConfig(loud, false));
    EXPECT_EQ(plugin->GetTraceLevel(), 25);
    plugin->ApplyStatus(
        "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"1\"><Operator Password=\"secret3\"/>"
        "</Device></AccessDevices></Orlin>");
    plugin->SaveConfig();
    std::vector<std::string> lines = TraceLines();
    ASSERT_EQ(lines.size(), 3u);
    // A search that starts at position 0 and may not go further works as a test for the beginning
    // of the line.
    EXPECT_EQ(lines[0].rfind("name=config,dir=in,xml={Orlin", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("name=status,dir=in,xml={Orlin", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("name=config,dir=out,xml={?xml", 0), 0u) << lines[2];
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(kCredentialMask), std::string::npos) << line;
        // The opening angle brackets are dropped from traced XML, which is why the expected starts
        // read "{Orlin" and "{?xml".
        EXPECT_EQ(line.find('<'), std::string::npos) << line;
    }
    // Searches the whole log and not just the trace lines, including the password from the quiet
    // part, where no trace was written.
    for (const char* secret : {"secret1", "secret2", "secret3"})
        EXPECT_FALSE(AnyLogHas(secret)) << secret;
    // The document sent to the host is not masked.
    EXPECT_NE(ConfigsSent().back().find("password=\"secret2\""), std::string::npos);
}

TEST_F(Trace, LevelIsReadOnlyWhenTheDocumentChangedSomething) {
    const std::string doc = ConfigDoc("<Device Number=\"1\"/>");
    ASSERT_TRUE(plugin->ApplyConfig(doc, false));
    // The device element is the same as before, so nothing changes, and the new level 25 in the
    // document is passed over: the level stays at 101.
    EXPECT_FALSE(plugin->ApplyConfig(
        ConfigDoc("<Device Number=\"1\"/>", "Delta=\"0\"", "ID=\"4849664\" TraceLevel=\"25\""), false));
    EXPECT_EQ(plugin->GetTraceLevel(), 101);
    // Another plug-in's level is never taken; the last of ours wins.
    ASSERT_TRUE(plugin->ApplyConfig(
        "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\" TraceLevel=\"30\"><Device Number=\"2\"/>"
        "</AccessDevices><AccessDevices ID=\"4849664\" TraceLevel=\"20\"/><AccessDevices ID=\"9\" "
        "TraceLevel=\"99\"/></Orlin>",
        false));
    // Device 2 is new, so the levels are read this time: first 30, then 20 from our second
    // element. The 99 belongs to ID 9 and is left out, although it comes last.
    EXPECT_EQ(plugin->GetTraceLevel(), 20);
}

TEST_F(Trace, StatusForAnotherPluginHasNoTraceLine) {
    // Level 0 is well within the limit, so the missing line can only be due to the foreign ID.
    plugin->SetTraceLevel(0);
    plugin->ApplyStatus("<Orlin><AccessDevices ID=\"1\"/></Orlin>");
    EXPECT_TRUE(TraceLines().empty());
}

}  // namespace
}  // namespace test
}  // namespace qv
