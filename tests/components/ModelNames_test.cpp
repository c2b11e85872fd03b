// State, type and action names, and the component search key.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "components/CLock.h"
#include "components/CRelay.h"
#include "components/CModule.h"
#include "components/ModelNames.h"

namespace qv {
namespace {

// The names stated apart from the plug-in's tables: bits lowest first, one text, parted at "|"
// (bit 17 has no name), and the type and action names in the order of their codes.
const char* const kBitNames =
    "INPUT NORMAL|INPUT ALARMED|LOCKED|UNLOCKED|ARMED|DISARMED|ACTIVATED|DEACTIVATED|READER ENABLED|"
    "READER DISABLED|DOOR OPEN|DOOR OPEN TOO LONG|DOOR CLOSED|DOOR FORCED OPEN|ACCESS GRANTED|ACCESS DENIED|"
    "REX GRANTED|UNDEFINED=131072|LOCK FAILURE|INPUT SUPERVISED|INPUT NOT SUPERVISED|PARTITION PRE ARM|"
    "PARTITION PRE DISARM|PARTITION ALARM|PARTITION ARMED STAY|PARTITION ARMED AWAY|"
    "PARTITION ARMED NO ENTRY DELAY|PARTITION NOT READY|ZONE OPEN|ZONE ALARM|PARTITION PRE ARM END|"
    "PARTITION PRE DISARM END";
const char* const kTypeNames = "Relay|Input|Lock|REX|Reader|Door|Partition|Zone|Output";
// Action code 1 << k has the k-th name; an empty name is no action.
const char* const kActionNames =
    "|Lock|Unlock|Arm|Disarm|Activate|Deactivate|Enable Reader|Disable Reader||Allow|Bypass|Allow|ArmAway|ArmStay|"
    "ArmNoDelay";

std::vector<std::string> Parts(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        parts.push_back(text.substr(start, bar - start));
    parts.push_back(text.substr(start));
    return parts;
}

TEST(StateNames, NameEveryBitInBitOrder) {
    const std::vector<std::string> bits = Parts(kBitNames);
    ASSERT_EQ(32u, bits.size());
    for (int bit = 0; bit < 64; ++bit) {
        const uint64_t value = uint64_t(1) << bit;
        const std::string expected = bit < 32 ? bits[bit] : "UNDEFINED=" + std::to_string(value);
        EXPECT_EQ(expected, StateName(value)) << bit;
        EXPECT_EQ(expected, StateNames(value)) << bit;
    }
    // All bits but the top one together: every name, lowest bit first.
    const std::string all = kBitNames;
    EXPECT_EQ(all.substr(0, all.rfind('|')), StateNames(0x7FFFFFFF));
}

TEST(StateNames, WholeValuesAndMixedValues) {
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "INVALID"},
        {0xFFFFFFFE, "NOT MONITORING"},
        {0xFFFFFFFF, "STATE ERROR"},
        {0x1404, "LOCKED|DOOR OPEN|DOOR CLOSED"},
        {0x20004, "LOCKED|UNDEFINED=131072"},
        {0x100000000ull, "UNDEFINED=4294967296"},
        {0x8000000000000001ull, "INPUT NORMAL|UNDEFINED=9223372036854775808"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, StateNames(c.first)) << std::hex << c.first;
}

TEST(StateNames, SingleNameOfACombinedValueIsUndefined) {
    EXPECT_EQ("UNDEFINED=5124", StateName(0x1404));
    EXPECT_EQ("LOCKED", StateName(0x4));
}

TEST(StateNames, HexIsLowerCaseWithoutPrefixOrZeros) {
    EXPECT_EQ("0", StateHex(0));
    EXPECT_EQ("fffffffe", StateHex(kNotMonitoring));
    EXPECT_EQ("80105", StateHex(0x80105));
    EXPECT_EQ("100000000", StateHex(0x100000000ull));
}

TEST(TypeAndActionNames, FollowTheOrderOfTheirCodes) {
    const std::vector<std::string> types = Parts(kTypeNames);
    ASSERT_EQ(9u, types.size());
    for (unsigned t = 0; t < 12; ++t) EXPECT_EQ(t < types.size() ? types[t] : "", TypeName(t)) << t;
    EXPECT_EQ("", TypeName(0xFFFFFFFFu));

    const std::vector<std::string> actions = Parts(kActionNames);
    ASSERT_EQ(16u, actions.size());
    for (int bit = 0; bit < 32; ++bit) {
        const int code = static_cast<int>(1u << bit);
        EXPECT_EQ(bit < 16 ? actions[bit] : "", ActionName(code)) << std::hex << code;
    }
    // Only single codes have names, and no negative code has one.
    for (int code : {0x6, 0x0, -2, -4}) EXPECT_EQ("", ActionName(code)) << code;
}

TEST(ComponentFinder, MatchesByDeviceIdOrByIdWithType) {
    ComponentList list;
    list.push_back(std::make_shared<CRelay>(1, 4, "Gate", "12"));
    list.push_back(std::make_shared<CLock>(1, 5, "Door Lock", "12"));
    list.push_back(std::make_shared<CLock>(1, 6, "Other Lock", "13"));

    struct SFindCase {
        ComponentFinder key;
        int foundId;  // -1: none
    };
    const SFindCase cases[] = {
        {{"12", -1, -1}, 4},        // first in list order
        {{"12", -1, kTypeLock}, 5},
        {{"12", 6, kTypeLock}, 5},  // the text decides, the ID is not looked at
        {{"13", -1, kTypeRelay}, -1},
        {{"", 6, -1}, 6},
        {{"", 6, kTypeRelay}, -1},
        {{"", -1, -1}, -1},         // empty text with any ID matches nothing
        {{"", -1, kTypeLock}, -1},
    };
    for (const SFindCase& c : cases) {
        std::shared_ptr<CModule> found = FindComponent(list, c.key);
        EXPECT_EQ(c.foundId, found ? found->ID() : -1)
            << c.key.deviceId << "/" << c.key.id << "/" << c.key.type;
    }
}

TEST(ReadEventCode, LeadingDigitsOrZero) {
    const std::pair<const char*, int> cases[] = {
        {"501", 501}, {"", 0}, {"abc", 0}, {"208x", 208}, {" 62", 62}, {"99999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, ReadEventCode(c.first)) << c.first;
}

}  // namespace
}  // namespace qv
