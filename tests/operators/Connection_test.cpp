// The manager follows the device's current client and session: logins made over an old
// client or an old device session are not used, and a refused login hands out no key.
#include "OperatorKit.h"

namespace qv {
namespace test {
namespace {

TEST_F(OperatorTest, NewLoginsGoOverTheClientOfTheRequest) {
    Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"");
    auto moved = std::make_shared<RecordingHttp>();
    HandleWith("ID=\"b\" Username=\"bob\" Password=\"builder\"", moved, mainSession);
    // Both users are new to the manager, so each request makes one factory call, and the recorded
    // client shows which connection it was given.
    ASSERT_EQ(2u, logins.calls.size());
    EXPECT_EQ(http, logins.calls[0].client);
    EXPECT_EQ(moved, logins.calls[1].client);
    // Bob's permission lists went to the new server only.
    EXPECT_EQ(3u, moved->Requests().size());
    EXPECT_EQ(3u, http->Requests().size());
}

TEST_F(OperatorTest, LoginOfTheOldServerIsDroppedWhenTheClientChanges) {
    Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"");
    auto moved = std::make_shared<RecordingHttp>();
    host->Clear();
    // Only the id is sent, so this request cannot log in again: status 1 and an empty key show
    // that the login was dropped because the client differs from the one before.
    SHandled out = HandleWith("ID=\"a\"", moved, mainSession);
    EXPECT_EQ(1, out.status);
    EXPECT_EQ("", out.key);
    EXPECT_TRUE(logins.calls[0].session.expired());
    EXPECT_EQ((std::vector<std::string>{StatusDoc("<Operator ID=\"a\" Connected=\"1\"/>")}), StatusDocuments());
    out = HandleWith("ID=\"a\" Username=\"alice\" Password=\"wonder\"", moved, mainSession);
    EXPECT_EQ(3, out.status);
    ASSERT_EQ(2u, logins.calls.size());
    EXPECT_EQ(moved, logins.calls[1].client);
}

TEST_F(OperatorTest, DeviceUserFollowsTheDeviceSession) {
    ASSERT_EQ("MAINKEY", Handle("ID=\"a\" Username=\"admin\" Password=\"secret\"").key);
    // Name and password equal those of the main session, so the key alone tells which session
    // answered.
    auto renewed = std::make_shared<FakeSession>("admin", "secret", "NEWKEY", 0);
    // The id was bound to the session now replaced. It gets neither MAINKEY nor NEWKEY until it
    // sends its credentials again.
    SHandled out = HandleWith("ID=\"a\"", http, renewed);
    EXPECT_EQ(1, out.status);
    EXPECT_EQ("", out.key);
    out = HandleWith("ID=\"a\" Username=\"admin\" Password=\"secret\"", http, renewed);
    EXPECT_EQ(3, out.status);
    EXPECT_EQ("NEWKEY", out.key);
    // Operators with a session of their own keep it while the client stays the same.
    Handle("ID=\"b\" Username=\"alice\" Password=\"wonder\"");
    EXPECT_EQ("K-alice", HandleWith("ID=\"b\"", http, mainSession).key);
}

TEST_F(OperatorTest, ResetDropsTheClientAndTheDeviceSession) {
    Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"");
    ops->ResetOperators();
    auto moved = std::make_shared<RecordingHttp>();
    auto renewed = std::make_shared<FakeSession>("admin", "secret", "NEWKEY", 0);
    EXPECT_EQ("NEWKEY", HandleWith("ID=\"d\" Username=\"admin\" Password=\"secret\"", moved, renewed).key);
    EXPECT_EQ(3, HandleWith("ID=\"a\" Username=\"alice\" Password=\"wonder\"", moved, renewed).status);
    // Alice's two logins are the two calls. The admin request between them is answered by the
    // device session and makes none.
    ASSERT_EQ(2u, logins.calls.size());
    EXPECT_EQ(moved, logins.calls[1].client);
}

TEST_F(OperatorTest, ResetReleasesTheOldClientAndSession) {
    auto client = std::make_shared<RecordingHttp>();
    auto session = std::make_shared<FakeSession>("admin", "secret", "OLDKEY", 0);
    HandleWith("ID=\"a\" Username=\"alice\" Password=\"wonder\"", client, session);
    std::weak_ptr<RecordingHttp> oldClient = client;
    std::weak_ptr<FakeSession> oldSession = session;
    client.reset();
    session.reset();
    // Each recorded call holds a shared_ptr to its client. Without this clear and the two resets
    // above, the test itself would keep the objects alive and the weak pointers could not expire.
    logins.calls.clear();
    ops->ResetOperators();
    EXPECT_TRUE(oldClient.expired());
    EXPECT_TRUE(oldSession.expired());
}

TEST_F(OperatorTest, RefusedLoginHandsOutNoKey) {
    // The session made for bob fails with -4 yet carries a key, so the manager must go by the
    // login's status and not by the presence of a key.
    logins.RefuseWithKey("bob", "HALF-KEY");
    SHandled out = Handle("ID=\"b\" Username=\"bob\" Password=\"wrong\"");
    EXPECT_EQ(-4, out.status);
    EXPECT_EQ("", out.key);
    EXPECT_TRUE(http->Requests().empty());
    EXPECT_TRUE(host->AnyLogContains("Failed to login as operator bob : Invalid username and/or password"));
}

TEST_F(OperatorTest, RefusedLoginDoesNotStandAgainstTheRightPassword) {
    // This refusal must not count as a known login of bob with another password, or the right
    // password sent next would be refused as a mismatch. Afterwards only the good login is left,
    // and id a finds status 1.
    EXPECT_EQ(-4, Handle("ID=\"a\" Username=\"bob\" Password=\"wrong\"").status);
    SHandled out = Handle("ID=\"b\" Username=\"bob\" Password=\"builder\"");
    EXPECT_EQ(3, out.status);
    EXPECT_EQ("K-bob", out.key);
    EXPECT_EQ(1u, ops->OperatorCount());
    EXPECT_EQ(1, Handle("ID=\"a\"").status);
}

}  // namespace
}  // namespace test
}  // namespace qv
