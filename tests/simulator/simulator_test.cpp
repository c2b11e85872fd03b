// Tests of the service simulator: it runs as a child process (SimProcess) and is driven
// over loopback with libcurl; credentials are encrypted with the openssl command line.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/SimProcess.h"
#include "support/TempWorkDir.h"

namespace {

using qv::test::SimProcess;
using qv::test::SSimOptions;
using Clock = std::chrono::steady_clock;

// Checks the service's protocol from the client's side. LoginTarget builds an encrypted login,
// Fetch sends it, Between cuts the session key out of the reply, and later requests carry that
// key. Replies are mostly searched as plain text, so the expected fragments pin element order and
// spacing as well as values. Beside this path, SimProcess lets a test inject events, set faults,
// move the clock and read states. The SimulatorTest fixtures start a new process for each test, so
// sessions, event queues and faults do not pass from one test to the next; tests with special
// start options run their own SimProcess.
const char kProgram[] = "3f2504e0-4f89-11d3-9a0c-0305e82c3301,0f2504e0-4f89-11d3-9a0c-0305e82c3302";

// Returns what the command wrote to standard output, trailing newline included. The exit status is
// not passed on, so callers judge success by the text: a command that cannot be started gives an
// empty string.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The key recipe written independently of the simulator: byte i + (i + 1), 16 or 24 bytes.
std::string KeyHex(const std::string& password) {
    std::string key = password;
    // Only the length modulo 256 counts, and a remainder of 128 or more leaves the bytes
    // unshifted. "secret" has length 6 and becomes "tgfvjz": s+1, e+2, c+3, r+4, e+5, t+6. A
    // password of 300 bytes has remainder 44, so only its first 44 bytes would be shifted.
    if (password.size() % 256 < 128)
        for (size_t i = 0; i < password.size() % 256; ++i) key[i] = static_cast<char>(key[i] + i + 1);
    // Short keys are filled with zero bytes and long ones cut. The 6 bytes of "secret" get ten
    // zeros to reach 16, and a password of 32 bytes keeps its first 24. Exactly 16 bytes still
    // make a 16-byte key.
    key.resize(password.size() <= 16 ? 16 : 24, '\0');
    static const char hex[] = "0123456789abcdef";
    std::string out;
    // The loop variable must be unsigned: shifted bytes can exceed 127, and as a negative char c
    // >> 4 would index before the start of the digit table.
    for (unsigned char c : key) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Encrypts with the openssl command line and escapes for a query, as the plug-in sends it.
std::string Encrypt(const std::string& plain, const std::string& password) {
    std::string key = KeyHex(password);
    // The key is in hex here, so 32 digits are 16 bytes and mean AES-128; the other possible
    // length, 48 digits, means AES-192.
    std::string cipher = key.size() == 32 ? "-aes-128-cbc" : "-aes-192-cbc";
    std::string quoted = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so each
    // one closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The
    // password with quotes in the login test depends on this.
    for (char c : plain) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // The initial vector is the first 16 bytes of the key (32 hex digits) for both key sizes,
    // since the AES block is 16 bytes whatever the key length. printf '%s' adds no newline, which
    // would otherwise be encrypted with the text, and -A keeps the base64 on one line.
    std::string b64 = Shell("printf '%s' " + quoted + " | openssl enc " + cipher + " -K " + key + " -iv " +
                            key.substr(0, 32) + " -base64 -A");
    std::string out;
    // These three base64 characters have a meaning of their own in a URL; a bare + in a query is
    // commonly read as a space and would spoil the cipher text. A stray newline from the command
    // is dropped.
    for (char c : b64) {
        if (c == '+') out += "%2B";
        else if (c == '/') out += "%2F";
        else if (c == '=') out += "%3D";
        else if (c != '\n') out += c;
    }
    return out;
}

// User name, password and program are all encrypted under the one key made from keySource. The
// calls here pass the password typed as keySource too, as a client knows no other secret; a test
// that needs the two to differ builds its target by hand. The default program holds two
// comma-separated ids, because a login with just one is refused.
std::string LoginTarget(const std::string& user, const std::string& password, const std::string& keySource,
                        const std::string& program = kProgram) {
    return "/TessaroService/Login?username=" + Encrypt(user, keySource) + "&password=" +
           Encrypt(password, keySource) + "&encrypted=1&SourceId=hkbgkjdcpe&ConnectedProgram=" +
           Encrypt(program, keySource);
}

// Gives the text between the first opening mark and the next closing mark after it: "<ID>7</ID>"
// with its two tags gives "7". A missing mark gives an empty string, the same as an empty element,
// so callers that need a value check that the result is not empty.
std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    size_t a = text.find(open);
    if (a == std::string::npos) return "";
    a += open.size();
    size_t b = text.find(close, a);
    return b == std::string::npos ? "" : text.substr(a, b - a);
}

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". The tags counted here cannot overlap, so for them the result is the number of
// elements.
size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// The outcome of one request. code is libcurl's view of the transfer and status is the HTTP
// status, which stays 0 if no response came. A fault or an error page can therefore still have
// code CURLE_OK.
struct SFetch {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    // Counts the bytes delivered to Write, also those no longer kept in body, so it can be far
    // larger than body.size().
    size_t received = 0;
    double seconds = 0;
};

// What Write needs for one transfer. It points into the local variables of Fetch and is valid only
// while that call runs.
struct SSink {
    SFetch* fetch;
    size_t limit;
};

// libcurl calls this for each piece of the reply. Any return value other than the size handed in
// makes libcurl stop the transfer with CURLE_WRITE_ERROR, which is how a limit takes effect.
size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<SSink*>(user);
    sink->fetch->received += size * count;
    // The size is tested before the piece is added, so body can pass 1 MiB by up to one piece;
    // after that data is counted but not stored. This keeps an endless reply from filling the
    // test's memory.
    if (sink->fetch->body.size() < 1024 * 1024) sink->fetch->body.append(data, size * count);
    // A limit of 0 means none. Reaching the limit exactly is still allowed; the first byte beyond
    // it ends the transfer.
    if (sink->limit && sink->fetch->received > sink->limit) return 0;
    return size * count;
}

// The order of the fields matters: the TLS test fills this struct by position, so a field added
// before caFile would shift its values.
struct SFetchOptions {
    std::string method = "GET";
    std::string body;
    // Bounds the whole transfer, not the pause between two pieces, so a reply that keeps trickling
    // in is ended as well.
    long timeoutMs = 5000;
    size_t limit = 0;  // abort after this many bytes
    std::string caFile;
    bool verify = true;
};

// Each call uses a new handle, so no connection, cookie or TLS session is carried over from an
// earlier request. A failed transfer is no test failure here; it is reported in code, since
// several tests expect one.
SFetch Fetch(const std::string& url, const SFetchOptions& o = {}) {
    SFetch f;
    SSink sink{&f, o.limit};
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts, which could interfere with the test
    // process.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeoutMs);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    // Changes only the verb in the request line. A PUT without a body therefore goes out with no
    // body, as the action commands are sent.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, o.method.c_str());
    // libcurl does not copy this data; it reads it during the transfer. That holds because o, the
    // caller's object, outlives curl_easy_perform. Setting a body would turn the request into a
    // POST if the verb were not given above.
    if (!o.body.empty()) curl_easy_setopt(c, CURLOPT_POSTFIELDS, o.body.c_str());
    if (!o.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, o.verify ? 1L : 0L);
    // The value 2 makes libcurl compare the host in the URL with the names in the certificate; 0
    // turns that off. It is a check separate from the issuer check above, and the wrong-host test
    // needs it.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, o.verify ? 2L : 0L);
    auto start = Clock::now();
    f.code = curl_easy_perform(c);
    f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &f.status);
    curl_easy_cleanup(c);
    return f;
}

