// Host actions of every kind: the exact request each plans, and the refusals.
#include <functional>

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

// Plans host actions on doors, readers, locks, relays and inputs and checks the result code, the
// planned request and the log lines. The factories build a component for a given device id, so one
// loop can run the same checks on different kinds. PlanAction fills a request and a list of
// effects and nothing is sent; the key is put into the text when Path is called with it. The table
// test covers which code and delay lead to which path, and the later tests cover the refusals,
// their order and the encoding of ids and keys.
typedef std::function<std::shared_ptr<CModule>(const std::string&)> Factory;

// A door that has read a doors record with a partition, so arming is in its mask.
std::shared_ptr<CModule> Door(const std::string& id) {
    auto door = std::make_shared<CDoor>(7, 1, "Door", id);
    RecordServer server;
    // The prefix answers the door's first record request. Load stops at the first path without a
    // reply, so no further records are needed here.
    server.Reply("TessaroService/Doors/", "<Door><FkPanelPartition>2</FkPanelPartition></Door>");
    server.Load(*door);
    return door;
}
// Readers, locks, relays and inputs plan their actions as constructed, so these factories load no
// records.
std::shared_ptr<CModule> Reader(const std::string& id) {
    return std::make_shared<CReader>(7, 2, "Reader", id);
}
std::shared_ptr<CModule> Lock(const std::string& id) { return std::make_shared<CLock>(7, 3, "Lock", id); }
std::shared_ptr<CModule> Relay(const std::string& id) { return std::make_shared<CRelay>(7, 4, "Relay", id); }
std::shared_ptr<CModule> Input(const std::string& id) {
    return std::make_shared<CInput>(7, 5, "Input", id);
}

// One row: a component kind, the action code and delay given to PlanAction, and the exact path
// expected from it.
struct SActionCase {
    const char* kind;
    Factory make;
    int code;
    int delay;
    const char* path;  // empty: refused with -12, nothing planned
};

TEST(Actions, EveryKindPlansThePathOfItsTable) {
    // Rows that differ in the delay alone show which codes have a timed command: reader 0x80 plans
    // EnableReader with -1 and with 5, while door 0x4 changes from UnlockDoor to
    // TemporarilyUnlockDoor. The spelling of sdKey and sdkey differs between commands and is
    // compared exactly.
    const SActionCase cases[] = {
        {"door", Door, 0x2, -1, "TessaroService/LockDoor?sdKey=KEY123&id=12"},
        {"door", Door, 0x4, -1, "TessaroService/UnlockDoor?sdKey=KEY123&id=12"},
        {"door", Door, 0x4, 5, "TessaroService/TemporarilyUnlockDoor?sdkey=KEY123&id=12&delay=5"},
        {"door", Door, 0x8, -1, "TessaroService/ArmDoor?sdkey=KEY123&id=12"},
        {"door", Door, 0x10, 5, "TessaroService/DisarmDoor?sdkey=KEY123&id=12"},
        {"door", Door, 0x80, -1, "TessaroService/EnableReader?sdkey=KEY123&id=12"},
        {"door", Door, 0x100, -1, "TessaroService/DisableReader?sdkey=KEY123&id=12"},
        {"door", Door, 0x200, -1, "TessaroService/OneTimeAccess?sdkey=KEY123&id=12"},
        {"door", Door, 0x20, -1, ""},
        {"door", Door, 0x6, -1, ""},
        {"door", Door, -1, -1, ""},
        {"reader", Reader, 0x80, -1, "TessaroService/EnableReader?sdKey=KEY123&id=12"},
        {"reader", Reader, 0x80, 5, "TessaroService/EnableReader?sdKey=KEY123&id=12"},
        {"reader", Reader, 0x100, -1, "TessaroService/DisableReader?sdKey=KEY123&id=12"},
        {"reader", Reader, 0x2, -1, ""},
        {"reader", Reader, 0x180, -1, ""},
        {"lock", Lock, 0x2, -1, "TessaroService/LockDoor?sdKey=KEY123&id=12"},
        {"lock", Lock, 0x4, -1, "TessaroService/UnlockDoor?sdKey=KEY123&id=12"},
        {"lock", Lock, 0x4, 10, "TessaroService/TemporarilyUnlockDoor?sdkey=KEY123&id=12&delay=10"},
        {"lock", Lock, 0x6, -1, ""},
        {"lock", Lock, 0x80, -1, ""},
        {"relay", Relay, 0x20, -1, "TessaroService/ActivateRelay?sdKey=KEY123&id=12"},
        {"relay", Relay, 0x20, 30, "TessaroService/TemporarilyActivateRelay?sdkey=KEY123&id=12&delay=30"},
        {"relay", Relay, 0x40, 30, "TessaroService/DeactivateRelay?sdKey=KEY123&id=12"},
        {"relay", Relay, 0x60, -1, ""},
        {"relay", Relay, 0x2, -1, ""},
        {"input", Input, 0x400, -1, "TessaroService/InputContinuousSupervision?sdkey=KEY123&id=12"},
        {"input", Input, 0x800, -1, "TessaroService/InputNoSupervision?sdkey=KEY123&id=12"},
        {"input", Input, 0x800, 15, "TessaroService/InputNoSupervisionTemporarily?sdkey=KEY123&id=12&delay=15"},
        {"input", Input, 0x1000, 15, "TessaroService/InputNormal?sdkey=KEY123&id=12"},
        {"input", Input, 0xC00, -1, ""},
        {"input", Input, 0x20, -1, ""},
    };
    for (const SActionCase& c : cases) {
        std::shared_ptr<CModule> module = c.make("12");
        // Request and effects are new for each row, so an empty request after a refusal proves
        // that this very call planned nothing.
        SServiceRequest request;
        Effects effects;
        int result = module->PlanAction(c.code, c.delay, kKey, request, effects);
        std::string what = std::string(c.kind) + " code " + std::to_string(c.code);
        if (*c.path) {
            EXPECT_EQ(0, result) << what;
            EXPECT_TRUE(request.put) << what;
            EXPECT_EQ(c.path, request.Path(kKey)) << what;
            EXPECT_EQ("", request.body) << what;
        } else {
            EXPECT_EQ(-12, result) << what;
            EXPECT_TRUE(request.Empty()) << what;
        }
        // A code inside the mask but without its own row is refused with a warning.
        bool combined = *c.path == 0 && (static_cast<unsigned>(c.code) & module->ActionBitmask());
        // Relay 0x60 lies in the relay's mask 0x60 but has no single command, so one warning is
        // expected; relay 0x2 shares no bit with the mask and is refused silently. Door code -1
        // becomes all bits set and so counts as combined.
        EXPECT_EQ(combined ? 1u : 0u, effects.size()) << what;
        if (combined) {
            EXPECT_EQ(50, Logs(effects).at(0).first) << what;
        }
    }
}

