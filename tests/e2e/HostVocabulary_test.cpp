// The harness reads codes the way the plug-in writes them: its status texts and state names
// agree with the plug-in's own for every code and bit, and an event document reads as one
// line naming the component from the configuration and what changed.
#if defined(__i386__)

#include <gtest/gtest.h>

#include "CHostVocabulary.h"
#include "CReadableView.h"
#include "components/CModule.h"
#include "components/ModelNames.h"
#include "service/StatusCodes.h"

namespace qv {
namespace {

using harness::CHostVocabulary;
using harness::CReadableView;
using harness::SRecordedMessage;

TEST(HostVocabulary, AgreesWithThePluginOnEveryCodeAndBit) {
    // The unqualified StatusText, StateNames and TypeName are the plug-in's own. The range takes
    // in positive codes as well as negative ones, and STREQ compares the characters, not the
    // pointers.
    for (int code = -20; code <= 10; ++code) EXPECT_STREQ(CHostVocabulary::StatusText(code), StatusText(code)) << code;
    // Zero and values with several bits set check how names are combined; the loop below then adds
    // each single bit, using 1ull because shifts go up to 63.
    std::vector<uint64_t> values = {0, 0xFFFFFFFEull, 0xFFFFFFFFull, 0x1404, 0x81125, 0x100000000ull};
    for (int bit = 0; bit < 64; ++bit) values.push_back(1ull << bit);
    for (uint64_t value : values) EXPECT_EQ(CHostVocabulary::StateNames(value), StateNames(value)) << value;
    for (unsigned type = 0; type < 12; ++type) EXPECT_EQ(CHostVocabulary::TypeName(type), TypeName(type)) << type;
}

// Builds a message as if it had been recorded. ms supplies the time stamp of the line: 2500 is
// shown as "[   2.500]".
SRecordedMessage Document(uint32_t category, const std::string& text, int64_t ms = 0) {
    SRecordedMessage message;
    message.type = harness::record::kTypeXml;
    message.category = category;
    message.text = text;
    message.ms = ms;
    return message;
}

TEST(ReadableView, EventsNameTheirComponentAndWhatChanged) {
    CReadableView view;
    // UTC makes the expected clock time independent of the machine's zone: 1567343109 is 13:05:09
    // on 2019-09-01.
    view.SetUtc(true);
    // The configuration has to come first, because the view takes names and types from it for
    // later documents: input 10 with Type 5 becomes Door "Front door".
    view.Lines(Document(256, "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\"><Device Number=\"3\" Name=\"Site\" "
                             "ipAddress=\"10.0.0.5\" Port=\"80\" username=\"u\" password=\"pw\" Enabled=\"1\">"
                             "<Input ID=\"10\" Type=\"5\" Name=\"Front door\" DeviceId=\"12\"/></Device>"
                             "</AccessDevices></Orlin>"));
    std::vector<harness::SViewLine> connected = view.Lines(Document(
        4, "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"3\" Connected=\"3\" Time=\"1\" Milliseconds=\"0\">"
           "<Input ID=\"10\" State=\"4100\"/></Device></AccessDevices></Orlin>"));
    // One line for the device and one for its component. State 4100 is 4096 + 4, two bits and so
    // two names.
    ASSERT_EQ(connected.size(), 2u);
    EXPECT_NE(connected[0].text.find("device 3 Connection Successful (3), 1 component"), std::string::npos);
    EXPECT_EQ(connected[0].tone, harness::ETone::kGood);
    EXPECT_NE(connected[1].text.find("Door \"Front door\" (#10): LOCKED|DOOR CLOSED"), std::string::npos)
        << connected[1].text;

    // State 9216 is 8192 + 1024, again two names. The "was" part comes from the state in the
    // previous document, so the order of these calls matters.
    std::vector<harness::SViewLine> event = view.Lines(Document(
        4, "<?xml ?><Orlin><AccessDevices ID=\"4849664\"><Device Number=\"3\"><Input ID=\"10\" State=\"9216\" "
           "User=\"Jane Roe\" Time=\"1567343109\" Milliseconds=\"2\" Alert=\"1\" Alarm=\"1\"/></Device>"
           "</AccessDevices></Orlin>", 2500));
    ASSERT_EQ(event.size(), 1u);
    EXPECT_EQ(event[0].text,
              "[   2.500] document 4 (status): 2019-09-01 13:05:09.002 device 3 Door \"Front door\" (#10): "
              "DOOR OPEN|DOOR FORCED OPEN (was LOCKED|DOOR CLOSED), user Jane Roe  [ALARM]");
    EXPECT_EQ(event[0].tone, harness::ETone::kBad);

    // A component the configuration never named is still shown by its number.
    std::vector<harness::SViewLine> unknown = view.Lines(Document(
        4, "<Orlin><AccessDevices ID=\"4849664\"><Device Number=\"3\"><Input ID=\"99\" State=\"1\" Time=\"0\" "
           "Milliseconds=\"0\" Alert=\"0\" Alarm=\"0\"/></Device></AccessDevices></Orlin>"));
    ASSERT_EQ(unknown.size(), 1u);
    // Without a configured type the word "component" stands in place of one such as Door, while
    // the state is still decoded.
    EXPECT_NE(unknown[0].text.find("component #99: INPUT NORMAL"), std::string::npos) << unknown[0].text;
}

}  // namespace
}  // namespace qv

#endif  // __i386__
