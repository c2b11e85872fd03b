// The libcurl client against the service simulator's fault injection and its HTTPS
// listener: what each broken reply turns into, for sent, polled and awaited requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <curl/curl.h>

#include "service/CCurlHttp.h"
#include "service/HttpAwait.h"
#include "service/Task.h"
#include "service/TransferFailure.h"
#include "support/SimProcess.h"
#include "support/TaskRun.h"
#include "tests/service/CurlKit.h"

namespace qv {
namespace {

// Starts a simulator process per test, has it spoil its answer to this one path, and compares what
// CCurlHttp delivers with a table row. The fault rows go through three routes, a plain send, a
// send with the polling fields set and a coroutine awaiting the reply, so the routes have to agree
// on the result. The patience rows vary whether a slow reply may outlast the time limit, and the
// TLS rows vary the server's certificate. The simulator has to be running before a fault is set or
// its port is asked for.
const char* const kIdentity = "TessaroService/ismac";

// Asks for permission to execute, not just for the file to exist; the tests skip themselves when
// this is false.
bool SimulatorBuilt() { return access(test::SimProcess::BinaryPath().c_str(), X_OK) == 0; }

// Sends the identity request and pumps the client until its handler ran.
test::SDelivery SendIdentity(CCurlHttp& http, SHttpRequest request) {
    // Overwrites whatever path the caller set, so the request meets the fault, which is set for
    // this path alone. The request is a copy, so the caller's stays as it was.
    request.path = kIdentity;
    return test::SendAndPump(http, request);
}

// One fault with the outcome expected of it, shared by the three tests below. An empty or negative
// expectation switches its check off, so a row states only what is particular to its fault.
struct SFaultCase {
    // Becomes the last part of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    const char* kind;  // "" = no fault
    test::SimParams params;
    int result;        // libcurl transfer result
    // Text to be found somewhere in the body, or "" for no check.
    const char* bodyHas;
    int httpStatus = -1;       // -1: not checked
    const char* detail = "";   // "": whatever libcurl says (not empty on a failure)
};

class TransportSimTest : public test::WithCurl<::testing::TestWithParam<SFaultCase>> {
protected:
    void SetUp() override {
        // A skip in SetUp returns at once and keeps the test body from running, so the body can
        // rely on a started simulator.
        if (!SimulatorBuilt()) GTEST_SKIP() << "zudodivo-sim not built";
        test::SSimOptions options;
        options.siteFile = test::SimProcess::SitePath("test.site");
        options.maxSeconds = 60;
        ASSERT_TRUE(sim.Start(options)) << sim.Error();
        // The row without a fault sets none and so shows the undisturbed reply as a baseline.
        if (*GetParam().kind) {
            ASSERT_TRUE(sim.SetFault(kIdentity, GetParam().kind, GetParam().params));
        }
    }

    std::shared_ptr<CCurlHttp> Client() {
        SHttpOptions options;
        options.connectTimeoutMs = 2000;
        // Lies between two rows: short enough for the 3000 ms delay to time out, long enough for
        // the reply dripping 64 bytes every 20 ms to finish.
        options.totalTimeoutMs = 700;
        // 1048576 bytes, the number the oversized row expects in its detail; that row's reply of
        // 50000000 bytes is far beyond it.
        options.maxBodyBytes = 1024 * 1024;
        options.pollWaitMs = 50;
        return std::make_shared<CCurlHttp>("127.0.0.1", std::to_string(sim.HttpPort()), options);
    }

