// Binding host operator ids to logins: the host-request table, shared logins, mismatches,
// user-name case and the device's own user.
#include "OperatorKit.h"

namespace qv {
namespace test {
namespace {

// One row of the host-request table. In the rows below, status 3 comes with a login and its key, 1
// with an id that is not logged in, -4 with a refused password and -13 with a request that has no
// id; the key is empty for all but 3.
struct SRequestCase {
    const char* name;
    std::vector<const char*> before;  // requests made first
    const char* request;
    int status;
    const char* key;
    size_t logins;     // factory calls in all
    size_t operators;  // operators left
};

TEST_F(OperatorTest, HostRequestTable) {
    // A refused login still counts as an operator until its id asks again: "unbound, refused
    // login" leaves 1, "failed login asked again" leaves 0. For "bound, other user" the factory is
    // called twice but one operator remains, since alice's login had no other id. "bound, other
    // password" also makes a second login, because a was the only id on the first.
    const SRequestCase cases[] = {
        {"bound, no credentials", {"ID=\"a\" Username=\"alice\" Password=\"wonder\""}, "ID=\"a\"", 3, "K-alice", 1, 1},
        {"bound, Logout", {"ID=\"a\" Username=\"alice\" Password=\"wonder\""}, "ID=\"a\" Logout=\"true\"", 1, "", 1, 0},
        {"bound, Logout false", {"ID=\"a\" Username=\"alice\" Password=\"wonder\""}, "ID=\"a\" Logout=\"false\"", 3,
         "K-alice", 1, 1},
        {"bound, same credentials", {"ID=\"a\" Username=\"alice\" Password=\"wonder\""},
         "ID=\"a\" Username=\"alice\" Password=\"wonder\"", 3, "K-alice", 1, 1},
        {"bound, other user", {"ID=\"a\" Username=\"alice\" Password=\"wonder\""},
         "ID=\"a\" Username=\"bob\" Password=\"builder\"", 3, "K-bob", 2, 1},
        {"bound, other password", {"ID=\"a\" Username=\"alice\" Password=\"wonder\""},
         "ID=\"a\" Username=\"alice\" Password=\"nope\"", -4, "", 2, 1},
        {"unbound, credentials", {}, "ID=\"a\" Username=\"alice\" Password=\"wonder\"", 3, "K-alice", 1, 1},
        {"unbound, refused login", {}, "ID=\"a\" Username=\"alice\" Password=\"nope\"", -4, "", 1, 1},
        {"unbound, no password", {}, "ID=\"a\" Username=\"alice\"", 1, "", 0, 0},
        {"unbound, password only", {}, "ID=\"a\" Password=\"wonder\"", 1, "", 0, 0},
        {"unbound, Logout", {}, "ID=\"a\" Logout=\"true\"", 1, "", 0, 0},
        {"nothing at all", {}, "Logout=\"true\"", -13, "", 0, 0},
        {"failed login asked again", {"ID=\"a\" Username=\"alice\" Password=\"nope\""}, "ID=\"a\"", 1, "", 1, 0},
    };
    for (const SRequestCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager keeps bindings of one row out of the next. The factory records into the
        // fixture's shared logins, which outlive the manager, so the calls must be cleared too or
        // the counts would add up over the rows.
        FreshManager();
        logins.calls.clear();
        for (const char* before : c.before) Handle(before);
        SHandled out = Handle(c.request);
        EXPECT_EQ(c.status, out.status);
        EXPECT_EQ(c.key, out.key);
        EXPECT_EQ(c.logins, logins.calls.size());
        EXPECT_EQ(c.operators, ops->OperatorCount());
    }
}

TEST_F(OperatorTest, OutIdIsTheRequestedIdAndEmptyWithoutOne) {
    // The id comes back even though the missing password prevents a login. HandleWith presets it
    // to "stale", so the empty string in the next check was written by the manager.
    EXPECT_EQ("op-9", Handle("ID=\"op-9\" Username=\"alice\"").id);
    EXPECT_EQ("", Handle("Username=\"alice\" Password=\"wonder\"").id);
}

TEST_F(OperatorTest, MissingElementSessionOrClientIsRefused) {
    std::string id = "x", key = "x";
    // Called directly because HandleWith always builds an element. A missing element gives -13, a
    // missing session or client -7, and the preset "x" shows that the key is cleared even on this
    // early refusal.
    EXPECT_EQ(-13, Run(ops->HandleOperator(nullptr, http, mainSession, components, id, key), *http));
    EXPECT_EQ("", key);
    EXPECT_EQ(-7, HandleWith("ID=\"a\" Username=\"alice\" Password=\"wonder\"", http, nullptr).status);
    EXPECT_EQ(-7, HandleWith("ID=\"a\" Username=\"alice\" Password=\"wonder\"", nullptr, mainSession).status);
    EXPECT_TRUE(logins.calls.empty());
}

TEST_F(OperatorTest, AbandonedHandlingLeavesNoOperatorBehind) {
    std::string id, key;
    {
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.Parse("<Operator ID=\"a\" Username=\"alice\" Password=\"wonder\"/>"));
        // The task gets an element of doc and references to id and key. It is declared after doc
        // and so destroyed before it, while id and key live outside the block because the task
        // writes to them and key is checked afterwards.
        Task<int> handling = ops->HandleOperator(doc.FirstChildElement(), http, mainSession, components, id, key);
        // Runs up to the first wait: the factory has been called and one permission list
        // requested, but the result is not there yet. Leaving the block then destroys the task
        // halfway.
        handling.Start();
        ASSERT_FALSE(handling.Done());  // waiting for a permission list
        ASSERT_EQ(1u, logins.calls.size());
    }
    // The device stopped the work: the login is released, the late reply finds nobody.
    EXPECT_TRUE(logins.calls[0].session.expired());
    // Cleared before the pending reply is delivered, so that any message caused by that reply
    // would show in the check below.
    host->Clear();
    EXPECT_TRUE(PumpUntilIdle(*http, *http));
    // Still only the request made before the task was destroyed; the remaining permission lists
    // are not asked for.
    EXPECT_EQ(1u, http->Requests().size());
    EXPECT_EQ(0u, ops->OperatorCount());
    EXPECT_EQ("", key);
    EXPECT_TRUE(host->Messages().empty());
    EXPECT_EQ(1, Handle("ID=\"a\"").status);
    EXPECT_EQ(3, Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"").status);
    EXPECT_EQ(2u, logins.calls.size());
}

TEST_F(OperatorTest, TwoIdsShareOneLoginUntilBothAreDetached) {
    EXPECT_EQ(3, Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"").status);
    SHandled second = Handle("ID=\"b\" Username=\"alice\" Password=\"wonder\"");
    EXPECT_EQ(3, second.status);
    EXPECT_EQ("K-alice", second.key);
    ASSERT_EQ(1u, logins.calls.size());
    EXPECT_EQ(1u, ops->OperatorCount());
    // A weak pointer, so that the test does not keep the session alive and expired() tells whether
    // the manager has let go of it.
    std::weak_ptr<FakeSession> session = logins.calls[0].session;

