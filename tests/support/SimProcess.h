// Starts the service simulator (zudodivo-sim) as a child process for a test, waits for it
// to listen, talks to its control interface and reads its request log; stops it in the
// destructor. Plain POSIX (fork/exec, loopback sockets); does not link the plug-in code.
// Use from the test's own thread; the simulator also stops by itself when that thread's
// process dies or its --max-seconds limit passes.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace test {

using SimParams = std::vector<std::pair<std::string, std::string>>;

struct SSimOptions {
    std::string siteFile;          // path of a site file, or
    std::string siteText;          // a site text written to a temporary file
    bool https = false;            // also listen on HTTPS (needs certFile and keyFile)
    std::string certFile;
    std::string keyFile;
    int maxSeconds = 120;          // the simulator's own time limit
    int readyTimeoutMs = 10000;    // how long Start waits for the ready line
    std::vector<std::string> extraArgs;
};

struct SSimLogEntry {
    long long ms = 0;
    std::string scheme;   // "http" or "https"
    std::string method;   // "GET", "PUT"
    std::string target;   // "/TessaroService/...?sdkey=***&..."
    std::string body;
};

struct SSimReply {
    int status = 0;       // HTTP status, 0 when the request failed
    std::string body;
    bool Ok() const { return status == 200; }
};

class SimProcess {
public:
    SimProcess() = default;
    explicit SimProcess(const SSimOptions& options) { Start(options); }
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // Starts the simulator and waits for its ready line. False with Error() on failure
    // (the simulator's stderr, e.g. a site file error naming the line, is in Error()).
    bool Start(const SSimOptions& options);
    bool Running() const { return m_pid > 0; }
    const std::string& Error() const { return m_error; }

    static std::string BinaryPath();                       // from ZUDODIVO_BINARY_DIR
    static std::string SitePath(const std::string& name);  // tools/simulator/sites/<name>
    static std::string SourceDir();
    // Runs scripts/make_test_certs.sh into dir (a directory of the caller's own): ca.pem,
    // server.pem/.key, selfsigned.pem/.key, wronghost.pem/.key.
    static bool MakeTestCerts(const std::string& dir);

    int HttpPort() const { return m_httpPort; }
    int HttpsPort() const { return m_httpsPort; }
    std::string HttpUrl() const;   // "http://127.0.0.1:P"
    std::string HttpsUrl() const;  // "https://127.0.0.1:Q"

    // Control interface ("/_sim/<command>?k=v&..."); values are URL-encoded here.
    SSimReply Control(const std::string& command, const SimParams& params = {});
    bool InjectEvent(const SimParams& rowKeys);
    bool Rename(const std::string& id, const std::string& name, const std::string& kind = "");
    bool AddComponent(const std::string& kind, const SimParams& keys);  // kind door|relay|input
    bool RemoveComponent(const std::string& id, const std::string& kind = "");
    bool ConfigChange(int code = 408);
    bool ExpireSessions();
    // Ends the sessions of one user; with operatorEvent the other sessions get a row
    // ENUM 457 with P2ID = that user's operator id.
    bool ExpireSessionsOf(const std::string& user, bool operatorEvent);
    // kind: delay, status, garbage, truncate, drop, drip, oversize, expired, fault;
    // params: count, ms, bytes, status, body, message. count absent = until cleared.
    bool SetFault(const std::string& pathPrefix, const std::string& kind, const SimParams& params = {});
    bool ClearFaults(const std::string& pathPrefix = "");
    // State keys of one component ("OPENSTATE", "LOCKSTATE", "STATE", ... plus "name");
    // empty when unknown. kind may be empty when the id is unique.
    std::map<std::string, std::string> State(const std::string& id, const std::string& kind = "");
    int SessionCount();
    std::vector<SSimLogEntry> RequestLog();
    bool ClearRequestLog();
    // Polls the request log until at least count entries whose target starts with
    // prefix are there or the deadline passes; returns the matching entries.
    std::vector<SSimLogEntry> WaitForRequests(const std::string& targetPrefix, size_t count = 1,
                                              int timeoutMs = 5000);

    // Plain HTTP request to the simulator's HTTP listener (tests of the service itself).
    SSimReply Request(const std::string& method, const std::string& target, const std::string& body = "");

    // Asks the simulator to stop, waits for it (SIGKILL after a deadline); returns its
    // exit status, or -1 when it was not running.
    int Stop();
    // Waits for the simulator to exit by itself; its exit status, or -2 after the
    // deadline (still running), -1 when it was not running.
    int WaitForExit(int timeoutMs);
    int Pid() const { return m_pid; }

    static std::string UrlEncode(const std::string& text);
    static std::vector<SSimLogEntry> ParseLog(const std::string& text);

private:

    int m_pid = -1;
    int m_httpPort = 0;
    int m_httpsPort = 0;
    std::string m_dir;
    std::string m_error;
};

}  // namespace test
}  // namespace qv