TEST(Actions, RefusalWarningNamesTheComponentAndTheCode) {
    Effects effects;
    SServiceRequest request;
    // The whole list is compared, so a second log line would fail the test as much as a different
    // text.
    EXPECT_EQ(-12, Lock("12")->PlanAction(0x6, -1, kKey, request, effects));
    EXPECT_EQ((LogLines{{50, "Lock 12: action 0x6 refused: no service command for it"}}), Logs(effects));
}

// Both arrays are read with the same index: kAllowedCode[k] is a code that kAllKinds[k] can plan.
// A new kind needs an entry in each, at the same place, and a higher loop bound in the test below.
const Factory kAllKinds[] = {Door, Reader, Lock, Relay, Input};
const int kAllowedCode[] = {0x2, 0x80, 0x2, 0x20, 0x400};

TEST(Actions, Refusals) {
    for (size_t k = 0; k < 5; ++k) {
        std::shared_ptr<CModule> module = kAllKinds[k]("12");
        int code = kAllowedCode[k];
        // The same request and effects serve all calls of one round. The refusals must come first,
        // because the successful plan at the end fills the request and would break the checks for
        // an empty one.
        SServiceRequest request;
        Effects effects;

        // The code is a permitted one, so the missing key alone causes -7. The next call lacks the
        // key too, yet gets -12 because its code is outside the mask.
        EXPECT_EQ(-7, module->PlanAction(code, -1, nullptr, request, effects)) << k;
        EXPECT_EQ(-12, module->PlanAction(0x8000, -1, nullptr, request, effects)) << k << ": mask before key";
        EXPECT_TRUE(request.Empty()) << k;

        // A component in error refuses what it would otherwise plan.
        module->SetState(kStateError);
        // The key and the code are both valid here, so -12 can come from the error state alone.
        EXPECT_EQ(-12, module->PlanAction(code, -1, kKey, request, effects)) << k;
        EXPECT_TRUE(request.Empty()) << k;
        module->SetState(kNotMonitoring);
        EXPECT_EQ(0, module->PlanAction(code, -1, kKey, request, effects)) << k << ": not monitoring still acts";
        EXPECT_FALSE(request.Empty()) << k;
        EXPECT_TRUE(effects.empty()) << k << ": refusals of the frame say nothing";
    }
}

TEST(Actions, ValuesInThePathAreEncoded) {
    // The id holds a space and a slash, which would otherwise break the query or add a path
    // segment. No record is loaded: unlocking does not depend on one.
    CDoor door(7, 1, "Door", "12 A/B");
    std::vector<SServiceRequest> records = door.FeatureRequests();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ("TessaroService/Doors/12%20A%2FB?sdKey=k%20y%26z", records[0].Path("k y&z"));
    SServiceRequest request;
    Effects effects;
    // The delay -5 goes out as it is, so a negative value does not by itself mean "no delay"; the
    // table above uses -1 for that.
    EXPECT_EQ(0, door.PlanAction(kActionUnlock, -5, "k y&z", request, effects));
    EXPECT_EQ("TessaroService/TemporarilyUnlockDoor?sdkey=k%20y%26z&id=12%20A%2FB&delay=-5", request.Path("k y&z"));
    // The planned request holds no key: the same plan goes out under whatever key is current.
    EXPECT_EQ("TessaroService/TemporarilyUnlockDoor?sdkey=NEW&id=12%20A%2FB&delay=-5", request.Path("NEW"));
    EXPECT_EQ(std::string::npos, request.command.find("k y&z"));
    EXPECT_EQ(std::string::npos, request.query.find("k y&z"));
    // A refusal's warning carries no key either.
    door.PlanAction(kActionLock | kActionUnlock, -1, "k y&z", request, effects);
    // The successful plan before added no effect, so the single one here belongs to the refusal.
    // The assertion also guards the index in the next line.
    ASSERT_EQ(1u, effects.size());
    EXPECT_EQ(std::string::npos, effects[0].text.find("k y")) << effects[0].text;
}

}  // namespace
}  // namespace test
}  // namespace qv