    // Detaching one of two ids must not end the shared login: b still gets its key, and only the
    // logout of b releases the session.
    EXPECT_EQ(1, Handle("ID=\"a\" Logout=\"1\"").status);
    EXPECT_FALSE(session.expired());
    EXPECT_EQ("K-alice", Handle("ID=\"b\"").key);
    EXPECT_EQ(1, Handle("ID=\"a\"").status);

    EXPECT_EQ(1, Handle("ID=\"b\" Logout=\"1\"").status);
    EXPECT_TRUE(session.expired());
    EXPECT_EQ(0u, ops->OperatorCount());
}

TEST_F(OperatorTest, OtherPasswordForAKnownLoginIsRefusedAndTheLoginKept) {
    Handle("ID=\"a\" Username=\"alice\" Password=\"wonder\"");
    // The password is compared with that of alice's existing login, so the factory is not called
    // again. Id a stays bound, and b is left without a login.
    SHandled out = Handle("ID=\"b\" Username=\"alice\" Password=\"guess\"");
    EXPECT_EQ(-4, out.status);
    EXPECT_EQ("", out.key);
    EXPECT_EQ(1u, logins.calls.size());
    EXPECT_FALSE(logins.calls[0].session.expired());
    EXPECT_EQ("K-alice", Handle("ID=\"a\"").key);
    EXPECT_EQ(1, Handle("ID=\"b\"").status);
}

// A password that does not match a login already made, or the device's own user, is refused
// without a login: the refusal is logged (never the password) and the id is reported with -4.
struct SRefusalCase {
    const char* name;
    std::vector<const char*> before;
    const char* request;
    const char* id;
    // In lower case, as the log line shows it: the first row sends "Alice" and expects "alice".
    const char* user;
};