// Gives each test a running simulator with the test site. Derived fixtures change the start
// through ExtraArgs and SiteText. These are virtual calls made from SetUp, when the object is
// fully built, so the overrides take effect.
class SimulatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        SSimOptions o;
        o.siteText = SiteText();
        if (o.siteText.empty()) o.siteFile = SimProcess::SitePath("test.site");
        o.extraArgs = ExtraArgs();
        // A failed start ends SetUp with a fatal failure, and GoogleTest then skips the test body,
        // so tests may take a running simulator for granted.
        ASSERT_TRUE(m_sim.Start(o)) << m_sim.Error();
    }
    virtual std::vector<std::string> ExtraArgs() { return {}; }
    // Replaces the test site when not empty.
    virtual std::string SiteText() { return ""; }
    // A clean exit also shows that the simulator survived the test (and, in sanitizer
    // builds, that it found nothing).
    void TearDown() override { EXPECT_EQ(m_sim.Stop(), 0); }
    std::string Url(const std::string& target) { return m_sim.HttpUrl() + target; }
    // Returns the new session's key, or an empty string if the login was refused. Each call opens
    // another session, even for the same user.
    std::string Login(const std::string& user = "admin", const std::string& password = "secret") {
        SFetch f = Fetch(Url(LoginTarget(user, password, password)));
        return Between(f.body, "<SessionKey>", "</SessionKey>");
    }
    // Takes the path after the service's prefix, query included. The key parameter is left to the
    // caller, so tests can write it as sdKey, sdkey or SDKEY, or omit it.
    SFetch Service(const std::string& pathAndQuery, const std::string& method = "GET") {
        SFetchOptions o;
        o.method = method;
        return Fetch(Url("/TessaroService/" + pathAndQuery), o);
    }
    SimProcess m_sim;
};

TEST(SimulatorLogin, AcceptsCredentialsEncryptedByAnIndependentImplementation) {
    struct Case {
        const char* user;
        const char* password;
        const char* operatorId;
    };
    const Case cases[] = {
        {"admin", "secret", "17"},                                   // AES-128 key
        {"ADMIN", "secret", "17"},                                   // name case ignored
        {"longpw", "a password of more than 16 bytes", "31"},        // AES-192 key
        {"sixteen", "exactly16bytes!!", "32"},                       // still AES-128
        {"quoted", "it's \"quoted\"", "33"},
    };
    SSimOptions o;
    // Site text uses backslashes inside quoted values, so the last user's line reads
    // password="it's \"quoted\"" after C++ has removed its own escapes. Users without rights
    // settings are enough here, as the door list is all that is asked for.
    o.siteText =
        "user name=admin password=secret operator=17\n"
        "user name=longpw password=\"a password of more than 16 bytes\" operator=31\n"
        "user name=sixteen password=exactly16bytes!! operator=32\n"
        "user name=quoted password=\"it's \\\"quoted\\\"\" operator=33\n"
        "door id=1 name=D\n";
    SimProcess sim(o);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        SFetch f = Fetch(sim.HttpUrl() + LoginTarget(c.user, c.password, c.password));
        ASSERT_EQ(f.code, CURLE_OK);
        EXPECT_EQ(f.status, 200);
        std::string key = Between(f.body, "<SessionKey>", "</SessionKey>");
        EXPECT_EQ(key.size(), 32u);
        EXPECT_EQ(Between(f.body, "<OperatorID>", "</OperatorID>"), c.operatorId);
        // Using the key at once proves that it belongs to a live session and is not merely well
        // formed.
        SFetch doors = Fetch(sim.HttpUrl() + "/TessaroService/Doors?sdKey=" + key);
        EXPECT_NE(doors.body.find("<LightComponentOfDoor><ID>1</ID>"), std::string::npos) << doors.body;
    }
    // Five logins make five sessions, although two of them are by the same user: a second login
    // does not replace the first session.
    EXPECT_EQ(sim.SessionCount(), 5);
}

