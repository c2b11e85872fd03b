// Child-process control of the service simulator for tests. Runs on the test's thread.
#include "SimProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace qv {
namespace test {

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened gives an empty string, which Start reads as "not ready yet".
std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A plain text search, not a JSON parser: the colon must directly follow the quoted key. The
// offset skips the key, its two quotes and the colon, so for "http":8080 it is 4 + 3 = 7 and atoi
// starts at 8080. The closing quote keeps "http" from matching "https". A missing key gives -1.
int JsonPort(const std::string& text, const std::string& key) {
    size_t p = text.find("\"" + key + "\":");
    if (p == std::string::npos) return -1;
    return std::atoi(text.c_str() + p + key.size() + 3);
}

// Works in a single pass, so an escaped backslash followed by t becomes a backslash and a t, not a
// tab. A lone backslash at the end is kept.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Removes only the files named here. rmdir fails on a directory that is not empty, so a new file
// written into it must join this list or the directory stays behind.
void RemoveTree(const std::string& dir) {
    if (dir.empty()) return;
    for (const char* name : {"site.txt", "ready.json", "ready.json.tmp", "stdout.txt", "stderr.txt"})
        ::unlink((dir + "/" + name).c_str());
    ::rmdir(dir.c_str());
}

}  // namespace

std::string SimProcess::SourceDir() { return ZUDODIVO_SOURCE_DIR; }
std::string SimProcess::BinaryPath() { return std::string(ZUDODIVO_BINARY_DIR) + "/tools/simulator/zudodivo-sim"; }
std::string SimProcess::SitePath(const std::string& name) {
    return SourceDir() + "/tools/simulator/sites/" + name;
}

