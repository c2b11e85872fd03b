// The simulator's site seen through the plug-in: discovery into the host's configuration and
// the saved file, renames, additions and removals on the server, every kind of event reaching
// the host, rediscovery on a configuration-change code, and a repeating states fault.
#if defined(ZUDODIVO_HARNESS_LOADER)  // the harness loader: the i386 tree only

#include "SystemKit.h"

namespace qv {
namespace system_test {
namespace {

// Component bits as the host reads them in the State attribute.
const uint64_t kInputAlarmed = 0x2, kLocked = 0x4, kUnlocked = 0x8, kActivated = 0x40, kDeactivated = 0x80,
               kReaderDisabled = 0x200, kDoorOpen = 0x400, kDoorOpenTooLong = 0x800, kDoorClosed = 0x1000,
               kDoorForcedOpen = 0x2000, kAccessGranted = 0x4000, kAccessDenied = 0x8000,
               kInputNotSupervised = 0x100000;

class SiteTest : public SystemTest {
protected:
    void Connect() {
        ASSERT_TRUE(sim.Start(Site())) << sim.Error();
        SDeviceSpec device;
        device.port = sim.HttpPort();
        StartPlugin(ConfigDocument(DeviceElement(device)));
        ASSERT_TRUE(WaitForState(1, 3)) << ::testing::PrintToString(States(1));
        ASSERT_TRUE(WaitForConfig([](const std::vector<SHostComponent>& c) { return c.size() == 13; }, 1))
            << LastConfig();
    }