TEST_F(SimulatorTest, RefusesWrongCredentialsWithTheNamedFault) {
    struct Case {
        const char* what;
        std::string target;
        const char* message;
    };
    // The name encrypted under the right key. Paired with another password below, it lets the name
    // be recognised and only the password fail, which gives INVALID_PASSWORD. When the whole login
    // uses the wrong key, the answer is INVALID_LOGIN, the same as for an unknown user.
    const std::string name = Encrypt("admin", "secret");
    const Case cases[] = {
        {"wrong password", LoginTarget("admin", "wrong", "wrong"), "VOREDERAVED_INVALID_LOGIN"},
        {"unknown user", LoginTarget("nobody", "secret", "secret"), "VOREDERAVED_INVALID_LOGIN"},
        {"password part wrong", "/TessaroService/Login?username=" + name + "&password=" +
                                    Encrypt("other", "secret") + "&encrypted=1&ConnectedProgram=" +
                                    Encrypt(kProgram, "secret"),
         "VOREDERAVED_INVALID_PASSWORD"},
        {"no integration id", LoginTarget("admin", "secret", "secret", "not-a-guid"), "VOREDERAVED_INVALID_LOGIN"},
        {"one guid only", LoginTarget("admin", "secret", "secret", "3f2504e0-4f89-11d3-9a0c-0305e82c3301"),
         "VOREDERAVED_INVALID_LOGIN"},
        {"no user name", "/TessaroService/Login?password=x&encrypted=1", "VOREDERAVED_INVALID_LOGINNAME"},
        {"plain unknown name", "/TessaroService/Login?username=x&password=y&encrypted=0&ConnectedProgram=" +
                                   std::string(kProgram),
         "VOREDERAVED_INVALID_LOGINNAME"},
        {"plain wrong password", "/TessaroService/Login?username=admin&password=y&encrypted=0&ConnectedProgram=" +
                                     std::string(kProgram),
         "VOREDERAVED_INVALID_PASSWORD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SFetch f = Fetch(Url(c.target));
        ASSERT_EQ(f.code, CURLE_OK);
        EXPECT_NE(f.body.find("<StandardFault>"), std::string::npos) << f.body;
        EXPECT_NE(Between(f.body, "<Message>", "</Message>").find(c.message), std::string::npos) << f.body;
        EXPECT_EQ(f.body.find("SessionKey"), std::string::npos);
    }
    // A refused login must leave no session behind, however far its checks got.
    EXPECT_EQ(m_sim.SessionCount(), 0);
}

TEST_F(SimulatorTest, SessionKeysEndWithLogoutAndExpiry) {
    std::string a = Login(), b = Login();
    ASSERT_FALSE(a.empty());
    // Both sessions belong to one user, so the rest of the test can end the first and show that
    // the second lives on.
    ASSERT_NE(a, b);
    EXPECT_NE(Service("Logout?sdkey=" + a).body.find("<ServiceCommandResult>ok<"), std::string::npos);
    for (const char* path : {"Doors?sdKey=", "EventsAndStayAlive?sdkey=", "Logout?sdkey="})
        EXPECT_NE(Service(path + a).body.find("VOREDERAVED_NOT_LOGIN"), std::string::npos) << path;
    EXPECT_NE(Service("Doors?sdKey=" + b).body.find("LightComponentOfDoor"), std::string::npos);
    std::string guard = Login("guard", "guard pass");
    // Ends only the sessions of this user. The key of guard is refused next, while session b goes
    // on and finds a row about it in its queue.
    ASSERT_TRUE(m_sim.ExpireSessionsOf("guard", true));
    EXPECT_NE(Service("Doors?sdKey=" + guard).body.find("VOREDERAVED_NOT_LOGIN"), std::string::npos);
    std::string events = Service("EventsAndStayAlive?sdkey=" + b).body;
    // The fragment runs from the code 457 straight into the P2ID item, so it checks that both are
    // in the same row. 18 is the operator id under which the OperatorInfos test finds guard.
    EXPECT_NE(events.find("<Value>457</Value></VorederAvedDataValue></value></item><item><key><string>P2ID</string>"
                          "</key><value><VorederAvedDataValue><Value>18</Value>"),
              std::string::npos)
        << events;
    ASSERT_TRUE(m_sim.ExpireSessions());
    EXPECT_NE(Service("Doors?sdKey=" + b).body.find("VOREDERAVED_NOT_LOGIN"), std::string::npos);
    // A request with no key at all gets the same fault as one with an expired key.
    EXPECT_NE(Service("Doors").body.find("VOREDERAVED_NOT_LOGIN"), std::string::npos);
}

TEST_F(SimulatorTest, ListsShowOnlyWhatTheUserMaySee) {
    struct Case {
        const char* user;
        const char* password;
        const char* path;
        const char* element;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"admin", "secret", "Doors?sdKey=", "LightComponentOfDoor", {"10", "11"}},
        {"admin", "secret", "Relays?sdkey=", "LightComponentOfRelay", {"20", "21"}},
        {"admin", "secret", "Inputs?sdKey=", "LightComponentOfInput", {"31", "32", "33", "34", "40"}},
        {"guard", "guard pass", "Doors?sdkey=", "LightComponentOfDoor", {"10"}},
        {"guard", "guard pass", "Relays?sdKey=", "LightComponentOfRelay", {"20"}},
        {"guard", "guard pass", "Inputs?sdKey=", "LightComponentOfInput", {"31", "40"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " " + c.path);
        std::string body = Service(c.path + Login(c.user, c.password)).body;
        std::string expected;
        // The expected elements are joined into one string and compared with the joined matches,
        // so a missing entry, an extra one and a wrong order all fail. For guard's relays the
        // string is just the element with ID 20.
        for (const auto& id : c.ids) expected += "<" + std::string(c.element) + "><ID>" + id + "</ID>";
        std::string got;
        std::regex entry("<" + std::string(c.element) + "><ID>[^<]*</ID>");
        for (std::sregex_iterator it(body.begin(), body.end(), entry), end; it != end; ++it) got += it->str();
        EXPECT_EQ(got, expected);
    }
    std::string guard = Login("guard", "guard pass");
    // Door 11 is missing from guard's list, and asking for it by id gives a fault of its own
    // rather than the one for an unknown id.
    EXPECT_NE(Service("Doors/11?sdKey=" + guard).body.find("VOREDERAVED_SECURITYRESTRICTED"), std::string::npos);
    // States of components outside the rights are left out: only the STATUSID row remains.
    EXPECT_EQ(CountOf(Service("ComponentsStates?sdkey=" + guard + "&ids=11,21&statusid=0").body,
                      "<VorederAvedDataRow>"),
              1u);
}

TEST_F(SimulatorTest, SettingsRecordsCarryTheSiteValues) {
    std::string key = Login();
    std::string door = Service("Doors/10?sdKey=" + key).body;
    EXPECT_NE(door.find("<FKDataDoorContact>31</FKDataDoorContact><FKInterlockContact>32</FKInterlockContact>"
                        "<FKREXContact>33</FKREXContact><FkPanelPartition>2</FkPanelPartition>"),
              std::string::npos)
        << door;
    // Door 11 has no partition, shown as 0. The refusal of ArmDoor for this door in a later test
    // rests on that.
    EXPECT_NE(Service("Doors/11?sdKey=" + key).body.find("<FkPanelPartition>0</FkPanelPartition>"), std::string::npos);
    EXPECT_NE(Service("DoorsFeatures/10?sdkey=" + key).body.find("<UTValue>7</UTValue>"), std::string::npos);
    EXPECT_NE(Service("RelaysFeatures/20?sdkey=" + key).body.find("<ATValue>4</ATValue>"), std::string::npos);
    EXPECT_NE(Service("InputsFeatures/40?sdkey=" + key).body.find("<STValue>20</STValue>"), std::string::npos);
    EXPECT_NE(Service("DoorsFeatures/99?sdkey=" + key).body.find("VOREDERAVED_COMMAND_INVALID"), std::string::npos);
    // This request carries no session key: the service names itself before any login.
    EXPECT_NE(Service("ismac").body.find("<Value>Test Site</Value>"), std::string::npos);
}

TEST_F(SimulatorTest, StatesNameEachComponentWithANewStatusIdEveryReply) {
    std::string key = Login();
    std::string first = Service("ComponentsStates?sdkey=" + key + "&ids=10,21,40,99&statusid=0").body;
    std::string second = Service("ComponentsStates?sdkey=" + key + "&ids=10&statusid=1").body;
    // The pattern is anchored at the XML declaration, so the STATUSID row must be the very first
    // row of the reply, not just somewhere in it.
    std::regex statusRow("^<\\?xml[^>]*><ArrayOfVorederAvedDataRow><VorederAvedDataRow><item><key><string>"
                         "STATUSID</string></key><value><VorederAvedDataValue><Value>([0-9]+)</Value>");
    std::smatch m1, m2;
    ASSERT_TRUE(std::regex_search(first, m1, statusRow)) << first;
    ASSERT_TRUE(std::regex_search(second, m2, statusRow)) << second;
    EXPECT_NE(m1[1].str(), m2[1].str());
    // One STATUSID row and one row for each of the four ids asked for. Id 99 is not in the site
    // but still gets its row.
    EXPECT_EQ(CountOf(first, "<VorederAvedDataRow>"), 5u);
    for (const char* value : {"<Value>CLOSE</Value>", "<Value>LOCKED</Value>", "<Value>ACTIVATED</Value>",
                              "<Value>ALARM</Value>", "<string>DOOREXIST</string>"})
        EXPECT_NE(first.find(value), std::string::npos) << value;
}

// What one states reply says: its STATUSID and the UNIQUEID of each state row, in order.
struct SStatesReply {
    // Stays -1 if the reply has no leading STATUSID row, for example when it is a fault. The tests
    // then fail on their comparison with a positive id.
    long long statusId = -1;
    std::vector<std::string> ids;
    std::string body;
};

SStatesReply ParseStates(const std::string& body) {
    SStatesReply out;
    out.body = body;
    // The part that follows a key's name in a row, shared by both patterns. Its group 1 captures
    // the value.
    const std::string value = "</string></key><value><VorederAvedDataValue><Value>([^<]*)</Value>";
    std::smatch m;
    if (std::regex_search(body, m, std::regex("^<\\?xml[^>]*><ArrayOfVorederAvedDataRow><VorederAvedDataRow><item>"
                                              "<key><string>STATUSID" + value)))
        out.statusId = std::stoll(m[1].str());
    std::regex id("<string>UNIQUEID" + value);
    // Ids are kept in reply order and duplicates are not removed, so comparing the list also
    // checks order and that no component is named twice.
    for (std::sregex_iterator it(body.begin(), body.end(), id), end; it != end; ++it) out.ids.push_back((*it)[1]);
    return out;
}

// The states request as the plug-in sends it, for the fixture's site.
class SimulatorStatesTest : public SimulatorTest {
protected:
    // statusPart is the raw end of the query, ampersand included, so a test can send a malformed
    // status id or leave the parameter out.
    SStatesReply States(const std::string& ids, const std::string& statusPart) {
        return ParseStates(Service("ComponentsStates?sdkey=" + m_key + "&ids=" + ids + statusPart).body);
    }
    SStatesReply Since(const std::string& ids, long long statusId) {
        return States(ids, "&statusid=" + std::to_string(statusId));
    }
    // Must be set with Login at the start of a test; until then it is empty and requests carry no
    // valid key.
    std::string m_key;
};

typedef std::vector<std::string> Ids;

TEST_F(SimulatorStatesTest, RepliesHoldWhatChangedSinceTheStatusId) {
    m_key = Login();
    const std::string ids = "10,21,40,99";
    const SStatesReply all = States(ids, "&statusid=0");
    ASSERT_GT(all.statusId, 0) << all.body;
    EXPECT_EQ(all.ids, (Ids{"10", "21", "40", "99"}));

    // Nothing happened since the first reply, so only the STATUSID row is expected. Its new id is
    // the starting point for the changes below.
    const SStatesReply quiet = Since(ids, all.statusId);
    EXPECT_TRUE(quiet.ids.empty()) << quiet.body;
    EXPECT_GT(quiet.statusId, all.statusId) << "a new status id every reply";

    // A change after status N is in the next reply; an event that leaves a state as it was
    // (relay 21 is already active) is no change.
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "501"}, {"UNIQUEID", "10"}, {"LOCKSTATE", "UNLOCKED"}}));
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "300"}, {"UNIQUEID", "21"}, {"STATE", "ACTIVATED"}}));
    // Of the two events since quiet, only the one for door 10 changed a state, so relay 21 must
    // not appear.
    const SStatesReply door = Since(ids, quiet.statusId);
    EXPECT_EQ(door.ids, Ids{"10"});
    EXPECT_NE(door.body.find("<Value>UNLOCKED</Value>"), std::string::npos) << door.body;
    EXPECT_TRUE(Since(ids, door.statusId).ids.empty()) << "each change is answered once per status";

    // Actions change states too; an earlier status id still answers all that changed since it.
    ASSERT_NE(Service("InputNormal?sdkey=" + m_key + "&id=40", "PUT").body.find(">ok<"), std::string::npos);
    const SStatesReply input = Since(ids, door.statusId);
    EXPECT_EQ(input.ids, Ids{"40"});
    // Asking again with the older id goes back over both changes: the door's, already reported
    // once, and the input's. Replies therefore do not use changes up; what they hold depends on
    // the status id sent.
    EXPECT_EQ(Since(ids, quiet.statusId).ids, (Ids{"10", "40"}));

    // Components added and removed count as changed then; the removed id answers that it is gone.
    ASSERT_TRUE(m_sim.AddComponent("relay", {{"id", "22"}, {"name", "Bollard"}}));
    ASSERT_TRUE(m_sim.RemoveComponent("40", "input"));
    const SStatesReply site = Since("10,40,22", input.statusId);
    // The order follows the ids in the request (10,40,22), not their numeric order. Door 10 is
    // left out because its last change came before input.statusId.
    EXPECT_EQ(site.ids, (Ids{"40", "22"}));
    EXPECT_NE(site.body.find("<string>INPUTEXIST</string>"), std::string::npos) << site.body;
    EXPECT_TRUE(Since("10,40,22", site.statusId).ids.empty());
}

