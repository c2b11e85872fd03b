// State, type and action names, and the component search key.
#include <gtest/gtest.h>

#include "components/CLock.h"
#include "components/CRelay.h"
#include "components/CModule.h"
#include "components/ModelNames.h"

namespace qv {
namespace {

struct SNameCase {
    uint64_t value;
    const char* names;
};

TEST(StateNames, NamesEveryBitAndTheWholeValues) {
    const SNameCase cases[] = {
        {0, "INVALID"},
        {0x1, "INPUT NORMAL"},
        {0x2, "INPUT ALARMED"},
        {0x4, "LOCKED"},
        {0x8, "UNLOCKED"},
        {0x10, "ARMED"},
        {0x20, "DISARMED"},
        {0x40, "ACTIVATED"},
        {0x80, "DEACTIVATED"},
        {0x100, "READER ENABLED"},
        {0x200, "READER DISABLED"},
        {0x400, "DOOR OPEN"},
        {0x800, "DOOR OPEN TOO LONG"},
        {0x1000, "DOOR CLOSED"},
        {0x2000, "DOOR FORCED OPEN"},
        {0x4000, "ACCESS GRANTED"},
        {0x8000, "ACCESS DENIED"},
        {0x10000, "REX GRANTED"},
        {0x20000, "UNDEFINED=131072"},
        {0x40000, "LOCK FAILURE"},
        {0x80000, "INPUT SUPERVISED"},
        {0x100000, "INPUT NOT SUPERVISED"},
        {0x200000, "PARTITION PRE ARM"},
        {0x400000, "PARTITION PRE DISARM"},
        {0x800000, "PARTITION ALARM"},
        {0x1000000, "PARTITION ARMED STAY"},
        {0x2000000, "PARTITION ARMED AWAY"},
        {0x4000000, "PARTITION ARMED NO ENTRY DELAY"},
        {0x8000000, "PARTITION NOT READY"},
        {0x10000000, "ZONE OPEN"},
        {0x20000000, "ZONE ALARM"},
        {0x40000000, "PARTITION PRE ARM END"},
        {0x80000000, "PARTITION PRE DISARM END"},
        {0xFFFFFFFE, "NOT MONITORING"},
        {0xFFFFFFFF, "STATE ERROR"},
        {0x1404, "LOCKED|DOOR OPEN|DOOR CLOSED"},
        {0x20004, "LOCKED|UNDEFINED=131072"},
        {0x100000000ull, "UNDEFINED=4294967296"},
        {0x8000000000000001ull, "INPUT NORMAL|UNDEFINED=9223372036854775808"},
    };
    for (const SNameCase& c : cases) EXPECT_EQ(c.names, StateNames(c.value)) << std::hex << c.value;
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

TEST(TypeAndActionNames, FollowTheirTables) {
    const char* types[] = {"Relay", "Input", "Lock", "REX", "Reader", "Door", "Partition", "Zone", "Output"};
    for (unsigned t = 0; t < 9; ++t) EXPECT_EQ(types[t], TypeName(t));
    EXPECT_EQ("", TypeName(9));
    EXPECT_EQ("", TypeName(0xFFFFFFFFu));

    const std::pair<int, const char*> actions[] = {
        {0x2, "Lock"},        {0x4, "Unlock"},      {0x8, "Arm"},
        {0x10, "Disarm"},     {0x20, "Activate"},   {0x40, "Deactivate"},
        {0x80, "Enable Reader"}, {0x100, "Disable Reader"}, {0x200, ""},
        {0x400, "Allow"},     {0x800, "Bypass"},    {0x1000, "Allow"},
        {0x2000, "ArmAway"},  {0x4000, "ArmStay"},  {0x8000, "ArmNoDelay"},
        {0x1, ""},            {0x6, ""},            {-2, ""},
        {static_cast<int>(0x80000000u), ""},
    };
    for (const auto& a : actions) EXPECT_EQ(a.second, ActionName(a.first)) << a.first;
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

TEST(ComponentMatches, SameIdOrSameDeviceId) {
    CRelay a(1, 4, "A", "12");
    CRelay sameId(1, 4, "B", "99");
    CRelay sameDeviceId(1, 8, "C", "12");
    CRelay other(1, 9, "D", "77");
    CRelay emptyA(1, 10, "E", "");
    CRelay emptyB(1, 11, "F", "");
    EXPECT_TRUE(a.Matches(sameId));
    EXPECT_TRUE(a.Matches(sameDeviceId));
    EXPECT_FALSE(a.Matches(other));
    EXPECT_TRUE(emptyA.Matches(emptyB));
}

TEST(ReadEventCode, LeadingDigitsOrZero) {
    const std::pair<const char*, int> cases[] = {
        {"501", 501}, {"", 0}, {"abc", 0}, {"208x", 208}, {" 62", 62}, {"99999999999999", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.second, ReadEventCode(c.first)) << c.first;
}

}  // namespace
}  // namespace qv