    SimProcess sim;
};

TEST_F(SiteTest, SiteComponentsReachTheHostAndTheFileAndFollowTheServer) {
    Connect();
    std::vector<SHostComponent> list = ComponentsOf(LastConfig(), 1);
    // two doors each with their lock and reader, two relays, five inputs (contacts included)
    for (const char* id : {"10", "11"})
        for (int type : {kDoor, kLock, kReader}) EXPECT_NE(nullptr, Find(list, type, id)) << id << " " << type;
    EXPECT_NE(nullptr, Find(list, kRelay, "20"));
    EXPECT_NE(nullptr, Find(list, kRelay, "21"));
    ASSERT_NE(nullptr, Find(list, kDoor, "10"));
    EXPECT_EQ("Front door", Find(list, kDoor, "10")->name);
    // One read per check: between two reads a save may be swapping the file.
    ASSERT_TRUE(WaitFor([&] { return ComponentsOf(ReadFile("zudodivo.xml"), 1).size() == 13; }))
        << ReadFile("zudodivo.xml");

    // a rename on the server
    size_t mark = Mark();
    ASSERT_TRUE(sim.Rename("20", "Main gate", "relay"));
    ASSERT_TRUE(WaitForConfig([](const std::vector<SHostComponent>& c) {
        const SHostComponent* gate = Find(c, kRelay, "20");
        return gate && gate->name == "Main gate";
    }, 1, mark)) << LastConfig();
    ASSERT_TRUE(WaitFor([&] { return ReadFile("zudodivo.xml").find("Main gate") != std::string::npos; }));

    // a new relay, announced by the relay-list change code
    mark = Mark();
    ASSERT_TRUE(sim.AddComponent("relay", {{"id", "22"}, {"name", "Bollard"}}));
    ASSERT_TRUE(sim.InjectEvent({{"ENUM", "428"}, {"UNIQUEID", "22"}, {"P3TXT", "Bollard"}}));
    ASSERT_TRUE(WaitForConfig([](const std::vector<SHostComponent>& c) { return Find(c, kRelay, "22"); }, 1, mark))
        << LastConfig();

    // an input removed on the server and a full configuration change: rediscovery sweeps it
    mark = Mark();
    ASSERT_TRUE(sim.RemoveComponent("32", "input"));
    sim.ClearRequestLog();
    ASSERT_TRUE(sim.ConfigChange(408));
    ASSERT_TRUE(WaitForConfig([](const std::vector<SHostComponent>& c) {
        return !Find(c, kInput, "32") && Find(c, kRelay, "22") && Find(c, kDoor, "10");
    }, 1, mark)) << LastConfig();
    for (const char* list : {"/TessaroService/Inputs", "/TessaroService/Relays", "/TessaroService/Doors?"})
        EXPECT_FALSE(Requests(sim, list).empty()) << list;
    // A read in the middle of a swap finds no file: only a whole saved list counts.
    ASSERT_TRUE(WaitFor([&] {
        std::vector<SHostComponent> saved = ComponentsOf(ReadFile("zudodivo.xml"), 1);
        return Find(saved, kRelay, "22") && Find(saved, kDoor, "10") && !Find(saved, kInput, "32");
    })) << ReadFile("zudodivo.xml");
}

struct SEventCase {
    const char* name;
    SimParams row;
    int type;
    const char* deviceId;
    uint64_t bits;
};

TEST_F(SiteTest, EveryKindOfEventReachesTheHostWithItsState) {
    Connect();
    const std::vector<SEventCase> cases = {
        {"door opened", {{"ENUM", "120"}, {"UNIQUEID", "31"}, {"P3ID", "10"}, {"OPENSTATE", "OPEN"}}, kDoor, "10",
         kDoorOpen},
        {"door held open", {{"ENUM", "123"}, {"UNIQUEID", "10"}, {"OPENSTATE", "OPENTOOLONG"}}, kDoor, "10",
         kDoorOpenTooLong},
        {"door closed", {{"ENUM", "121"}, {"UNIQUEID", "10"}, {"OPENSTATE", "CLOSE"}}, kDoor, "10", kDoorClosed},
        {"door forced", {{"ENUM", "122"}, {"UNIQUEID", "11"}, {"OPENSTATE", "FORCED"}}, kDoor, "11", kDoorForcedOpen},
        {"access granted", {{"ENUM", "202"}, {"UNIQUEID", "10"}, {"P1TXT", "4711"}, {"P2TXT", "4711, Jane Roe"}},
         kReader, "10", kAccessGranted},
        {"access denied", {{"ENUM", "208"}, {"UNIQUEID", "11"}, {"P1TXT", "815"}, {"P2TXT", "815, John Doe"}},
         kReader, "11", kAccessDenied},
        {"reader disabled", {{"ENUM", "81"}, {"UNIQUEID", "10"}, {"READERDISABLE", "1"}}, kReader, "10",
         kReaderDisabled},
        {"door unlocked", {{"ENUM", "501"}, {"UNIQUEID", "10"}, {"LOCKSTATE", "UNLOCKED"}}, kLock, "10", kUnlocked},
        {"door locked", {{"ENUM", "500"}, {"UNIQUEID", "11"}, {"LOCKSTATE", "LOCKED"}}, kLock, "11", kLocked},
        {"relay on", {{"ENUM", "300"}, {"UNIQUEID", "20"}, {"STATE", "ACTIVATED"}}, kRelay, "20", kActivated},
        {"relay off", {{"ENUM", "301"}, {"UNIQUEID", "21"}, {"STATE", "DEACTIVATED"}}, kRelay, "21", kDeactivated},
        {"input alarm", {{"ENUM", "130"}, {"UNIQUEID", "34"}, {"STATE", "ALARM"}}, kInput, "34", kInputAlarmed},
        {"input not supervised", {{"ENUM", "141"}, {"UNIQUEID", "40"}, {"STATE", "NORMAL_NOTSUPERVISED"}}, kInput,
         "40", kInputNotSupervised},
    };
    // all rows at once: every change in between reaches the host as a status document of its own
    size_t mark = Mark();
    for (const SEventCase& c : cases) ASSERT_TRUE(sim.InjectEvent(c.row)) << c.name;
    for (const SEventCase& c : cases) {
        int id = HostId(1, c.type, c.deviceId);
        ASSERT_GT(id, 0) << c.name;
        EXPECT_TRUE(WaitForBits(1, id, c.bits, mark, 10s)) << c.name;
    }
}

TEST_F(SiteTest, RepeatingStatesFaultIsLoggedOnceAndPollingGoesOn) {
    Connect();
    size_t mark = Mark();
    sim.ClearRequestLog();
    ASSERT_TRUE(sim.SetFault("TessaroService/ComponentsStates", "fault", {{"message", "VOREDERAVED_COMMAND_INVALID"}}));
    // at least three: the wait may return after a fourth has come too
    ASSERT_GE(sim.WaitForRequests("/TessaroService/ComponentsStates", 3, 15000).size(), 3u);
    ASSERT_TRUE(WaitForLog(50, "Cannot get initial state for device 127.0.0.1: ", mark));
    // events still flow while the states fault repeats
    int relay = HostId(1, kRelay, "20");
    ASSERT_TRUE(sim.InjectEvent({{"ENUM", "300"}, {"UNIQUEID", "20"}, {"STATE", "ACTIVATED"}}));
    EXPECT_TRUE(WaitForBits(1, relay, kActivated, mark));
    EXPECT_EQ(1u, CountLogs(50, "Cannot get initial state for device", mark));
    EXPECT_TRUE(States(1, mark).empty()) << "the device stays connected: " << ::testing::PrintToString(States(1, mark));
}

}  // namespace
}  // namespace system_test
}  // namespace qv

#endif  // ZUDODIVO_HARNESS_LOADER