TEST_F(SimulatorStatesTest, StatusIdsItDidNotHandOutGetTheWholeAnswer) {
    m_key = Login();
    const std::string ids = "10,21,40,99";
    const SStatesReply first = States(ids, "&statusid=0");
    // A second reply makes the newest id differ from the first, so ids before the first and after
    // the latest can both be tried below. The margin of 100 leaves room for the ids handed out by
    // the cases that run earlier.
    const SStatesReply latest = Since(ids, first.statusId);
    ASSERT_TRUE(latest.ids.empty()) << latest.body;
    const struct {
        const char* what;
        std::string statusPart;
    } cases[] = {
        {"zero", "&statusid=0"},
        {"missing", ""},
        {"empty", "&statusid="},
        {"not a number", "&statusid=12ab"},
        {"negative", "&statusid=-5"},
        {"not handed out yet", "&statusid=" + std::to_string(latest.statusId + 100)},
        {"below the first (an earlier run's)", "&statusid=1"},
        {"the number before the first", "&statusid=" + std::to_string(first.statusId - 1)},
        {"too long", "&statusid=1234567890123456789012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SStatesReply reply = States(ids, c.statusPart);
        EXPECT_EQ(reply.ids, (Ids{"10", "21", "40", "99"})) << reply.body;
        // Even a request with an unusable status id is given a valid new one, so a client can go
        // on from there with changes only.
        EXPECT_GT(reply.statusId, latest.statusId);
    }
}

// The site setting for load tests: every reply names every listed component.
class SimulatorAllStatesTest : public SimulatorStatesTest {
protected:
    std::string SiteText() override {
        return "server name=\"All\" states=all\nuser name=admin password=secret\n"
               "door id=10 name=Door\nrelay id=21 name=Siren\ninput id=40 name=Zone\n";
    }
};

TEST_F(SimulatorAllStatesTest, EveryReplyNamesEveryComponent) {
    m_key = Login();
    const std::string ids = "10,21,40,99";
    SStatesReply reply = States(ids, "&statusid=0");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(reply.ids, (Ids{"10", "21", "40", "99"})) << reply.body;
        // Rounds 0, 1 and 2 set the door to UNLOCKED, LOCKED and UNLOCKED. Only door 10 is
        // touched, yet the next round expects all four ids, including 99, which the site does not
        // have.
        ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "501"}, {"UNIQUEID", "10"}, {"LOCKSTATE", i % 2 ? "LOCKED" : "UNLOCKED"}}));
        const SStatesReply next = Since(ids, reply.statusId);
        EXPECT_GT(next.statusId, reply.statusId);
        reply = next;
    }
}

TEST_F(SimulatorTest, EventQueueDrainsPerSession) {
    // Both sessions must exist before the events are injected, since a session's queue starts with
    // its login.
    std::string a = Login(), b = Login();
    EXPECT_EQ(CountOf(Service("EventsAndStayAlive?sdkey=" + a).body, "<VorederAvedDataRow>"), 0u);
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "202"}, {"UNIQUEID", "10"}, {"P2TXT", "1234, Jane Roe"}}));
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "208"}, {"UNIQUEID", "10"}, {"DT", "2019-09-01T13:05:09"}}));
    std::string events = Service("EventsAndStayAlive?sdkey=" + a).body;
    EXPECT_EQ(CountOf(events, "<VorederAvedDataRow>"), 2u);
    EXPECT_LT(events.find("<Value>202</Value>"), events.find("<Value>208</Value>"));
    EXPECT_NE(events.find("<Value>1234, Jane Roe</Value>"), std::string::npos);
    EXPECT_NE(events.find("<Value>2019-09-01T13:05:09</Value>"), std::string::npos);
    EXPECT_TRUE(std::regex_search(events, std::regex("<string>DT</string></key><value><VorederAvedDataValue>"
                                                     "<Value>[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}<")));
    // Reading the events removes them from the queue of that session. The next line shows that
    // session b still has both rows.
    EXPECT_EQ(CountOf(Service("EventsAndStayAlive?sdkey=" + a).body, "<VorederAvedDataRow>"), 0u);
    EXPECT_EQ(CountOf(Service("EventsAndStayAlive?sdkey=" + b).body, "<VorederAvedDataRow>"), 2u);
    // Rows about components the user may not see do not reach that user.
    std::string guard = Login("guard", "guard pass");
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "202"}, {"UNIQUEID", "11"}}));
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "202"}, {"UNIQUEID", "10"}}));
    std::string seen = Service("EventsAndStayAlive?sdkey=" + guard).body;
    // One row shows two things: the event for door 11 was held back, and the two earlier events
    // for door 10, which guard may see, are absent because they came before guard's login.
    EXPECT_EQ(CountOf(seen, "<VorederAvedDataRow>"), 1u);
    EXPECT_EQ(seen.find("<Value>11</Value>"), std::string::npos);
}

TEST_F(SimulatorTest, ActionsChangeStateAndQueueTheirEvents) {
    struct Case {
        std::string path;
        const char* kind;
        const char* id;
        const char* stateKey;
        const char* stateValue;
        const char* code;
    };
    // The cases share one door, one relay and one input and run in this order, mostly setting a
    // state and then its opposite. The expected values hold for this order, so a new case belongs
    // beside its counterpart.
    const Case cases[] = {
        {"UnlockDoor?sdKey=%s&id=10", "door", "10", "LOCKSTATE", "UNLOCKED", "501"},
        {"LockDoor?sdKey=%s&id=10", "door", "10", "LOCKSTATE", "LOCKED", "500"},
        {"ArmDoor?sdkey=%s&id=10", "door", "10", "ARMED", "1", "70"},
        {"DisarmDoor?sdkey=%s&id=10", "door", "10", "ARMED", "0", "71"},
        {"DisableReader?sdkey=%s&id=10", "door", "10", "READERDISABLE", "1", "81"},
        {"EnableReader?sdKey=%s&id=10", "door", "10", "READERDISABLE", "0", "80"},
        {"ActivateRelay?sdKey=%s&id=20", "relay", "20", "STATE", "ACTIVATED", "300"},
        {"DeactivateRelay?sdKey=%s&id=20", "relay", "20", "STATE", "DEACTIVATED", "301"},
        {"InputNoSupervision?sdkey=%s&id=40", "input", "40", "STATE", "ALARM_NOTSUPERVISED", "141"},
        {"InputNormal?sdkey=%s&id=40", "input", "40", "STATE", "NORMAL_NOTSUPERVISED", "143"},
        {"InputContinuousSupervision?sdkey=%s&id=40", "input", "40", "STATE", "NORMAL", "140"},
    };
    std::string key = Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string path = c.path;
        // Swaps the two characters %s for the key. Each path needs exactly this mark: find would
        // return npos without it and replace would throw.
        path.replace(path.find("%s"), 2, key);
        EXPECT_NE(Service(path, "PUT").body.find("<ServiceCommandResult>ok</ServiceCommandResult>"), std::string::npos);
        // The state is read through the simulator's control interface, not through the service, so
        // it does not touch the session's event queue.
        EXPECT_EQ(m_sim.State(c.id, c.kind)[c.stateKey], c.stateValue);
        // Fetching the events in every round also empties the queue, so a row found here comes
        // from this action and not from an earlier case.
        std::string events = Service("EventsAndStayAlive?sdkey=" + key).body;
        EXPECT_NE(events.find("<string>ENUM</string></key><value><VorederAvedDataValue><Value>" + std::string(c.code) +
                              "</Value>"),
                  std::string::npos)
            << events;
        EXPECT_NE(events.find("<string>" + std::string(c.stateKey) + "</string></key><value><VorederAvedDataValue>"
                              "<Value>" + c.stateValue + "</Value>"),
                  std::string::npos)
            << events;
    }
}

