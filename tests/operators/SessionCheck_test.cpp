// Re-checking an operator's login when the service reports something about that operator,
// and never reusing a login that was dropped.
#include "OperatorKit.h"

namespace qv {
namespace test {
namespace {

class SessionCheckTest : public OperatorTest {
protected:
    // The service id has a slash, so the check must ask for OP%2F3 to keep it a single path
    // segment.
    SessionCheckTest() { logins.Know("carol", "pw", "K+/=1", "OP/3"); }
    // Leaves ids "c" and "d" on one shared login, with requests and logs emptied so that what
    // follows belongs to the check. A failed ASSERT here leaves this helper, not the calling test.
    void LoginCarolTwice() {
        ASSERT_EQ(3, Handle("ID=\"c\" Username=\"carol\" Password=\"pw\"").status);
        ASSERT_EQ(3, Handle("ID=\"d\" Username=\"carol\" Password=\"pw\"").status);
        http->ClearRequests();
        host->Clear();
    }
};

struct SInfoCase {
    const char* name;
    const char* body;
    int result;
    bool kept;
};

TEST_F(SessionCheckTest, KeepsOnAnyFaultButAnInvalidSession) {
    // A login survives only a StandardFault whose message is neither NOT_LOGIN nor
    // UNKNOWN_WEB_SDK_ID. Anything else drops it: an ordinary answer, a failed transfer, or a
    // fault whose element name differs in case.
    const SInfoCase cases[] = {
        {"time-out fault", "<StandardFault><Message>VOREDERAVED_COMMANDTIMEOUT</Message></StandardFault>", 0, true},
        {"permission fault", "<StandardFault><Message>VOREDERAVED_SECURITYRESTRICTED</Message></StandardFault>", 0,
         true},
        {"invalid session", "<StandardFault><Message>VOREDERAVED_NOT_LOGIN</Message></StandardFault>", 0, false},
        {"unknown session", "<StandardFault><Message>VOREDERAVED_UNKNOWN_WEB_SDK_ID</Message></StandardFault>", 0,
         false},
        {"ordinary answer", "<OperatorInfo><Name>carol</Name></OperatorInfo>", 0, false},
        {"transfer failure", "", 7, false},
        {"lower-case fault name", "<standardfault><Message>VOREDERAVED_COMMANDTIMEOUT</Message></standardfault>", 0,
         false},
    };
    for (const SInfoCase& c : cases) {
        SCOPED_TRACE(c.name);
        FreshManager();
        // Makes calls[0] below this case's login rather than the first case's.
        logins.calls.clear();
        LoginCarolTwice();
        http->Reply("TessaroService/OperatorInfos/", c.body, c.result);
        Check("OP/3");
        EXPECT_EQ((std::vector<std::string>{"TessaroService/OperatorInfos/OP%2F3?sdkey=K%2B%2F%3D1"}), http->Paths());
        // One login, though two ids use it: the count is of logins, not of ids.
        EXPECT_EQ(c.kept ? 1u : 0u, ops->OperatorCount());
        // An expired session shows that the manager has let go of its last reference, not just
        // hidden the entry.
        EXPECT_EQ(!c.kept, logins.calls[0].session.expired());
        std::vector<std::string> expected;
        if (!c.kept)
            expected = {StatusDoc("<Operator ID=\"c\" Connected=\"1\"/>"), StatusDoc("<Operator ID=\"d\" Connected=\"1\"/>")};
        EXPECT_EQ(expected, StatusDocuments());
        // A dropped login is never handed out again.
        SHandled again = Handle("ID=\"c\"");
        // The request carries no user name or password, so status 3 and a key can come only from a
        // login still held.
        EXPECT_EQ(c.kept ? 3 : 1, again.status);
        EXPECT_EQ(c.kept ? "K+/=1" : "", again.key);
    }
}

TEST_F(SessionCheckTest, UnknownOrEmptyServiceIdAsksNothing) {
    LoginCarolTwice();
    // A refused login has no service id; an empty id must not pick it.
    Handle("ID=\"x\" Username=\"bob\" Password=\"wrong\"");
    http->ClearRequests();
    Check("OP-nobody");
    Check("");
    EXPECT_TRUE(http->Requests().empty());
    // Carol's login and bob's refused one, which stays listed.
    EXPECT_EQ(2u, ops->OperatorCount());
}

TEST_F(SessionCheckTest, AbandonedCheckLeavesTheLoginAsItWas) {
    LoginCarolTwice();
    http->Reply("TessaroService/OperatorInfos/", Fault("VOREDERAVED_NOT_LOGIN"));
    {
        // The task goes out of scope while its request is waiting, which abandons the check
        // halfway.
        Task<void> check = ops->CheckOperatorSession("OP/3");
        check.Start();
        ASSERT_FALSE(check.Done());
    }
    // Delivers the reply after its task is gone; it must find nothing to resume and change
    // nothing.
    EXPECT_TRUE(PumpUntilIdle(*http, *http));
    EXPECT_EQ(1u, ops->OperatorCount());
    EXPECT_TRUE(StatusDocuments().empty());
    EXPECT_EQ("K+/=1", Handle("ID=\"c\"").key);
    // Run to its end, the same reply drops the login.
    Check("OP/3");
    EXPECT_EQ(0u, ops->OperatorCount());
}

TEST_F(SessionCheckTest, DroppedLoginIsReplacedByAFreshOne) {
    LoginCarolTwice();
    http->Reply("TessaroService/OperatorInfos/", Fault("VOREDERAVED_NOT_LOGIN"));
    Check("OP/3");
    SHandled out = Handle("ID=\"c\" Username=\"carol\" Password=\"pw\"");
    EXPECT_EQ(3, out.status);
    // Two calls for three logins: "d" shared the first session, and the login after the drop had
    // to open a second one.
    ASSERT_EQ(2u, logins.calls.size());
    EXPECT_FALSE(logins.calls[1].session.expired());
}

}  // namespace
}  // namespace test
}  // namespace qv