    test::SimProcess sim;
};

TEST_P(TransportSimTest, SentGetReportsTheFault) {
    std::shared_ptr<CCurlHttp> http = Client();
    test::SDelivery got = SendIdentity(*http, SHttpRequest());
    // Stops here when the handler never ran, because the value would then be no libcurl code and
    // the cast below would make no sense.
    ASSERT_NE(test::kNotDelivered, got.result);
    EXPECT_EQ(GetParam().result, got.result) << TransferErrorText(got.result);
    EXPECT_EQ(0, http->GetLastError());  // the request started; the fault is the transfer's
    // The client's text for a result must be libcurl's own, for success as well as for failures.
    EXPECT_STREQ(curl_easy_strerror(static_cast<CURLcode>(got.result)), TransferErrorText(got.result));
    // Applies to every failing row, including those that leave the wording to libcurl.
    if (GetParam().result != CURLE_OK) {
        EXPECT_FALSE(got.detail.empty());
    }
    if (*GetParam().detail) {
        EXPECT_EQ(GetParam().detail, got.detail);
    }
    if (GetParam().httpStatus >= 0) {
        EXPECT_EQ(GetParam().httpStatus, got.httpStatus);
    }
    if (*GetParam().bodyHas) {
        EXPECT_NE(std::string::npos, got.body.find(GetParam().bodyHas)) << got.body;
    }
    // A failed transfer has to leave the client's list just as a successful one does.
    EXPECT_EQ(0u, http->InFlight());
}

// The client is taken by value, so the coroutine's frame keeps its own reference to it while the
// request is suspended.
Task<SHttpReply> AwaitIdentity(std::shared_ptr<IHttp> http) { co_return co_await Request(http, GetRequest(kIdentity)); }

TEST_P(TransportSimTest, AwaitedRequestCarriesResultStatusAndDetail) {
    std::shared_ptr<CCurlHttp> http = Client();
    // The client is passed along to be pumped while the task waits on it. No value means that the
    // task did not finish.
    std::optional<SHttpReply> reply = test::RunTaskFor(AwaitIdentity(http), *http);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(GetParam().result, reply->result);
    if (GetParam().httpStatus >= 0) {
        EXPECT_EQ(GetParam().httpStatus, reply->httpStatus);
    }
    // Holds for the status 400 and 500 rows too: their transfers succeeded, so the detail stays
    // empty and the status alone tells of the error.
    if (GetParam().result == CURLE_OK) {
        EXPECT_EQ("", reply->detail);
    } else {
        EXPECT_FALSE(reply->detail.empty());
        // When a reply carries a detail, the failure text is that detail unchanged.
        EXPECT_EQ(reply->detail, TransferFailureText(*reply));
    }
    if (*GetParam().detail) {
        EXPECT_EQ(GetParam().detail, reply->detail);
    }
    if (*GetParam().bodyHas) {
        EXPECT_NE(std::string::npos, reply->body.find(GetParam().bodyHas)) << reply->body;
    }
}

TEST_P(TransportSimTest, PolledGetHandsTheFaultToItsHandler) {
    std::shared_ptr<CCurlHttp> http = Client();
    SHttpRequest poll;
    // An arbitrary mark that must come back with the delivery, also when the transfer failed.
    poll.context = "ctx";
    poll.dropDuplicate = true;
    test::SDelivery got = SendIdentity(*http, poll);
    ASSERT_NE(test::kNotDelivered, got.result);
    EXPECT_EQ(GetParam().result, got.result);
    EXPECT_EQ("ctx", got.context);
    if (*GetParam().bodyHas) {
        EXPECT_NE(std::string::npos, got.body.find(GetParam().bodyHas)) << got.body;
    }
    // Nothing may stay pending after the delivery, whether the poll succeeded or failed.
    EXPECT_EQ(0u, http->PendingCount());
}

// The rows draw the line between a failed transfer and an unwelcome answer. Status 400 and 500 and
// a garbage body are CURLE_OK, since a complete reply arrived and judging it is left to the
// caller; 502, 503 and 504 become CURLE_HTTP_RETURNED_ERROR. A reply cut short gives
// CURLE_PARTIAL_FILE, a connection closed before any reply CURLE_GOT_NOTHING. Rows without a
// status leave it unchecked.
INSTANTIATE_TEST_SUITE_P(
    Faults, TransportSimTest,
    ::testing::Values(
        SFaultCase{"none", "", {}, CURLE_OK, "CONNECTIONNAME", 200},
        SFaultCase{"http500", "status", {{"status", "500"}, {"body", "broken inside"}}, CURLE_OK, "broken inside", 500},
        SFaultCase{"http400", "status", {{"status", "400"}, {"body", "bad request"}}, CURLE_OK, "bad request", 400},
        // A gateway whose server is down, busy or slow: a failed transfer, its page still handed over.
        SFaultCase{"http502", "status", {{"status", "502"}, {"body", "no server behind"}}, CURLE_HTTP_RETURNED_ERROR,
                   "no server behind", 502, "HTTP status 502"},
        SFaultCase{"http503", "status", {{"status", "503"}}, CURLE_HTTP_RETURNED_ERROR, "", 503, "HTTP status 503"},
        SFaultCase{"http504", "status", {{"status", "504"}, {"body", "upstream timed out"}}, CURLE_HTTP_RETURNED_ERROR,
                   "upstream timed out", 504, "HTTP status 504"},
        SFaultCase{"garbage", "garbage", {{"bytes", "64"}}, CURLE_OK, ""},
        SFaultCase{"truncated", "truncate", {}, CURLE_PARTIAL_FILE, ""},
        SFaultCase{"dropped", "drop", {}, CURLE_GOT_NOTHING, ""},
        SFaultCase{"slowDrip", "drip", {{"bytes", "64"}, {"ms", "20"}}, CURLE_OK, "CONNECTIONNAME"},
        SFaultCase{"oversized", "oversize", {{"bytes", "50000000"}}, CURLE_WRITE_ERROR, "", 200,
                   "reply larger than 1048576 bytes"},
        SFaultCase{"stalled", "delay", {{"ms", "3000"}}, CURLE_OPERATION_TIMEDOUT, ""}),
    [](const ::testing::TestParamInfo<SFaultCase>& info) { return std::string(info.param.name); });

// A patient reply (an events reply, whose rows are nowhere else once the service answered)
// is waited for while it keeps coming past the time limit, and given up as fast as any other
// when nothing comes; an ordinary request ends at the limit either way.
struct SPatientCase {
    const char* name;
    const char* kind;
    test::SimParams params;
    // Copied into the request's patientReply; the rows pair each fault with both values, so only
    // this flag differs within a pair.
    bool patient;
    int result;
};

// GoogleTest finds this by the parameter's namespace and prints the name; without it a failure
// would show the struct as raw bytes.
void PrintTo(const SPatientCase& c, std::ostream* os) { *os << c.name; }

class PatientReplyTest : public test::WithCurl<::testing::TestWithParam<SPatientCase>> {};

TEST_P(PatientReplyTest, EndsOnSilenceNotOnAReplyThatKeepsComing) {
    if (!SimulatorBuilt()) GTEST_SKIP() << "zudodivo-sim not built";
    test::SSimOptions options;
    options.siteFile = test::SimProcess::SitePath("test.site");
    options.maxSeconds = 60;
    test::SimProcess sim;
    ASSERT_TRUE(sim.Start(options)) << sim.Error();
    // Set before the client sends anything, so the first and only request already meets it.
    ASSERT_TRUE(sim.SetFault(kIdentity, GetParam().kind, GetParam().params));
    SHttpOptions limits;
    limits.connectTimeoutMs = 2000;
    limits.totalTimeoutMs = 1500;  // a patient reply then gets 9 s in all, and 2 s of silence
    limits.pollWaitMs = 50;
    CCurlHttp http("127.0.0.1", std::to_string(sim.HttpPort()), limits);
    SHttpRequest request;
    request.patientReply = GetParam().patient;
    test::SDelivery got = SendIdentity(http, request);
    ASSERT_NE(test::kNotDelivered, got.result);
    EXPECT_EQ(GetParam().result, got.result) << TransferErrorText(got.result);
    // Only a completed reply is searched for its content; a timed-out one may hold any part of it.
    if (GetParam().result == CURLE_OK) {
        EXPECT_NE(std::string::npos, got.body.find("CONNECTIONNAME")) << got.body;
    }
}

// The trickle of about 3 s lies between the ordinary limit of 1.5 s and the patient one of 9 s, so
// patience decides its outcome. The silence of 12 s outlasts both, so it times out either way.
INSTANTIATE_TEST_SUITE_P(
    Replies, PatientReplyTest,
    ::testing::Values(
        // The reply comes 32 bytes every 200 ms: about 3 s in all, twice the limit.
        SPatientCase{"patientTrickle", "drip", {{"bytes", "32"}, {"ms", "200"}}, true, CURLE_OK},
        SPatientCase{"ordinaryTrickle", "drip", {{"bytes", "32"}, {"ms", "200"}}, false, CURLE_OPERATION_TIMEDOUT},
        SPatientCase{"patientSilence", "delay", {{"ms", "12000"}}, true, CURLE_OPERATION_TIMEDOUT},
        SPatientCase{"ordinarySilence", "delay", {{"ms", "12000"}}, false, CURLE_OPERATION_TIMEDOUT}),
    [](const ::testing::TestParamInfo<SPatientCase>& info) { return std::string(info.param.name); });

// HTTPS against the simulator with certificates from the test CA: only the certificate
// that is signed by the trusted CA and names the address connects.
struct STlsCase {
    const char* name;
    // Picks both the certificate and its private key, which share the stem.
    const char* cert;  // file stem in the certificate directory
    bool connects;
};

class TransportTlsSimTest : public test::WithTestCertificates<::testing::TestWithParam<STlsCase>> {
protected:
    void SetUp() override {
        // The base class prepares the certificates that are looked up below, so it goes first. A
        // fatal failure in there would only return from that call; the wrapper makes this SetUp
        // stop as well.
        ASSERT_NO_FATAL_FAILURE(WithTestCertificates::SetUp());
        if (!SimulatorBuilt()) GTEST_SKIP() << "zudodivo-sim not built";
        test::SSimOptions options;
        options.siteFile = test::SimProcess::SitePath("test.site");
        options.https = true;
        options.certFile = Certificate(GetParam().cert);
        options.keyFile = Key(GetParam().cert);
        options.maxSeconds = 60;
        ASSERT_TRUE(sim.Start(options)) << sim.Error();
        // Done before the test body creates its client, so the client's first connection already
        // finds the test CA trusted.
        TrustTestCa();
    }