TEST_F(SimulatorTest, ActionsAreRefusedWithTheMatchingFault) {
    struct Case {
        const char* what;
        std::string path;
        const char* method;
        const char* message;
    };
    std::string admin = Login(), guard = Login("guard", "guard pass");
    const Case cases[] = {
        {"unknown id", "LockDoor?sdKey=" + admin + "&id=99", "PUT", "VOREDERAVED_COMMAND_INVALID"},
        {"id of another kind", "LockDoor?sdKey=" + admin + "&id=20", "PUT", "VOREDERAVED_COMMAND_INVALID"},
        {"no partition", "ArmDoor?sdkey=" + admin + "&id=11", "PUT", "VOREDERAVED_COMMAND_INVALID"},
        {"bad delay", "TemporarilyUnlockDoor?sdkey=" + admin + "&id=10&delay=x", "PUT", "VOREDERAVED_COMMAND_INVALID"},
        {"not in rights", "LockDoor?sdKey=" + guard + "&id=11", "PUT", "VOREDERAVED_SECURITYRESTRICTED"},
        {"relay not in rights", "ActivateRelay?sdKey=" + guard + "&id=21", "PUT", "VOREDERAVED_SECURITYRESTRICTED"},
        {"no session", "LockDoor?sdKey=nokey&id=10", "PUT", "VOREDERAVED_NOT_LOGIN"},
        {"GET instead of PUT", "LockDoor?sdKey=" + admin + "&id=10", "GET", "VOREDERAVED_COMMANDINVALIDKEYWORD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = Service(c.path, c.method).body;
        EXPECT_NE(Between(body, "<Message>", "</Message>").find(c.message), std::string::npos) << body;
    }
    // Guard's refused LockDoor was aimed at this door. Its state must be as the site defines it.
    EXPECT_EQ(m_sim.State("11", "door")["LOCKSTATE"], "UNLOCKED");
    // Refused commands queue no event either, not even for admin, whose session was open
    // throughout.
    EXPECT_EQ(CountOf(Service("EventsAndStayAlive?sdkey=" + admin).body, "<VorederAvedDataRow>"), 0u);
}

// The service's time stands still and moves only when the test says so.
class SimulatorClockTest : public SimulatorTest {
protected:
    std::vector<std::string> ExtraArgs() override { return {"--manual-clock"}; }
    // ASSERT_EQ in a helper returns only from the helper; the failure is recorded, but the test
    // that called Advance runs on.
    void Advance(int ms) { ASSERT_EQ(m_sim.Control("clock", {{"advance", std::to_string(ms)}}).status, 200); }
};

TEST_F(SimulatorClockTest, TemporaryActionsUndoThemselvesAfterTheDelay) {
    std::string key = Login();
    // Delays are in seconds and the clock in milliseconds. With delay=1 for the door and delay=2
    // for the relay, the clock below goes to 999 (nothing undone), 1000 (door locked again) and
    // 2000 (relay off). The time the requests take does not count, so the limits can be tested
    // exactly.
    ASSERT_NE(Service("TemporarilyUnlockDoor?sdkey=" + key + "&id=10&delay=1", "PUT").body.find(">ok<"),
              std::string::npos);
    ASSERT_NE(Service("TemporarilyActivateRelay?sdkey=" + key + "&id=20&delay=2", "PUT").body.find(">ok<"),
              std::string::npos);
    EXPECT_EQ(m_sim.State("10", "door")["LOCKSTATE"], "UNLOCKED");
    EXPECT_EQ(m_sim.State("20", "relay")["STATE"], "ACTIVATED");
    Advance(999);
    EXPECT_EQ(m_sim.State("10", "door")["LOCKSTATE"], "UNLOCKED");
    Advance(1);
    EXPECT_EQ(m_sim.State("10", "door")["LOCKSTATE"], "LOCKED");
    EXPECT_EQ(m_sim.State("20", "relay")["STATE"], "ACTIVATED");
    Advance(1000);
    EXPECT_EQ(m_sim.State("20", "relay")["STATE"], "DEACTIVATED");
    std::string events = Service("EventsAndStayAlive?sdkey=" + key).body;
    // Two rows for the actions and two for their undoing, which is reported like any other change.
    // The comparisons below fix the order: unlocked, locked, relay off.
    EXPECT_EQ(CountOf(events, "<VorederAvedDataRow>"), 4u);
    EXPECT_LT(events.find("<Value>501</Value>"), events.find("<Value>500</Value>"));
    EXPECT_LT(events.find("<Value>500</Value>"), events.find("<Value>301</Value>"));
}

TEST_F(SimulatorClockTest, ClockCommandNeedsAnAmount) {
    // The amount must be a whole number and nothing else: empty text, a sign or a unit after the
    // digits is refused with 400.
    for (const char* bad : {"", "x", "-5", "10ms"})
        EXPECT_EQ(m_sim.Control("clock", {{"advance", bad}}).status, 400) << bad;
}

TEST_F(SimulatorTest, ClockCommandNeedsTheManualClock) {
    auto r = m_sim.Control("clock", {{"advance", "10"}});
    EXPECT_EQ(r.status, 400);
    // The message names the option that is needed, so whoever wrote the test sees why the clock
    // did not move.
    EXPECT_NE(r.body.find("--manual-clock"), std::string::npos) << r.body;
}

TEST_F(SimulatorTest, RenameChangesTheNameAndQueuesTheRenameEvent) {
    struct Case {
        const char* collection;
        const char* root;
        const char* id;
        const char* code;
    };
    const Case cases[] = {{"Doors", "Door", "10", "410"}, {"Relays", "Relay", "20", "428"}, {"Inputs", "Input", "31", "420"}};
    std::string key = Login();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.collection);
        SFetchOptions o;
        o.method = "PUT";
        // The name is sent with an escaped ampersand. The event and the list below must show it
        // escaped again, once and not twice. The path uses the plural (Doors), the root element
        // the singular (Door).
        o.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + std::string(c.root) + "><ID>" + c.id +
                 "</ID><State>Modified</State><PrimaryName>New &amp; shiny</PrimaryName></" + c.root + ">";
        SFetch f = Fetch(Url("/TessaroService/" + std::string(c.collection) + "/" + c.id + "?sdkey=" + key), o);
        EXPECT_NE(f.body.find("<ServiceCommandResult>ok</ServiceCommandResult>"), std::string::npos) << f.body;
        std::string events = Service("EventsAndStayAlive?sdkey=" + key).body;
        EXPECT_NE(events.find("<Value>" + std::string(c.code) + "</Value>"), std::string::npos);
        EXPECT_NE(events.find("<string>P3TXT</string></key><value><VorederAvedDataValue><Value>New &amp; shiny</Value>"),
                  std::string::npos)
            << events;
        EXPECT_NE(Service(std::string(c.collection) + "?sdKey=" + key).body.find("<Description>New &amp; shiny<"),
                  std::string::npos);
        // The id in the body contradicts the one in the path. Such a change is refused instead of
        // being applied to either.
        o.body = "<" + std::string(c.root) + "><ID>other</ID><State>Modified</State><PrimaryName>X</PrimaryName></" +
                 c.root + ">";
        f = Fetch(Url("/TessaroService/" + std::string(c.collection) + "/" + c.id + "?sdkey=" + key), o);
        EXPECT_NE(f.body.find("VOREDERAVED_CHANGECOMMAND_ERROR"), std::string::npos) << f.body;
    }
}