TEST_F(OperatorTest, RefusedPasswordIsLoggedAndReportedWithTheRefusal) {
    // The second row differs from "bound, other password" in the request table: there a was the
    // only id on the login and a new login was tried, while here b still holds it, so the new
    // password is checked against it and refused.
    const SRefusalCase cases[] = {
        {"known login, another id", {"ID=\"a\" Username=\"alice\" Password=\"wonder\""},
         "ID=\"b\" Username=\"Alice\" Password=\"guess-pw\"", "b", "alice"},
        {"shared login, one id changes its password",
         {"ID=\"a\" Username=\"alice\" Password=\"wonder\"", "ID=\"b\" Username=\"alice\" Password=\"wonder\""},
         "ID=\"a\" Username=\"alice\" Password=\"guess-pw\"", "a", "alice"},
        {"device user", {}, "ID=\"a\" Username=\"admin\" Password=\"guess-pw\"", "a", "admin"},
        {"device user already logged in", {"ID=\"a\" Username=\"admin\" Password=\"secret\""},
         "ID=\"b\" Username=\"admin\" Password=\"guess-pw\"", "b", "admin"},
    };
    for (const SRefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshManager();
        logins.calls.clear();
        for (const char* before : c.before) ASSERT_EQ(3, Handle(before).status);
        host->Clear();
        // The count is 1 for the rows that first log alice in and 0 for the device user, who needs
        // no factory login, so the check compares with it and not with a fixed number.
        const size_t loginsBefore = logins.calls.size();
        SHandled out = Handle(c.request);
        EXPECT_EQ(-4, out.status);
        EXPECT_EQ("", out.key);
        EXPECT_EQ(loginsBefore, logins.calls.size());  // the service is not asked
        EXPECT_EQ((std::vector<std::string>{std::string("Operator ") + c.user +
                                            " refused: password does not match its login"}),
                  host->LogsAtLevel(50));
        EXPECT_EQ(StatusDoc(std::string("<Operator ID=\"") + c.id + "\" Connected=\"-4\"/>"), Reported(c.id));
        EXPECT_FALSE(host->AnyMessageContains("guess-pw"));
        // The refusal is not a login: the id's next request finds it not logged in.
        EXPECT_EQ(1, Handle(std::string("ID=\"") + c.id + "\"").status);
        EXPECT_EQ(StatusDoc(std::string("<Operator ID=\"") + c.id + "\" Connected=\"1\"/>"), Reported(c.id));
    }
}

TEST_F(OperatorTest, UsernameIsLowerCasedBeforeLoginAndLookup) {
    EXPECT_EQ(3, Handle("ID=\"a\" Username=\"ALice\" Password=\"wonder\"").status);
    EXPECT_EQ(3, Handle("ID=\"b\" Username=\"alice\" Password=\"wonder\"").status);
    // Id a is already bound, and the third spelling must find the same login, not count as a
    // change of user.
    EXPECT_EQ(3, Handle("ID=\"a\" Username=\"ALICE\" Password=\"wonder\"").status);
    ASSERT_EQ(1u, logins.calls.size());
    EXPECT_EQ("alice", logins.calls[0].username);
}

TEST_F(OperatorTest, DeviceUserUsesTheDeviceSessionWithEveryComponent) {
    SHandled out = Handle("ID=\"a\" Username=\"admin\" Password=\"secret\"");
    EXPECT_EQ(3, out.status);
    EXPECT_EQ("MAINKEY", out.key);
    // The device user is answered from the session passed in: no login is made and no permission
    // list requested, and the document permits all six of the fixture's components.
    EXPECT_TRUE(logins.calls.empty());
    EXPECT_TRUE(http->Requests().empty());
    EXPECT_EQ(StatusDoc("<Operator ID=\"a\" Connected=\"3\"><Input ID=\"10\"/><Input ID=\"11\"/><Input ID=\"12\"/>"
                        "<Input ID=\"20\"/><Input ID=\"30\"/><Input ID=\"40\"/></Operator>"),
              Reported("a"));
    // Releasing the device user leaves the device's own session logged in.
    Handle("ID=\"a\" Logout=\"1\"");
    EXPECT_EQ(0, mainSession->logouts);
    EXPECT_EQ("MAINKEY", mainSession->GetSessionKey());
}

TEST_F(OperatorTest, DeviceUserWithWrongPasswordGetsNoKey) {
    // The device session is logged in throughout, so its key is at hand. The password has to match
    // before that key is given out, and a mismatch must leave the id with nothing to reuse.
    SHandled out = Handle("ID=\"a\" Username=\"admin\" Password=\"guess\"");
    EXPECT_EQ(-4, out.status);
    EXPECT_EQ("", out.key);
    EXPECT_EQ(StatusDoc("<Operator ID=\"a\" Connected=\"-4\"/>"), Reported("a"));
    // Asking again without credentials never hands out the device's key.
    out = Handle("ID=\"a\"");
    EXPECT_EQ(1, out.status);
    EXPECT_EQ("", out.key);
    // Another id with the right password is not held back by the failed one.
    out = Handle("ID=\"b\" Username=\"admin\" Password=\"secret\"");
    EXPECT_EQ(3, out.status);
    EXPECT_EQ("MAINKEY", out.key);
}

}  // namespace
}  // namespace test
}  // namespace qv