    test::SimProcess sim;
};

TEST_P(TransportTlsSimTest, OnlyTheTrustedMatchingCertificateConnects) {
    // The scheme in the host argument is what turns on TLS. The address is also what the
    // certificate has to name.
    CCurlHttp http("https://127.0.0.1", std::to_string(sim.HttpsPort()));
    test::SDelivery got = SendIdentity(http, SHttpRequest());
    ASSERT_NE(test::kNotDelivered, got.result);
    if (GetParam().connects) {
        EXPECT_EQ(CURLE_OK, got.result) << got.detail;
        EXPECT_NE(std::string::npos, got.body.find("CONNECTIONNAME"));
    } else {
        // An unknown issuer and a wrong name end in the same libcurl code, so one expectation
        // serves both rows.
        EXPECT_EQ(CURLE_PEER_FAILED_VERIFICATION, got.result) << got.detail;
        EXPECT_FALSE(got.detail.empty());
        // Verification belongs to the TLS handshake, which comes before the HTTP request, so the
        // simulator must have logged none.
        EXPECT_TRUE(sim.RequestLog().empty()) << "a request went through an unverified connection";
    }
}

INSTANTIATE_TEST_SUITE_P(Certificates, TransportTlsSimTest,
                         ::testing::Values(STlsCase{"trusted", "server", true},
                                           STlsCase{"untrustedIssuer", "selfsigned", false},
                                           STlsCase{"wrongHostName", "wronghost", false}),
                         [](const ::testing::TestParamInfo<STlsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