TEST_F(SimulatorTest, ControlInterfaceChangesTheSite) {
    std::string key = Login();
    ASSERT_TRUE(m_sim.AddComponent("relay", {{"id", "22"}, {"name", "Lift"}}));
    EXPECT_NE(Service("Relays?sdKey=" + key).body.find("<ID>22</ID><Description>Lift</Description>"), std::string::npos);
    ASSERT_TRUE(m_sim.RemoveComponent("11", "door"));
    EXPECT_EQ(Service("Doors?sdKey=" + key).body.find("<ID>11</ID>"), std::string::npos);
    // Id 22 was added as a relay above, and a second one is refused. An unknown kind and an
    // unknown configuration code are refused in the same way further down.
    EXPECT_FALSE(m_sim.AddComponent("relay", {{"id", "22"}, {"name", "Twice"}}));
    EXPECT_FALSE(m_sim.AddComponent("lift", {{"id", "23"}, {"name", "x"}}));
    ASSERT_TRUE(m_sim.Rename("20", "Main gate"));
    ASSERT_TRUE(m_sim.ConfigChange(417));
    EXPECT_FALSE(m_sim.ConfigChange(999));
    std::string events = Service("EventsAndStayAlive?sdkey=" + key).body;
    // The rename queued its own row (428, the code for relays) before the configuration change,
    // and rows arrive in the order in which they were made.
    EXPECT_LT(events.find("<Value>428</Value>"), events.find("<Value>417</Value>"));
    EXPECT_EQ(m_sim.State("20")["name"], "Main gate");
    // An injected row with state keys moves the site's state as well.
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "120"}, {"UNIQUEID", "31"}, {"P3ID", "10"}, {"OPENSTATE", "FORCED"}}));
    // The row is about input 31, the contact of door 10, and P3ID names the door. OPENSTATE is a
    // door's state, so it is the door that changes.
    EXPECT_EQ(m_sim.State("10", "door")["OPENSTATE"], "FORCED");
}

TEST_F(SimulatorTest, RequestLogMasksKeysAndCredentials) {
    std::string key = Login();
    Service("Doors?sdKey=" + key);
    Service("LockDoor?sdKey=" + key + "&id=10", "PUT");
    Service("EventsAndStayAlive?SDKEY=" + key);
    auto log = m_sim.RequestLog();
    // Four service requests, four entries: reading the log adds none of its own.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].method, "GET");
    EXPECT_EQ(log[0].target,
              "/TessaroService/Login?username=***&password=***&encrypted=1&SourceId=hkbgkjdcpe&ConnectedProgram=***");
    EXPECT_EQ(log[1].target, "/TessaroService/Doors?sdKey=***");
    EXPECT_EQ(log[2].method, "PUT");
    EXPECT_EQ(log[2].target, "/TessaroService/LockDoor?sdKey=***&id=10");
    // The parameter's name is matched without regard to case but logged as it was sent.
    EXPECT_EQ(log[3].target, "/TessaroService/EventsAndStayAlive?SDKEY=***");
    for (const auto& e : log) {
        EXPECT_EQ(e.target.find(key), std::string::npos);
        EXPECT_EQ(e.scheme, "http");
        // Checks the unit: a time since 1970 in seconds would be about a thousand times smaller
        // and fail.
        EXPECT_GT(e.ms, 1500000000000LL);
    }
    ASSERT_TRUE(m_sim.ClearRequestLog());
    EXPECT_TRUE(m_sim.RequestLog().empty());
}

TEST_F(SimulatorTest, FaultsAreObservableByAClient) {
    std::string key = Login();
    const std::string doors = Url("/TessaroService/Doors?sdKey=" + key);

    // The faults below are set for the same path, and each takes the place of the one before.
    // Without a count a fault stays in force until it is replaced or cleared.
    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "delay", {{"ms", "400"}, {"count", "1"}}));
    SFetch delayed = Fetch(doors);
    // Ten milliseconds below the delay, so small differences between the two processes' timing do
    // not fail the test.
    EXPECT_GE(delayed.seconds, 0.39);
    EXPECT_NE(delayed.body.find("LightComponentOfDoor"), std::string::npos);
    // count 1: applied once, then gone (what the next request's time would show only on an
    // idle machine)
    EXPECT_EQ(m_sim.Control("faults").body, "");
    EXPECT_NE(Fetch(doors).body.find("LightComponentOfDoor"), std::string::npos);

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "status", {{"status", "503"}, {"body", "busy"}}));
    SFetch status = Fetch(doors);
    EXPECT_EQ(status.status, 503);
    EXPECT_EQ(status.body, "busy");

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "garbage", {{"bytes", "100"}}));
    SFetch garbage = Fetch(doors);
    EXPECT_EQ(garbage.code, CURLE_OK);
    EXPECT_EQ(garbage.body.size(), 100u);
    EXPECT_EQ(garbage.body.find('<'), std::string::npos);

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "truncate"));
    SFetch truncated = Fetch(doors);
    // The reply announces more bytes than arrive before the connection closes. libcurl reports
    // this as an error although the status line was fine, and the part received stays in body.
    EXPECT_EQ(truncated.code, CURLE_PARTIAL_FILE);
    EXPECT_NE(truncated.body.find("<?xml"), std::string::npos);

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "drop"));
    SFetch dropped = Fetch(doors);
    // The connection is closed before a single byte is sent, which libcurl tells apart from a
    // reply that breaks off.
    EXPECT_EQ(dropped.code, CURLE_GOT_NOTHING);
    EXPECT_TRUE(dropped.body.empty());

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "drip", {{"bytes", "200"}, {"ms", "50"}}));
    SFetch dripped = Fetch(doors);
    EXPECT_EQ(dripped.code, CURLE_OK);
    EXPECT_NE(dripped.body.find("</ArrayOfLightComponentOfDoor>"), std::string::npos);
    // The reply comes in pieces of 200 bytes with 50 ms between them. It is whole in the end, and
    // at least one pause must have occurred.
    EXPECT_GE(dripped.seconds, 0.05);
    SFetchOptions quick;
    quick.timeoutMs = 300;
    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "drip", {{"bytes", "1"}, {"ms", "100"}}));
    // One byte every 100 ms lets only a few bytes through in 300 ms. Data still flows, but the
    // time limit is for the whole transfer, so it ends.
    EXPECT_EQ(Fetch(doors, quick).code, CURLE_OPERATION_TIMEDOUT);

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "oversize"));
    SFetchOptions capped;
    capped.limit = 4 * 1024 * 1024;
    SFetch big = Fetch(doors, capped);
    // The error comes from this side: Write returns 0 once more than 4 MiB have arrived. body
    // holds only about the first of these.
    EXPECT_EQ(big.code, CURLE_WRITE_ERROR);
    EXPECT_GT(big.received, capped.limit);

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "expired"));
    EXPECT_NE(Fetch(doors).body.find("VOREDERAVED_NOT_LOGIN"), std::string::npos);
    // The fault imitates an expired session on one path only. The session itself is alive, so the
    // same key still works for the relays.
    EXPECT_NE(Service("Relays?sdKey=" + key).body.find("LightComponentOfRelay"), std::string::npos);

    ASSERT_TRUE(m_sim.SetFault("TessaroService/Doors", "fault", {{"message", "VOREDERAVED_NO_SERVER_CONNECTION"}}));
    EXPECT_EQ(Between(Fetch(doors).body, "<Message>", "</Message>"), "VOREDERAVED_NO_SERVER_CONNECTION");

    // The longest prefix wins; clearing a prefix restores the normal reply.
    ASSERT_TRUE(m_sim.SetFault("TessaroService/", "drop"));
    // Two faults now match this path. The one for Doors is more specific and answers, while the
    // relays fall under the drop for the whole service.
    EXPECT_EQ(Between(Fetch(doors).body, "<Message>", "</Message>"), "VOREDERAVED_NO_SERVER_CONNECTION");
    EXPECT_EQ(Service("Relays?sdKey=" + key).code, CURLE_GOT_NOTHING);
    ASSERT_TRUE(m_sim.ClearFaults("TessaroService/Doors"));
    // With its own fault gone, Doors is covered by the shorter prefix, so it is dropped too.
    EXPECT_EQ(Fetch(doors).code, CURLE_GOT_NOTHING);
    ASSERT_TRUE(m_sim.ClearFaults());
    EXPECT_NE(Fetch(doors).body.find("LightComponentOfDoor"), std::string::npos);
    EXPECT_FALSE(m_sim.SetFault("TessaroService/Doors", "melt"));
}

