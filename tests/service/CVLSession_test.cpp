// Session login and logout against a scripted transport: request shape, every outcome of
// the login answer, the login as a task that resumes from the pump, the logout that does
// not wait, the trace switch, logout on destruction, and what the log never shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "service/CVLSession.h"
#include "service/ReplyLimits.h"
#include "support/CapturingHost.h"
#include "support/RecordingHttp.h"
#include "support/TaskRun.h"

namespace qv {
namespace {

// Checks CVLSession with a RecordingHttp that keeps the requests it is given and answers them by
// path prefix, so no network is involved. Login sends its request and suspends; the reply comes in
// when the transport is pumped, and only then are key, status and log line set. Logout sends and
// returns at once, and its log line follows with the answer. A session destroyed while it holds a
// key also sends a logout, so the lifetime of a session affects the recorded requests. Tests that
// count log lines clear the captured host first.
const char* const kLogin = "TessaroService/Login?";
const char* const kLogout = "TessaroService/Logout?";

// The result is still percent-encoded as sent. A missing parameter and an empty one both give "",
// so tests for a secret check that the value is not empty.
std::string QueryValue(const std::string& path, const std::string& name) {
    // The separator is part of the search, so that a name cannot match the end of a longer one.
    // The second attempt with "?" finds the first parameter of the query.
    size_t at = path.find("&" + name + "=");
    if (at == std::string::npos) at = path.find("?" + name + "=");
    if (at == std::string::npos) return "";
    // Skips the separator, the name and the equals sign: for "encrypted" that is 9 + 2 = 11
    // characters.
    at += name.size() + 2;
    // For the last parameter find returns npos; npos - at is still larger than what is left, and
    // substr cuts it to the end of the path.
    return path.substr(at, path.find('&', at) - at);
}

// The search moves on by one character after each hit, so overlapping hits count: "aa" occurs
// twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

class SessionTest : public ::testing::Test {
protected:
    // A session that has run its login to the end.
    std::unique_ptr<CVLSession> Make(const std::string& user = "admin", bool sourceId = true,
                                     const SLoginCrypto& crypto = SLoginCrypto()) {
        // The password is the same for each session made here; tests look for its "s3cret" part in
        // paths and log lines to show that it never appears in the clear.
        std::unique_ptr<CVLSession> session(new CVLSession(http, user, "s3cret/pw", sourceId, crypto));
        // Pumps the transport until the task ends. An empty optional means that it never did, so
        // the status is compared only when there is one.
        std::optional<int> status = test::RunTask(session->Login(), *http);
        EXPECT_TRUE(status.has_value()) << "the login never ended";
        if (status) {
            EXPECT_EQ(*status, session->GetStatus());
        }
        // The caller decides how long the session lives. Letting a logged-in one go sends a logout
        // and adds to the recorded requests.
        return session;
    }
    // Matches the prefix at the start of the path only and keeps the order of sending, so index 0
    // is the earliest request.
    std::vector<std::string> Sent(const char* prefix) const {
        std::vector<std::string> out;
        for (const std::string& path : http->Paths())
            if (path.compare(0, strlen(prefix), prefix) == 0) out.push_back(path);
        return out;
    }
    test::ScopedHost host;
    std::shared_ptr<test::RecordingHttp> http = std::make_shared<test::RecordingHttp>();
};

TEST_F(SessionTest, LogsInWithEncryptedCredentialsAndStoresTheKey) {
    // The root element carries a default namespace; the key and the operator id must be found in
    // spite of it.
    http->Reply(kLogin, "<LoginResult xmlns=\"urn:x\"><SessionKey>KEY-1</SessionKey><OperatorID>42</OperatorID></LoginResult>");
    auto session = Make();
    EXPECT_EQ(0, session->GetStatus());
    EXPECT_EQ("No Error", session->GetStatusText());
    EXPECT_EQ("KEY-1", session->GetSessionKey());
    EXPECT_EQ("42", session->GetOperatorId());

    ASSERT_EQ(1u, Sent(kLogin).size());
    const std::string path = Sent(kLogin)[0];
    EXPECT_EQ(0u, path.find("TessaroService/Login?username="));
    EXPECT_EQ(kLoginReplyBytes, http->Requests()[0].maxReplyBytes);
    EXPECT_EQ("1", QueryValue(path, "encrypted"));
    EXPECT_EQ("hkbgkjdcpe", QueryValue(path, "SourceId"));
    EXPECT_EQ(1u, Count(path, "&ConnectedProgram="));
    // Each escaped character takes three places in place of one, so two are subtracted per percent
    // sign: a value of 28 characters with two escapes counts as 28 - 2 * 2 = 24.
    EXPECT_EQ(24u, QueryValue(path, "username").size() - 2 * Count(QueryValue(path, "username"), "%"));
    EXPECT_EQ(std::string::npos, path.find("admin"));
    EXPECT_EQ(std::string::npos, path.find("s3cret"));
    // These characters must arrive escaped: a raw plus sign in a query is commonly read as a
    // space, which would corrupt the encrypted value.
    for (const char* name : {"username", "password", "ConnectedProgram"})
        EXPECT_EQ(std::string::npos, QueryValue(path, name).find_first_of("+/= ")) << name;
    EXPECT_TRUE(host->AnyLogContains("Operator 'admin' Login successful"));
}

TEST_F(SessionTest, SendsAFreshConnectedProgramEachLoginAndNoSourceIdForOperators) {
    http->Reply(kLogin, "<r><SessionKey>K</SessionKey></r>");
    auto first = Make("op", false);
    auto second = Make("op", false);
    ASSERT_EQ(2u, Sent(kLogin).size());
    // An operator's session leaves the parameter out, and QueryValue returns "" for that.
    EXPECT_EQ("", QueryValue(Sent(kLogin)[0], "SourceId"));
    // The user name encrypts to the same text in both logins, while ConnectedProgram differs, so
    // the fresh value does not enter into the encrypted name.
    EXPECT_EQ(QueryValue(Sent(kLogin)[0], "username"), QueryValue(Sent(kLogin)[1], "username"));
    EXPECT_NE(QueryValue(Sent(kLogin)[0], "ConnectedProgram"), QueryValue(Sent(kLogin)[1], "ConnectedProgram"));
    // The operator id is optional in the answer: without the element it stays empty.
    EXPECT_EQ("", first->GetOperatorId());
}

// Shows how causes map to a status: -3 when the service could not be reached or has no server, -4
// for wrong credentials, -13 for an answer that cannot be parsed, and -1 for other faults or an
// answer without a usable key.
TEST_F(SessionTest, MapsEveryRefusalToItsStatus) {
    // Code 7 is libcurl's CURLE_COULDNT_CONNECT; taking the text from the same function keeps the
    // expected log line in step with it.
    const std::string connectText = TransferErrorText(7);
    const std::string notStartedText = TransferErrorText(kTransferNotStarted);
    struct SCase {
        const char* name;
        std::string answer;
        int transfer;  // -1: the request cannot be started
        int status;
        std::string text;
        std::string log;
        // The HTTP status is judged before the body. The 502 case has a transfer result of 0 and a
        // body that would parse as XML, yet it ends with -3 and "HTTP status 502" and not with a
        // format error.
        int httpStatus = 200;
        std::string detail = "";  // the transport's detail of a failed transfer
    } cases[] = {
        {"transfer failed", "", 7, -3, connectText, "Operator 'admin' login request failed - " + connectText},
        // The transport's detail, when it has one, names the failure.
        {"transfer failed with detail", "", 7, -3, "Failed to connect to 10.1.2.3 port 80",
         "Operator 'admin' login request failed - Failed to connect to 10.1.2.3 port 80", 0,
         "Failed to connect to 10.1.2.3 port 80"},
        {"gateway without its server", "<html>Bad Gateway</html>", 0, -3, "HTTP status 502",
         "Operator 'admin' login request failed - HTTP status 502", 502},
        {"gateway timed out", "", 0, -3, "HTTP status 504", "Operator 'admin' login request failed - HTTP status 504",
         504},
        {"not started", "", -1, -3, notStartedText, "Operator 'admin' login request failed - " + notStartedText},
        {"not xml", "<html><body>oops", 0, -13, "Invalid data format",
         "Operator 'admin' login response contains invalid format"},
        {"empty answer", "", 0, -13, "Invalid data format", "Operator 'admin' login response contains invalid format"},
        {"invalid password", "<StandardFault><Message>VOREDERAVED_INVALID_PASSWORD</Message></StandardFault>", 0, -4,
         "VOREDERAVED_INVALID_PASSWORD", "Operator 'admin' Login failed - VOREDERAVED_INVALID_PASSWORD"},
        {"invalid login name", "<StandardFault><Message>Bad: VOREDERAVED_INVALID_LOGINNAME</Message></StandardFault>", 0,
         -4, "Bad: VOREDERAVED_INVALID_LOGINNAME", "Operator 'admin' Login failed - Bad: VOREDERAVED_INVALID_LOGINNAME"},
        {"no server", "<StandardFault><Message>VOREDERAVED_NO_SERVER_CONNECTION</Message></StandardFault>", 0, -3,
         "VOREDERAVED_NO_SERVER_CONNECTION", "Operator 'admin' Login failed - VOREDERAVED_NO_SERVER_CONNECTION"},
        // A fault of the command replies that is no login fault leaves the status as it is.
        {"command fault", "<StandardFault><Message>VOREDERAVED_NOT_LOGIN</Message></StandardFault>", 0, -1,
         "VOREDERAVED_NOT_LOGIN", "Operator 'admin' Login failed - VOREDERAVED_NOT_LOGIN"},
        {"other fault", "<StandardFault><Message>Licence expired</Message></StandardFault>", 0, -1, "Licence expired",
         "Operator 'admin' Login failed - Licence expired"},
        {"neither key nor fault", "<LoginResult><Other>1</Other></LoginResult>", 0, -1, "unknown status code",
         "Operator 'admin' Login failed - unknown status code"},
        {"empty key", "<LoginResult><SessionKey></SessionKey></LoginResult>", 0, -1, "unknown status code",
         "Operator 'admin' Login failed - unknown status code"},
        {"key in other case", "<LoginResult><sessionkey>K</sessionkey></LoginResult>", 0, -1, "unknown status code",
         "Operator 'admin' Login failed - unknown status code"},
    };
    for (const auto& c : cases) {
        // Leaves only the lines of this case, so that exactly one warning can be demanded below.
        host->Clear();
        if (c.transfer < 0) {
            http->FailNextSend();
        } else {
            // The answer is scripted for one request, so it cannot leak into the next case.
            http->ReplyOnce(kLogin, test::ScriptedReply(c.answer, c.transfer, c.httpStatus, c.detail));
        }
        auto session = Make();
        EXPECT_EQ(c.status, session->GetStatus()) << c.name;
        EXPECT_EQ(c.text, session->GetStatusText()) << c.name;
        EXPECT_EQ("", session->GetSessionKey()) << c.name;
        std::vector<std::string> warnings = host->LogsAtLevel(50);
        // Asserted because warnings[0] is read next; it also shows that one refusal is not
        // reported twice.
        ASSERT_EQ(1u, warnings.size()) << c.name;
        EXPECT_EQ(c.log, warnings[0]) << c.name;
    }
    EXPECT_TRUE(Sent(kLogout).empty());  // refused sessions never log out
}

TEST_F(SessionTest, LoginWaitsForItsReplyAndResumesFromThePump) {
    http->Reply(kLogin, "<r><SessionKey>K-9</SessionKey></r>");
    // Built directly and not with Make, which would pump the login to its end and hide the state
    // in between.
    CVLSession session(http, "admin", "pw", true);
    EXPECT_TRUE(http->Requests().empty());  // making the session sends nothing
    EXPECT_EQ(-1, session.GetStatus());
    EXPECT_EQ("Not Connected", session.GetStatusText());
    Task<int> login = session.Login();
    // Runs the login up to its wait for the reply: the request is recorded, but the task is not
    // done and the key is still empty.
    login.Start();
    ASSERT_EQ(1u, Sent(kLogin).size());
    EXPECT_FALSE(login.Done());
    EXPECT_EQ("", session.GetSessionKey());
    // A single Poll delivers the reply and resumes the task from inside it, so the result is there
    // when Poll returns.
    http->Poll();
    ASSERT_TRUE(login.Done());
    EXPECT_EQ(0, login.Result());
    EXPECT_EQ("K-9", session.GetSessionKey());
}

// A login given up before its answer (its device or operator stopped) changes nothing of
// the session; a session the service grants all the same is ended at once.
struct SAbandonedCase {
    // Becomes part of the test's name, for which gtest allows letters, digits and underscores
    // only; hence "notXml" without a space.
    const char* name;
    std::string answer;
    int transfer;
    // How many logout requests must follow: 1 when the late answer grants a session, 0 when there
    // is none to end.
    size_t logouts;
};

class AbandonedLoginTest : public SessionTest, public ::testing::WithParamInterface<SAbandonedCase> {};

TEST_P(AbandonedLoginTest, GrantedSessionIsEndedAtOnce) {
    http->Reply(kLogin, GetParam().answer, GetParam().transfer);
    http->Reply(kLogout, "<ServiceCommandResult>ok</ServiceCommandResult>");
    auto session = std::make_unique<CVLSession>(http, "admin", "pw", true);
    {
        // Leaving the block destroys the task while its request is still in flight, which is how a
        // login is given up.
        Task<int> login = session->Login();
        login.Start();
        ASSERT_EQ(1u, http->InFlight());
    }
    session.reset();  // the owner is gone too, as when a device stops
    host->Clear();
    http->CancelForStop();  // a stop leaves the login running
    // Pumps twice over, in effect: the late login answer starts a logout, and the answer to that
    // one must come in too before the transport is idle.
    EXPECT_TRUE(test::PumpUntilIdle(*http, *http));
    ASSERT_EQ(GetParam().logouts, Sent(kLogout).size());
    if (GetParam().logouts) {
        EXPECT_EQ("TessaroService/Logout?sdkey=LATE", Sent(kLogout)[0]);
        EXPECT_TRUE(host->AnyLogContains("Operator 'admin' logged out successfully"));
    }
    // The late key is sent in the logout request, but it must not show up in a log line.
    EXPECT_FALSE(host->AnyLogContains("LATE"));
}

// The four answers cover a grant, a fault, a transfer that failed with code 28 (libcurl's
// time-out) and XML that breaks off after the opening tag. Only the first contains a complete key.
INSTANTIATE_TEST_SUITE_P(
    Answers, AbandonedLoginTest,
    ::testing::Values(SAbandonedCase{"granted", "<r><SessionKey>LATE</SessionKey></r>", 0, 1},
                      SAbandonedCase{"refused", "<StandardFault><Message>VOREDERAVED_INVALID_LOGIN</Message>"
                                                "</StandardFault>", 0, 0},
                      SAbandonedCase{"failed", "", 28, 0}, SAbandonedCase{"notXml", "<r><SessionKey>", 0, 0}),
    [](const ::testing::TestParamInfo<SAbandonedCase>& info) { return std::string(info.param.name); });

// The session of an abandoned login goes to its owner's logouts as any session given up
// does, so that a logout that fails is sent again.
TEST_F(SessionTest, AbandonedLoginsSessionGoesToTheLogoutSender) {
    http->Reply(kLogin, "<r><SessionKey>LATE</SessionKey></r>");
    std::vector<std::string> handed;
    auto session = std::make_unique<CVLSession>(http, "admin", "pw", true);
    // With a sender set, the session hands over user name and key and sends no logout of its own.
    // Both are passed as arguments because the session may be gone by then.
    session->SetLogoutSender([&handed](const std::string& username, const std::string& key,
                                       const std::shared_ptr<IHttp>&) {
        handed.push_back(username + " " + key);
        return true;
    });
    {
        Task<int> login = session->Login();
        login.Start();
    }
    // The session is destroyed before the answer arrives, so the sender has to remain usable
    // without it.
    session.reset();
    http->CancelForStop();
    EXPECT_TRUE(test::PumpUntilIdle(*http, *http));
    EXPECT_EQ((std::vector<std::string>{"admin LATE"}), handed);
    EXPECT_TRUE(Sent(kLogout).empty()) << "the sender sends it";
}

// Here the session outlives its login. The service grants LATE all the same, but the session must
// not take the key over: it stays at -1 with an empty key, as if no login had run.
TEST_F(SessionTest, AbandonedLoginLeavesALiveSessionUntouched) {
    http->Reply(kLogin, "<r><SessionKey>LATE</SessionKey></r>");
    CVLSession session(http, "admin", "pw", true);
    {
        Task<int> login = session.Login();
        login.Start();
    }
    EXPECT_TRUE(test::PumpUntilIdle(*http, *http));
    EXPECT_EQ("", session.GetSessionKey());
    EXPECT_EQ(-1, session.GetStatus());
}

// The logout is sent and the key forgotten at once; its line says what the service answered
// once the answer is in.
struct SLogoutCase {
    const char* name;
    std::string answer;
    int transfer;
    const char* line;
    // The level on which the line is expected: 25 for a successful logout, 50 for a failed one.
    int level;
    int httpStatus = 200;
};

class LogoutTest : public SessionTest, public ::testing::WithParamInterface<SLogoutCase> {};

TEST_P(LogoutTest, LineFollowsTheAnswer) {
    // The key holds the characters that need escaping in a query: "AB+c/d==" has to be sent as
    // "AB%2Bc%2Fd%3D%3D".
    http->Reply(kLogin, "<r><SessionKey>AB+c/d==</SessionKey></r>");
    http->Reply(kLogout, test::ScriptedReply(GetParam().answer, GetParam().transfer, GetParam().httpStatus));
    auto session = Make();
    host->Clear();
    session->Logout();
    ASSERT_EQ(1u, Sent(kLogout).size());
    EXPECT_EQ("TessaroService/Logout?sdkey=AB%2Bc%2Fd%3D%3D", Sent(kLogout)[0]);
    EXPECT_EQ(kLoginReplyBytes, http->Requests().back().maxReplyBytes);
    // The key is dropped without waiting for the answer, so a failed logout does not bring it
    // back. The status stays at 0, since it tells how the login ended.
    EXPECT_EQ("", session->GetSessionKey());
    EXPECT_EQ(0, session->GetStatus());
    EXPECT_TRUE(host->Logs().empty()) << "nothing is said before the answer";
    EXPECT_TRUE(test::PumpUntilIdle(*http, *http));
    EXPECT_EQ((std::vector<std::string>{GetParam().line}), host->LogsAtLevel(GetParam().level));
    // Counts the lines of all levels, so a second line on another level would be noticed as well.
    EXPECT_EQ(1u, host->Logs().size());
}

// The fault for an unknown session is turned into "Invalid operator session", not logged as
// received. In the busy gateway case the body is no XML, but the line names status 503 and does
// not complain about the format.
INSTANTIATE_TEST_SUITE_P(
    Answers, LogoutTest,
    ::testing::Values(
        SLogoutCase{"ok", "<ServiceCommandResult>ok</ServiceCommandResult>", 0,
                    "Operator 'admin' logged out successfully", 25},
        SLogoutCase{"unknownSession", "<StandardFault><Message>VOREDERAVED_NOT_LOGIN</Message></StandardFault>", 0,
                    "Operator 'admin' logout failed - Invalid operator session", 50},
        SLogoutCase{"transferFailed", "", 7, "Operator 'admin' logout failed - Couldn't connect to server", 50},
        SLogoutCase{"gatewayBusy", "Service Unavailable", 0, "Operator 'admin' logout failed - HTTP status 503", 50, 503}),
    [](const ::testing::TestParamInfo<SLogoutCase>& info) { return std::string(info.param.name); });

TEST_F(SessionTest, DestroyingALoggedInSessionLogsOutOnce) {
    http->Reply(kLogin, "<r><SessionKey>AB+c/d==</SessionKey></r>");
    http->Reply(kLogout, "<ServiceCommandResult>ok</ServiceCommandResult>");
    auto session = Make();
    session->Logout();
    EXPECT_EQ("", session->GetSessionKey());
    EXPECT_EQ(0, session->GetStatus());
    // The explicit logout has already emptied the key, so the destructor finds nothing to end and
    // the count stays at 1.
    session.reset();
    ASSERT_EQ(1u, Sent(kLogout).size());
    // Destroyed without an explicit logout, the session logs out by itself.
    session = Make();
    session.reset();
    // The count covers the whole test: one logout from the first session and one from the second.
    EXPECT_EQ(2u, Sent(kLogout).size());
}

// The user name alone does not switch the trace. The operator's session leaves the level at 101;
// the one made with sourceId true lowers it to 25, and its destruction restores 101.
TEST_F(SessionTest, TraceUserSwitchesTraceOnlyOnTheDeviceSession) {
    http->Reply(kLogin, "<r><SessionKey>TRACEKEY</SessionKey></r>");
    auto operatorSession = Make("VezaZuzu", false);
    EXPECT_EQ(101, host->GetTraceLevel());
    operatorSession.reset();
    EXPECT_EQ(101, host->GetTraceLevel());
    EXPECT_FALSE(host->AnyLogContains("debug trace"));

    auto device = Make("VEZAZUZU", true);
    EXPECT_EQ(25, host->GetTraceLevel());
    const std::vector<std::string> trace = host->LogsAtLevel(25);
    EXPECT_EQ(1, std::count(trace.begin(), trace.end(), std::string("enabling debug trace")));
    bool traced = false;
    for (const std::string& line : host->LogsAtLevel(25)) {
        // The compared prefix is exactly 24 characters long; other lines of this level are
        // skipped.
        if (line.compare(0, 24, "name=httpget,dir=in,url=") != 0) continue;
        // Without this flag the loop would also succeed if no such line had been logged and
        // nothing had been compared.
        traced = true;
        // In the trace the reply's angle brackets appear as braces, and both the ConnectedProgram
        // value and the session key are replaced by asterisks.
        EXPECT_NE(std::string::npos, line.find("&ConnectedProgram=********bdy={r}{SessionKey}********{/SessionKey}{/r}"))
            << line;
    }
    EXPECT_TRUE(traced);
    device.reset();
    EXPECT_EQ(101, host->GetTraceLevel());
    EXPECT_TRUE(host->AnyLogContains("disabling debug trace"));
    EXPECT_FALSE(host->AnyMessageContains("TRACEKEY"));
}

TEST_F(SessionTest, NoSecretReachesTheLog) {
    // Lowers the trace level as far as possible here, so that the search below also covers
    // detailed lines.
    host->SetTraceLevel(0);
    http->Reply(kLogin, "<r><SessionKey>SECRETKEY</SessionKey><OperatorID>7</OperatorID></r>");
    { auto session = Make(); }
    ASSERT_EQ(1u, Sent(kLogin).size());
    const std::string path = Sent(kLogin)[0];
    // The encrypted values are treated as secrets too, exactly as they were sent, along with the
    // key and the plain password.
    const std::string secrets[] = {"SECRETKEY", "s3cret", QueryValue(path, "username"), QueryValue(path, "password"),
                                   QueryValue(path, "ConnectedProgram")};
    for (const std::string& secret : secrets) {
        // An empty value would mean that the parameter was not found in the path, and the search
        // for it would prove nothing.
        ASSERT_FALSE(secret.empty());
        EXPECT_FALSE(host->AnyMessageContains(secret)) << secret;
    }
    // Shows that the request was indeed logged with its values masked, so the checks above did not
    // pass merely because the line was missing.
    EXPECT_TRUE(host->AnyLogContains("username=********&password=********&encrypted=1"));
}

// Reports failure and leaves the output untouched; the login must act on the return value and not
// send an empty credential.
bool FailingEncrypt(const std::string&, const std::string&, std::string&) { return false; }

TEST_F(SessionTest, CryptoFailureSendsNothingAndReportsTheCause) {
    struct SCase {
        const char* name;
        SLoginCrypto crypto;
        // Only a part of the text is compared. "/" can be opened but not read, since it is a
        // directory, and /dev/null ends at once, which gives 0 of the 16 bytes asked for.
        const char* cause;
    } cases[] = {
        {"no random source", [] { SLoginCrypto c; c.randomSource = "/nonexistent/random"; return c; }(),
         "CoCreateGuid(): open: /nonexistent/random"},
        {"random source unreadable", [] { SLoginCrypto c; c.randomSource = "/"; return c; }(), "CoCreateGuid(): read: /"},
        {"random source ends early", [] { SLoginCrypto c; c.randomSource = "/dev/null"; return c; }(),
         "EOF, got 0 of 16 bytes requested"},
        {"cipher fails", [] { SLoginCrypto c; c.encrypt = &FailingEncrypt; return c; }(), "encryption failed"},
    };
    for (const auto& c : cases) {
        host->Clear();
        auto session = Make("admin", true, c.crypto);
        // A failure in preparing the credentials gets the same status as a failed connection; only
        // the text tells them apart.
        EXPECT_EQ(-3, session->GetStatus()) << c.name;
        EXPECT_NE(std::string::npos, session->GetStatusText().find(c.cause)) << c.name << ": " << session->GetStatusText();
        std::vector<std::string> warnings = host->LogsAtLevel(50);
        ASSERT_EQ(1u, warnings.size()) << c.name;
        EXPECT_NE(std::string::npos, warnings[0].find(c.cause)) << c.name;
    }
    // Checked after the last case and over all requests, so neither a login nor a logout was sent
    // for any of them.
    EXPECT_TRUE(http->Requests().empty());
}

TEST_F(SessionTest, WithoutATransportTheLoginFails) {
    CVLSession session(nullptr, "admin", "pw", true);
    // The transport given to RunTask only serves the pumping; the session itself has none and must
    // end its login with -3 and not wait for a reply.
    EXPECT_EQ(std::optional<int>(-3), test::RunTask(session.Login(), *http));
    EXPECT_EQ(-3, session.GetStatus());
    EXPECT_EQ((std::vector<std::string>{"Operator 'admin' login request failed - no connection to the server"}),
              host->LogsAtLevel(50));
    session.Logout();  // nothing to log out, nothing to send through
    EXPECT_TRUE(http->Requests().empty());
}

}  // namespace
}  // namespace qv
