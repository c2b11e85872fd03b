// Host actions of every kind: the exact service path, the refusals and the command result.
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

const char* const kOk = "<ServiceCommandResult>ok</ServiceCommandResult>";

typedef std::function<std::shared_ptr<CModule>(std::shared_ptr<IHttp>, std::shared_ptr<ISession>,
                                               const std::string&)>
    Factory;

std::shared_ptr<CModule> Door(std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s, const std::string& id) {
    return std::make_shared<CDoor>(h, s, 7, 1, "Door", id, nullptr);
}
std::shared_ptr<CModule> Reader(std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s, const std::string& id) {
    return std::make_shared<CReader>(h, s, 7, 2, "Reader", id, nullptr);
}
std::shared_ptr<CModule> Lock(std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s, const std::string& id) {
    return std::make_shared<CLock>(h, s, 7, 3, "Lock", id);
}
std::shared_ptr<CModule> Relay(std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s, const std::string& id) {
    return std::make_shared<CRelay>(h, s, 7, 4, "Relay", id);
}
std::shared_ptr<CModule> Input(std::shared_ptr<IHttp> h, std::shared_ptr<ISession> s, const std::string& id) {
    return std::make_shared<CInput>(h, s, 7, 5, "Input", id, nullptr);
}

struct SActionCase {
    const char* kind;
    Factory make;
    int code;
    int delay;
    const char* path;  // empty: refused with -12, nothing sent
};

std::shared_ptr<RecordingHttp> ServiceWithPartition() {
    auto http = std::make_shared<RecordingHttp>();
    http->Reply("TessaroService/Doors/", "<Door><FkPanelPartition>2</FkPanelPartition></Door>");
    http->SetDefault(kOk);
    return http;
}

TEST(Actions, EveryKindSendsThePathOfItsTable) {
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
        ScopedHost host;
        auto http = ServiceWithPartition();
        std::shared_ptr<CModule> module = c.make(http, std::make_shared<FakeSession>(), "12");
        http->ClearRequests();
        int result = module->PerformAction(c.code, c.delay, "KEY123");
        std::string what = std::string(c.kind) + " code " + std::to_string(c.code);
        if (*c.path) {
            EXPECT_EQ(0, result) << what;
            ASSERT_EQ(1u, http->Requests().size()) << what;
            EXPECT_EQ("PUT", http->Requests()[0].method) << what;
            EXPECT_EQ(c.path, http->Requests()[0].path) << what;
            EXPECT_EQ("", http->Requests()[0].body) << what;
        } else {
            EXPECT_EQ(-12, result) << what;
            EXPECT_TRUE(http->Requests().empty()) << what;
        }
        // A code inside the mask but without its own row is refused with a warning.
        bool combined = *c.path == 0 && (static_cast<unsigned>(c.code) & module->ActionBitmask());
        EXPECT_EQ(combined, !host->LogsAtLevel(50).empty()) << what;
    }
}

const Factory kAllKinds[] = {Door, Reader, Lock, Relay, Input};
const int kAllowedCode[] = {0x2, 0x80, 0x2, 0x20, 0x400};

TEST(Actions, RefusalsAndResults) {
    for (size_t k = 0; k < 5; ++k) {
        ScopedHost host;
        auto http = ServiceWithPartition();
        auto session = std::make_shared<FakeSession>();
        std::shared_ptr<CModule> module = kAllKinds[k](http, session, "12");
        int code = kAllowedCode[k];
        http->ClearRequests();

        EXPECT_EQ(-7, module->PerformAction(code, -1, nullptr)) << k;
        EXPECT_EQ(-12, module->PerformAction(0x8000, -1, nullptr)) << k << ": mask before key";

        http->Reply("TessaroService/", "<StandardFault><Message>VOREDERAVED_SECURITYRESTRICTED</Message>"
                                       "</StandardFault>");
        EXPECT_EQ(-10, module->PerformAction(code, -1, "KEY123")) << k;
        http->Reply("TessaroService/", "", 7);
        EXPECT_EQ(-13, module->PerformAction(code, -1, "KEY123")) << k;

        module->SetState(kStateError);
        EXPECT_EQ(-12, module->PerformAction(code, -1, "KEY123")) << k;
        module->SetState(0);

        // Without a client or a session the action is refused, never sent.
        size_t sent = http->Requests().size();
        module->SetConnection(http, nullptr);
        EXPECT_EQ(-12, module->PerformAction(code, -1, "KEY123")) << k;
        module->DropConnection();
        EXPECT_EQ(-12, module->PerformAction(code, -1, "KEY123")) << k;
        EXPECT_EQ(sent, http->Requests().size()) << k;
    }
}

TEST(Actions, ValuesInThePathAreEncoded) {
    ScopedHost host;
    auto http = std::make_shared<RecordingHttp>();
    http->SetDefault(kOk);
    auto session = std::make_shared<FakeSession>("admin", "secret", "k y&z");
    CDoor door(http, session, 7, 1, "Door", "12 A/B", nullptr);
    EXPECT_EQ("TessaroService/Doors/12%20A%2FB?sdKey=k%20y%26z", http->Requests().at(0).path);
    EXPECT_EQ(0, door.PerformAction(kActionUnlock, -5, "k y&z"));
    EXPECT_EQ("TessaroService/TemporarilyUnlockDoor?sdkey=k%20y%26z&id=12%20A%2FB&delay=-5",
              http->Requests().back().path);
    for (const std::string& line : host->Logs()) EXPECT_EQ(std::string::npos, line.find("k y&z")) << line;
}

}  // namespace
}  // namespace test
}  // namespace qv