TEST_F(SimulatorTest, FaultsThatReplaceTheReplyLeaveTheEventsQueued) {
    std::string key = Login();
    ASSERT_TRUE(m_sim.InjectEvent({{"ENUM", "202"}, {"UNIQUEID", "10"}}));
    ASSERT_TRUE(m_sim.SetFault("TessaroService/EventsAndStayAlive", "drop", {{"count", "1"}}));
    EXPECT_EQ(Service("EventsAndStayAlive?sdkey=" + key).code, CURLE_GOT_NOTHING);
    // The lost reply did not use the event up. The fault had count 1, so this second request gets
    // through and finds the row still waiting.
    EXPECT_EQ(CountOf(Service("EventsAndStayAlive?sdkey=" + key).body, "<VorederAvedDataRow>"), 1u);
}

TEST(SimulatorSessions, IdleSessionsAreForgottenAndUsedOnesKept) {
    SSimOptions o;
    o.siteFile = SimProcess::SitePath("test.site");
    o.extraArgs = {"--session-idle-seconds", "1", "--manual-clock"};
    SimProcess sim(o);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    auto login = [&] {
        return Between(Fetch(sim.HttpUrl() + LoginTarget("admin", "secret", "secret")).body, "<SessionKey>",
                       "</SessionKey>");
    };
    auto advance = [&](int ms) { return sim.Control("clock", {{"advance", std::to_string(ms)}}).status; };
    // Both sessions start at clock 0. The requests to used at 600 restart its idle time, so at
    // 1000 idle has rested for 1000 ms and used for 400. One millisecond more takes idle over the
    // limit of one second.
    std::string idle = login(), used = login();
    const std::string events = sim.HttpUrl() + "/TessaroService/EventsAndStayAlive?sdkey=";
    ASSERT_EQ(advance(600), 200);
    EXPECT_EQ(Fetch(events + used).body.find("StandardFault"), std::string::npos);
    ASSERT_EQ(advance(400), 200);
    EXPECT_EQ(sim.SessionCount(), 2);  // idle for exactly the limit: still there
    ASSERT_EQ(advance(1), 200);
    // The count falls without a request for the idle session: it is removed by the passing of
    // time, not only when its key is tried.
    EXPECT_EQ(sim.SessionCount(), 1);
    EXPECT_NE(Fetch(events + idle).body.find("VOREDERAVED_NOT_LOGIN"), std::string::npos);
    EXPECT_EQ(Fetch(events + used).body.find("StandardFault"), std::string::npos);
}

TEST(SimulatorScript, RepeatingEventsArriveAgainAndAgain) {
    SSimOptions o;
    // Without the manual clock the script runs in real time, one event each 0.1 s. The login below
    // leaves out encrypted, and its name and password are read as plain text.
    o.siteText = "user name=a password=b\ndoor id=1 name=D\nevent every=0.1 ENUM=120 UNIQUEID=1 OPENSTATE=OPEN\n";
    SimProcess sim(o);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    std::string key =
        Between(Fetch(sim.HttpUrl() + "/TessaroService/Login?username=a&password=b&ConnectedProgram=" + kProgram).body,
                "<SessionKey>", "</SessionKey>");
    ASSERT_FALSE(key.empty());
    size_t rows = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (rows < 3 && Clock::now() < deadline) {
        // Each reading empties the queue, so the rows are added up over the rounds. The loop ends
        // as soon as three have come and waits at most about five seconds.
        rows += CountOf(Fetch(sim.HttpUrl() + "/TessaroService/EventsAndStayAlive?sdkey=" + key).body,
                        "<VorederAvedDataRow>");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(rows, 3u);
}

TEST(SimulatorSite, BadSiteFilesNameTheLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"user name=a password=b\ndoor id=1 name=x colour=red\n", "line 2: unknown key 'colour' for door"},
        {"# c\n\nuser name=a password=b\nrelay id=2 name=\"open\n", "line 4: unterminated quote"},
        {"user name=a password=b\nwindow id=3\n", "line 2: unknown record 'window'"},
        {"user name=a password=b\ninput id=4 name=x\ninput id=4 name=y\n", "line 3: duplicate input id '4'"},
        {"user name=a password=b\ndoor id=5 name=x unlock=soon\n", "line 2: bad value 'soon' for unlock"},
        {"user name=a\n", "line 1: user needs password="},
        {"door id=6 name=x\n", "the site has no user record"},
        {"user name=a password=b\nevent ENUM=1\n", "line 2: event needs after= or every="},
        {"user name=a password=b doors=1,,2\n", "line 1: bad value '1,,2' for doors"},
        {"server states=some\nuser name=a password=b\n", "line 1: bad value 'some' for states"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SSimOptions o;
        o.siteText = c.text;
        SimProcess sim;
        EXPECT_FALSE(sim.Start(o));
        EXPECT_NE(sim.Error().find(c.expected), std::string::npos) << sim.Error();
    }
    // Checks the demo site file without keeping a server running. std::system gives 0 only if the
    // command ran and exited with 0.
    EXPECT_EQ(std::system((SimProcess::BinaryPath() + " --site " + SimProcess::SitePath("demo.site") +
                           " --check > /dev/null").c_str()),
              0);
}