bool SimProcess::MakeTestCerts(const std::string& dir) {
    std::string command = "sh '" + SourceDir() + "/scripts/make_test_certs.sh' '" + dir + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The child goes first because it may still be writing into the directory.
SimProcess::~SimProcess() {
    Stop();
    RemoveTree(m_dir);
}

// Can be called again on the same object: the earlier child is stopped and the temporary directory
// is reused.
bool SimProcess::Start(const SSimOptions& options) {
    Stop();
    m_error.clear();
    if (m_dir.empty()) {
        // mkdtemp writes the final name over the X characters, so this must be a writable array.
        char tmpl[] = "/tmp/zudodivo-sim.XXXXXX";
        if (!::mkdtemp(tmpl)) {
            m_error = "mkdtemp failed";
            return false;
        }
        m_dir = tmpl;
    }
    // siteFile wins when both are given. The temporary stream below is destroyed at the end of its
    // statement, so the text is flushed and closed before the child opens it.
    std::string site = options.siteFile;
    if (site.empty()) {
        site = m_dir + "/site.txt";
        std::ofstream(site, std::ios::trunc) << options.siteText;
    }
    // A ready file left by an earlier run would pass the check below at once and give the old
    // ports.
    const std::string ready = m_dir + "/ready.json";
    ::unlink(ready.c_str());
    std::vector<std::string> args = {BinaryPath(), "--site", site, "--ready-file", ready,
                                     "--max-seconds", std::to_string(options.maxSeconds)};
    if (options.https) {
        args.insert(args.end(), {"--cert", options.certFile, "--key", options.keyFile});
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    const std::string out = m_dir + "/stdout.txt", err = m_dir + "/stderr.txt";
    // Everything the child needs is prepared here: between fork and exec it may only make
    // async-signal-safe calls (other threads of the test may hold the allocator's lock).
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change from here to the exec. execv
    // needs the closing null pointer.
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        m_error = "fork failed";
        return false;
    }
    // The dup2 copies lose the close-on-exec flag, so the redirected output survives the exec
    // while the original descriptors close. If execv fails, _exit ends the child with 127 without
    // running the exit handlers or flushing the stdio buffers inherited from the test.
    if (pid == 0) {
        int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (o >= 0) ::dup2(o, 1);
        if (e >= 0) ::dup2(e, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    m_pid = pid;
    const auto deadline = Clock::now() + std::chrono::milliseconds(options.readyTimeoutMs);
    while (Clock::now() < deadline) {
        std::string text = ReadFile(ready);
        // The final newline marks the text as complete; without this test a port number could be
        // read half written.
        if (!text.empty() && text.back() == '\n') {
            m_httpPort = JsonPort(text, "http");
            m_httpsPort = JsonPort(text, "https");
            return true;
        }
        int status = 0;
        // Notices a child that died early instead of waiting out the deadline. The call reaps it,
        // so m_pid is cleared to keep a later Stop from signalling a process that is no longer
        // ours.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = ReadFile(err);
            if (m_error.empty()) m_error = "the simulator exited before it was ready";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling for the ready file
    }
    m_error = "the simulator was not ready in time: " + ReadFile(err);
    Stop();
    return false;
}

std::string SimProcess::HttpUrl() const { return "http://127.0.0.1:" + std::to_string(m_httpPort); }
std::string SimProcess::HttpsUrl() const { return "https://127.0.0.1:" + std::to_string(m_httpsPort); }

// The unsigned char keeps bytes above 127 valid for isalnum and makes both halves index 0 to 15. A
// space is 0x20, so it becomes hex[2] and hex[0]: %20. The comma is left as it is.
std::string SimProcess::UrlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == ',') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Every failure on the way returns the untouched reply with status 0, so callers need only Ok() or
// the status.
SSimReply SimProcess::Request(const std::string& method, const std::string& target, const std::string& body) {
    SSimReply reply;
    if (m_httpPort <= 0) return reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return reply;
    // The ten seconds limit each single send or receive, not the whole exchange.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(m_httpPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return reply;
    }
    // Connection: close asks the server to end the connection after its answer, and the reading
    // loop below relies on that: it takes the end of the stream as the end of the body.
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if (!body.empty() || method == "PUT" || method == "POST")
        req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n" + body;
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would end the test.
    size_t sent = 0;
    while (sent < req.size()) {
        ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return reply;
        }
        sent += static_cast<size_t>(n);
    }
    std::string in;
    char buf[8192];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // The end of the stream, an error and a timeout all stop here, and whatever has arrived is
        // still examined. A body cut short after complete headers is therefore returned with its
        // status.
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t end = in.find("\r\n\r\n");
    // The prefix is 9 characters long, so the status code starts at offset 9: "HTTP/1.1 200 OK"
    // gives 200.
    if (in.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
    reply.status = std::atoi(in.c_str() + 9);
    reply.body = in.substr(end + 4);
    return reply;
}

// The first parameter follows a question mark and the others an ampersand: rename with id 5 and
// name "A B" becomes /_sim/rename?id=5&name=A%20B. It goes through the HTTP port even when HTTPS
// is on.
SSimReply SimProcess::Control(const std::string& command, const SimParams& params) {
    std::string target = "/_sim/" + command;
    char sep = '?';
    for (const auto& [k, v] : params) {
        target += sep + UrlEncode(k) + "=" + UrlEncode(v);
        sep = '&';
    }
    return Request("GET", target);
}

bool SimProcess::InjectEvent(const SimParams& rowKeys) { return Control("event", rowKeys).Ok(); }

bool SimProcess::Rename(const std::string& id, const std::string& name, const std::string& kind) {
    SimParams p = {{"id", id}, {"name", name}};
    if (!kind.empty()) p.emplace_back("kind", kind);
    return Control("rename", p).Ok();
}

bool SimProcess::AddComponent(const std::string& kind, const SimParams& keys) {
    SimParams p = {{"kind", kind}};
    p.insert(p.end(), keys.begin(), keys.end());
    return Control("add", p).Ok();
}

bool SimProcess::RemoveComponent(const std::string& id, const std::string& kind) {
    SimParams p = {{"id", id}};
    if (!kind.empty()) p.emplace_back("kind", kind);
    return Control("remove", p).Ok();
}

bool SimProcess::ConfigChange(int code) { return Control("configchange", {{"enum", std::to_string(code)}}).Ok(); }
bool SimProcess::ExpireSessions() { return Control("expire").Ok(); }
bool SimProcess::ExpireSessionsOf(const std::string& user, bool operatorEvent) {
    return Control("expire", {{"user", user}, {"event", operatorEvent ? "1" : "0"}}).Ok();
}

bool SimProcess::SetFault(const std::string& pathPrefix, const std::string& kind, const SimParams& params) {
    SimParams p = {{"path", pathPrefix}, {"kind", kind}};
    p.insert(p.end(), params.begin(), params.end());
    return Control("fault", p).Ok();
}

bool SimProcess::ClearFaults(const std::string& pathPrefix) {
    return Control("clearfaults", pathPrefix.empty() ? SimParams{} : SimParams{{"path", pathPrefix}}).Ok();
}

// Reads the first line only, split at tabs: kind, a field that is skipped, name, then key=value
// fields. A line of door, x, Hall and STATE=1 gives kind=door, name=Hall and STATE=1. A failed
// request or fewer than three fields gives an empty map.
std::map<std::string, std::string> SimProcess::State(const std::string& id, const std::string& kind) {
    SimParams p = {{"id", id}};
    if (!kind.empty()) p.emplace_back("kind", kind);
    std::map<std::string, std::string> state;
    SSimReply r = Control("state", p);
    std::istringstream in(r.body);
    std::string line;
    if (!r.Ok() || !std::getline(in, line)) return state;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, '\t')) fields.push_back(f);
    if (fields.size() < 3) return state;
    state["kind"] = fields[0];
    state["name"] = Unescape(fields[2]);
    for (size_t i = 3; i < fields.size(); ++i) {
        // Splits at the first equals sign, so a value may contain more of them; a field without
        // one is ignored.
        size_t eq = fields[i].find('=');
        if (eq != std::string::npos) state[fields[i].substr(0, eq)] = fields[i].substr(eq + 1);
    }
    return state;
}