TEST_F(SimulatorTest, OperatorInfosAnswerByTheRightToReadThem) {
    struct Case {
        const char* what;
        std::string key;
        const char* id;
        const char* expected;
    };
    // The two users differ in the right to read operators. Guard is refused even for operator 18,
    // which is guard's own record.
    const std::string admin = Login(), guard = Login("guard", "guard pass");
    const Case cases[] = {
        {"with the right", admin, "18", "<Value>guard</Value>"},
        {"unknown operator", admin, "99", "<Message>VOREDERAVED_COMMAND_INVALID</Message>"},
        {"without the right", guard, "18", "<Message>VOREDERAVED_SECURITYRESTRICTED</Message>"},
        {"session gone", "nokey", "18", "<Message>VOREDERAVED_NOT_LOGIN</Message>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string body = Service("OperatorInfos/" + std::string(c.id) + "?sdkey=" + c.key).body;
        EXPECT_NE(body.find(c.expected), std::string::npos) << body;
    }
}

TEST_F(SimulatorTest, SurvivesMalformedRequests) {
    const char* targets[] = {
        "/TessaroService/Login?username=%ZZ&password=%&encrypted=1&ConnectedProgram=%%%",
        "/TessaroService/Login?username=QUJD&password=====&encrypted=1",
        "/TessaroService/Login?username=&&&&=&password",
        "/TessaroService/ComponentsStates?sdkey=x&ids=,,,",
        "/TessaroService/Doors/%00?sdKey=x",
        "/TessaroService//?",
        "/TessaroService/EventsAndStayAlive?sdkey",
        "/",
        "/_sim/",
        "/_sim/fault?path=x&kind=delay&ms=99999999999999",
        "/_sim/fault?path=x&kind=delay&count=-5",
        "/_sim/add?kind=door&id=&name=",
        "/_sim/add?kind=door&id=7&name=x&partition=%22",
        "/_sim/event",
        "/_sim/rename?id=nothing&name=x",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        // Any HTTP status will do; 0 would mean that no answer came, as after a crash or a closed
        // connection. The clean exit checked in TearDown covers the rest.
        EXPECT_NE(m_sim.Request("GET", target).status, 0);
    }
    std::string key = Login();
    // A body of 1 MiB that is no XML, followed by one whose Door element is never closed. Neither
    // may change the door, so its name is compared afterwards.
    std::string huge(1 << 20, 'a');
    EXPECT_NE(m_sim.Request("PUT", "/TessaroService/Doors/10?sdkey=" + key, huge).status, 0);
    EXPECT_NE(m_sim.Request("PUT", "/TessaroService/Doors/10?sdkey=" + key, "<Door><ID>10</ID>").status, 0);
    EXPECT_EQ(m_sim.State("10", "door")["name"], "Front door");
    EXPECT_NE(Service("Doors?sdKey=" + key).body.find("LightComponentOfDoor"), std::string::npos);
}

TEST(SimulatorLifecycle, StopsByItselfAfterItsTimeLimitAndOnSigterm) {
    SSimOptions o;
    o.siteFile = SimProcess::SitePath("test.site");
    o.maxSeconds = 1;
    SimProcess limited(o);
    ASSERT_TRUE(limited.Running()) << limited.Error();
    EXPECT_EQ(limited.WaitForExit(5000), 0);

    // With a limit of 60 seconds, an exit within the 5 seconds waited for below can only be due to
    // the signal.
    o.maxSeconds = 60;
    SimProcess signalled(o);
    ASSERT_TRUE(signalled.Running()) << signalled.Error();
    ::kill(signalled.Pid(), SIGTERM);
    EXPECT_EQ(signalled.WaitForExit(5000), 0);
}

TEST(SimulatorLifecycle, StopsWhenItsParentDies) {
    qv::test::TempWorkDir scratch;
    ASSERT_NO_FATAL_FAILURE(scratch.Make("zudodivo-orphan"));
    const std::string dir = scratch.Path();
    // The shell starts the simulator, waits until it listens, then exits.
    const std::string script = SimProcess::BinaryPath() + " --site " + SimProcess::SitePath("test.site") +
                               " --ready-file " + dir + "/ready > /dev/null & echo $! > " + dir +
                               "/pid; i=0; while [ ! -s " + dir + "/ready ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done";
    // The outer quotes keep the first shell from expanding $! and $i, so the script and the paths
    // in it must not contain a single quote. The script waits up to 500 times 0.01 s, about five
    // seconds, for the ready file; when it exits, the simulator has lost its parent.
    ASSERT_EQ(std::system(("sh -c '" + script + "'").c_str()), 0);
    std::string pidText = Shell("cat " + dir + "/pid");
    int pid = std::atoi(pidText.c_str());
    // An empty or missing pid file gives 0, and kill with 0 would hit the test's own process
    // group. Process 1 is ruled out as well.
    ASSERT_GT(pid, 1);
    auto alive = [pid] {
        std::string stat = Shell("cat /proc/" + std::to_string(pid) + "/stat 2>/dev/null");
        // The stat line looks like "812 (name) S 1 ...". The name may itself contain a bracket, so
        // the last one is searched for, and the state letter is two characters on. Z is a process
        // that has ended but was not collected yet, and it counts as dead. An empty text means the
        // process is gone.
        size_t close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
    };
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (alive() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(alive());
    // Only for a failed test: the simulator must not go on running after it.
    if (alive()) ::kill(pid, SIGKILL);
}

TEST(SimulatorListener, ListensOnTheAddressGivenOnly) {
    // 127.0.0.2 is a loopback address like 127.0.0.1 but another endpoint: what a veth
    // address of a network namespace is to the simulator.
    SSimOptions o;
    o.siteFile = SimProcess::SitePath("test.site");
    o.extraArgs = {"--address", "127.0.0.2"};
    SimProcess sim(o);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    const std::string port = std::to_string(sim.HttpPort());
    SFetch there = Fetch("http://127.0.0.2:" + port + "/TessaroService/ismac");
    EXPECT_EQ(there.code, CURLE_OK);
    EXPECT_EQ(there.status, 200);
    EXPECT_NE(there.body.find("CONNECTIONNAME"), std::string::npos);
    // The same port on the other loopback address must refuse the connection, which a listener on
    // all addresses would not do.
    EXPECT_EQ(Fetch("http://127.0.0.1:" + port + "/TessaroService/ismac").code, CURLE_COULDNT_CONNECT);
    EXPECT_EQ(Fetch("http://127.0.0.2:" + port + "/_sim/stop").status, 200);
    EXPECT_EQ(sim.WaitForExit(5000), 0);

    for (const char* bad : {"localhost", "127.0.0.300", "203.0.113.7"}) {  // a name, no address, not ours
        // Starts from the working options and changes the address alone, so the address is the
        // only reason left for the refusal.
        SSimOptions b = o;
        b.extraArgs = {"--address", bad};
        SimProcess refused;
        EXPECT_FALSE(refused.Start(b)) << bad;
        EXPECT_NE(refused.Error().find("cannot listen on"), std::string::npos) << bad << ": " << refused.Error();
    }
}

TEST(SimulatorLog, IsWrittenToTheRequestLogFileAsWell) {
    qv::test::TempWorkDir scratch;
    ASSERT_NO_FATAL_FAILURE(scratch.Make("zudodivo-log"));
    const std::string file = scratch.Path() + "/requests.log";
    SSimOptions o;
    o.siteFile = SimProcess::SitePath("test.site");
    o.extraArgs = {"--request-log", file};
    SimProcess sim(o);
    ASSERT_TRUE(sim.Running()) << sim.Error();
    Fetch(sim.HttpUrl() + LoginTarget("admin", "secret", "secret"));
    // The key is invented and the request is refused, but it is still logged, and the key is
    // masked without being known to the simulator.
    Fetch(sim.HttpUrl() + "/TessaroService/Doors?sdKey=abc123");
    auto entries = SimProcess::ParseLog(Shell("cat " + file));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].target, "/TessaroService/Doors?sdKey=***");
    EXPECT_EQ(Shell("cat " + file).find("abc123"), std::string::npos);
    EXPECT_EQ(sim.Stop(), 0);
}

// Has no SetUp that starts the simulator, because each test chooses its certificate with StartWith
// first. The certificates are made once for all the tests here and shared through the static
// directory.
class SimulatorTlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(s_certsDir.Make("zudodivo-certs"));
        s_dir = s_certsDir.Path();
        ASSERT_TRUE(SimProcess::MakeTestCerts(s_dir));
    }
    static void TearDownTestSuite() { s_certsDir.Leave(); }
    // The name picks a certificate and its key from the shared directory: "server" gives
    // server.pem and server.key.
    bool StartWith(const std::string& name) {
        SSimOptions o;
        o.siteFile = SimProcess::SitePath("test.site");
        o.https = true;
        o.certFile = s_dir + "/" + name + ".pem";
        o.keyFile = s_dir + "/" + name + ".key";
        return m_sim.Start(o);
    }
    // Trusts only the test authority in ca.pem, with both certificate checks on. Whether the
    // request succeeds therefore depends on the certificate in use and on the host written in the
    // URL.
    SFetch Identity(const std::string& host = "127.0.0.1") {
        SFetchOptions o;
        o.caFile = s_dir + "/ca.pem";
        return Fetch("https://" + host + ":" + std::to_string(m_sim.HttpsPort()) + "/TessaroService/ismac", o);
    }
    static std::string s_dir;
    inline static qv::test::TempWorkDir s_certsDir;
    SimProcess m_sim;
};
std::string SimulatorTlsTest::s_dir;

TEST_F(SimulatorTlsTest, TrustedCertificateConnectsByAddressAndName) {
    ASSERT_TRUE(StartWith("server")) << m_sim.Error();
    EXPECT_GT(m_sim.HttpsPort(), 0);
    // The address and the name lead to the same server, but libcurl compares the certificate with
    // what the URL says, so the certificate must cover both.
    for (const char* host : {"127.0.0.1", "localhost"}) {
        SFetch f = Identity(host);
        EXPECT_EQ(f.code, CURLE_OK) << host;
        EXPECT_NE(f.body.find("CONNECTIONNAME"), std::string::npos);
    }
    auto log = m_sim.RequestLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().scheme, "https");
    SFetch control = Fetch(m_sim.HttpsUrl() + "/_sim/log", SFetchOptions{"GET", "", 5000, 0, s_dir + "/ca.pem"});
    // The control commands are not offered on the HTTPS port; the log above was read by another
    // way.
    EXPECT_EQ(control.status, 404);
}

TEST_F(SimulatorTlsTest, UntrustedOrWrongHostCertificatesAreRefused) {
    for (const char* name : {"selfsigned", "wronghost"}) {
        SCOPED_TRACE(name);
        // The second round starts the same SimProcess object again with another certificate,
        // without an explicit Stop in between.
        ASSERT_TRUE(StartWith(name)) << m_sim.Error();
        SFetch f = Identity();
        // Depending on the libcurl version, a certificate without a trusted issuer is reported
        // under one name or the other; newer versions give both the same value.
        EXPECT_TRUE(f.code == CURLE_PEER_FAILED_VERIFICATION || f.code == CURLE_SSL_CACERT) << f.code;
        SFetchOptions lax;
        lax.verify = false;
        // With the checks off the same server answers, so the refusal above came from the
        // certificate and not from a server that was not listening.
        EXPECT_EQ(Fetch(m_sim.HttpsUrl() + "/TessaroService/ismac", lax).code, CURLE_OK);
    }
}

}  // namespace