// Counts one session per newline. The -1 tells a failed request from a count of zero.
int SimProcess::SessionCount() {
    SSimReply r = Control("sessions");
    if (!r.Ok()) return -1;
    int n = 0;
    for (char c : r.body) n += c == '\n';
    return n;
}

std::vector<SSimLogEntry> SimProcess::ParseLog(const std::string& text) {
    std::vector<SSimLogEntry> entries;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        size_t pos = 0;
        // Split by hand because getline drops an empty last field. A line ending in a tab, as with
        // an empty body, must still give five fields or the size test below would discard it.
        for (;;) {
            size_t tab = line.find('\t', pos);
            f.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
            if (tab == std::string::npos) break;
            pos = tab + 1;
        }
        if (f.size() < 5) continue;
        SSimLogEntry e;
        e.ms = std::atoll(f[0].c_str());
        e.scheme = f[1];
        e.method = f[2];
        // Unescaped only after the split, so an escaped tab inside a target or body does not start
        // a new field.
        e.target = Unescape(f[3]);
        e.body = Unescape(f[4]);
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<SSimLogEntry> SimProcess::RequestLog() { return ParseLog(Control("log").body); }
bool SimProcess::ClearRequestLog() { return Control("clearlog").Ok(); }

std::vector<SSimLogEntry> SimProcess::WaitForRequests(const std::string& targetPrefix, size_t count,
                                                      int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<SSimLogEntry> found;
    for (;;) {
        // Each round reads the whole log again, so earlier matches would be counted twice.
        found.clear();
        for (auto& e : RequestLog())
            if (e.target.compare(0, targetPrefix.size(), targetPrefix) == 0) found.push_back(e);
        // Tested after the read, so the log is looked at once even with a timeout of 0. Fewer than
        // count entries may come back; callers must check the size.
        if (found.size() >= count || Clock::now() >= deadline || !Running()) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling the log
    }
}

int SimProcess::WaitForExit(int timeoutMs) {
    if (m_pid <= 0) return -1;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        int status = 0;
        pid_t r = ::waitpid(m_pid, &status, WNOHANG);
        // A waitpid error means there is no child left to wait for, so the pid is dropped as well.
        // Death by a signal is reported as 128 plus its number: SIGKILL, 9, gives 137.
        if (r == m_pid || r < 0) {
            m_pid = -1;
            return r < 0 ? -1 : (WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // polling the child
    }
    // m_pid is kept here, so the caller can wait again or send a signal, as Stop does.
    return -2;
}

// Goes from a polite request to SIGTERM to SIGKILL, moving on only when WaitForExit returns -2.
// The waits add up to at most 3 + 2 + 5 = 10 seconds, besides the time of the stop request itself,
// whose result is ignored because only the exit counts.
int SimProcess::Stop() {
    if (m_pid <= 0) return -1;
    Control("stop");
    int status = WaitForExit(3000);
    if (status != -2) return status;
    ::kill(m_pid, SIGTERM);
    status = WaitForExit(2000);
    if (status != -2) return status;
    ::kill(m_pid, SIGKILL);
    return WaitForExit(5000);
}

}  // namespace test
}  // namespace qv
