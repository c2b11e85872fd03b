// A small plain-HTTP server on 127.0.0.1 (free port) for the transport tests: records every
// request and answers by path. One thread accepts, one thread serves each connection. It
// stops when destroyed, or by itself after a minute at the latest.
//   /stall...     held until Release() (or the server stops), then 200 "released"
//   /status500    500 with a fault body
//   /big/N        200 with N bytes of body
//   /chunked/N    200 with N bytes of body in chunks, no length announced
//   /hold/N       200, N bytes in chunks, then held until Release(); then the body ends
//   /endless      200 in chunks until the client goes
//   /drop         connection closed without a reply
//   /silent...    never answered: how the client then ends the connection is recorded
//   /keepalive... 200 "kept <target>", the connection kept for the next request
//   /closing...   200 with "Connection: close", sending shut; then as /silent
//   anything else: 200 "reply to <target>", connection closed
// How a connection ended, as its server's next read saw it, is recorded for the last target
// it served (/silent, /keepalive, /closing): "eof" (closed in order), "reset" or "data".
#pragma once

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace qv {
namespace test {

// Answers real client connections so that transport code can be tested over actual sockets. The
// constructor binds the port and starts the accept thread and the watchdog; AcceptLoop hands each
// socket to a worker thread, where Serve reads one request, records it and picks the reply from
// its target. Workers, test calls and Stop share their state under m_mutex and announce changes
// through m_changed, on which the waiting calls sleep. Stop only unblocks the threads by shutting
// the sockets down; the destructor joins them.
struct SServedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class LoopbackServer {
public:
    LoopbackServer() : m_acceptor(m_io, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
        // Port 0 lets the system pick a free port, so the real number has to be read back from the
        // bound socket.
        m_port = m_acceptor.local_endpoint().port();
        m_acceptThread = std::thread([this] { AcceptLoop(); });
        m_watchdog = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_stopping; });
            // Stop locks m_mutex itself and the mutex is not recursive, so it must be free here.
            // If the server was stopped already, the call returns at once.
            lock.unlock();
            Stop();
        });
    }
    ~LoopbackServer() {
        Stop();
        m_watchdog.join();
        // Once this thread has ended nothing adds to m_workers, so the swap below takes the
        // complete list. The workers are then joined without the lock, because each needs m_mutex
        // to finish.
        m_acceptThread.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            workers.swap(m_workers);
        }
        for (std::thread& worker : workers) worker.join();
    }

    std::string Port() const { return std::to_string(m_port); }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }
    std::vector<SServedRequest> Requests() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_requests;
    }
    // Waits until count requests have arrived (false after the deadline).
    bool AwaitRequests(size_t count, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
    }
    // Waits until count connections have been served to their end: the reply written and the
    // sending side shut (false after the deadline).
    bool AwaitServed(size_t count, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, deadline, [&] { return m_served >= count; });
    }
    // How the connection that last served target ended: "eof", "reset" or "data"; empty when
    // it has not ended by the deadline.
    std::string AwaitEnding(const std::string& target, std::chrono::milliseconds deadline = std::chrono::milliseconds(5000)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, deadline, [&] { return m_endings.count(target) > 0; });
        return m_endings.count(target) ? m_endings[target] : std::string();
    }
    // Connections accepted so far.
    size_t Connections() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_connections;
    }

    void Stop() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        m_stopping = true;
        m_changed.notify_all();
        ::shutdown(m_acceptor.native_handle(), SHUT_RDWR);  // wakes the blocked accept
        // Makes blocked reads and writes return. Each worker takes its descriptor out of m_open
        // under this mutex before its socket closes, so a number the system has reused is not shut
        // by mistake.
        for (int fd : m_open) ::shutdown(fd, SHUT_RDWR);
    }

private:
    typedef boost::asio::ip::tcp::socket Socket;

    void AcceptLoop() {
        for (;;) {
            auto socket = std::make_shared<Socket>(m_io);
            boost::system::error_code error;
            m_acceptor.accept(*socket, error);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (error || m_stopping) return;
            ++m_connections;
            m_open.push_back(socket->native_handle());
            m_workers.emplace_back([this, socket] {
                Serve(*socket);
                std::lock_guard<std::mutex> done(m_mutex);  // before the socket closes
                for (size_t i = 0; i < m_open.size(); ++i)
                    if (m_open[i] == socket->native_handle()) m_open.erase(m_open.begin() + i);
                ++m_served;
                m_changed.notify_all();
            });
        }
    }

    static std::string Lower(std::string text) {
        for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        return text;
    }

    bool ReadRequest(Socket& socket, SServedRequest& request, boost::system::error_code& error) {
        std::string buffer;
        size_t end = boost::asio::read_until(socket, boost::asio::dynamic_buffer(buffer), "\r\n\r\n", error);
        if (error) return false;
        std::string head = buffer.substr(0, end);
        size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        size_t space = line.find(' ');
        request.method = line.substr(0, space);
        request.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        for (size_t at = lineEnd + 2; at < end - 2;) {
            size_t next = head.find("\r\n", at);
            std::string header = head.substr(at, next - at);
            size_t colon = header.find(':');
            if (colon != std::string::npos) {
                size_t value = header.find_first_not_of(' ', colon + 1);
                request.headers[Lower(header.substr(0, colon))] = value == std::string::npos ? "" : header.substr(value);
            }
            at = next + 2;
        }
        size_t length = request.headers.count("content-length") ? std::strtoul(request.headers["content-length"].c_str(), nullptr, 10) : 0;
        request.body = buffer.substr(end);
        if (request.body.size() < length) {
            std::string rest(length - request.body.size(), '\0');
            boost::asio::read(socket, boost::asio::buffer(&rest[0], rest.size()), error);
            if (error) return false;
            request.body += rest;
        }
        return true;
    }

    static void Reply(Socket& socket, int status, const std::string& body, bool close = true) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                           "\r\nContent-Type: application/xml\r\n" + (close ? "Connection: close\r\n" : "") +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        boost::system::error_code error;
        boost::asio::write(socket, boost::asio::buffer(head), error);
        if (!error) boost::asio::write(socket, boost::asio::buffer(body), error);
    }

    // A chunked body: the head, then chunks of filler (bytes of them, or until the client
    // goes when endless), the end held until Release() when hold; false when a write failed.
    bool Chunked(Socket& socket, size_t bytes, bool endless, bool hold) {
        boost::system::error_code error;
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n"
                                 "Transfer-Encoding: chunked\r\n\r\n";
        boost::asio::write(socket, boost::asio::buffer(head), error);
        const std::string filler(16384, 'x');
        for (size_t sent = 0; !error && (endless || sent < bytes);) {
            if (Stopping()) return false;
            size_t size = endless ? filler.size() : std::min(filler.size(), bytes - sent);
            char length[16];
            snprintf(length, sizeof length, "%zx\r\n", size);
            boost::asio::write(socket, boost::asio::buffer(std::string(length) + filler.substr(0, size) + "\r\n"), error);
            sent += size;
        }
        if (error) return false;
        if (hold) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released || m_stopping; });
            if (m_stopping) return false;
        }
        boost::asio::write(socket, boost::asio::buffer(std::string("0\r\n\r\n")), error);
        return !error;
    }

    bool Stopping() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_stopping;
    }

    // Reads once more and records how the connection ended for target.
    void RecordEnding(Socket& socket, const std::string& target) {
        char byte = 0;
        boost::system::error_code error;
        size_t got = socket.read_some(boost::asio::buffer(&byte, 1), error);
        Ending(target, error);
        (void)got;
    }

    void Ending(const std::string& target, const boost::system::error_code& error) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;  // the server shut it
        m_endings[target] = !error ? "data"
                            : error == boost::asio::error::eof ? "eof"
                            : error == boost::asio::error::connection_reset ? "reset"
                                                                            : error.message();
        m_changed.notify_all();
    }

    void Serve(Socket& socket) {
        std::string kept;  // the last target of a connection kept open
        for (;;) {
            SServedRequest request;
            boost::system::error_code error;
            if (!ReadRequest(socket, request, error)) {
                if (!kept.empty()) Ending(kept, error);
                return;
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.push_back(request);
                m_changed.notify_all();
            }
            if (request.target.compare(0, 10, "/keepalive") != 0) {
                ServeLast(socket, request.target);
                return;
            }
            Reply(socket, 200, "kept " + request.target, false);
            kept = request.target;
        }
    }

    void ServeLast(Socket& socket, const std::string& target) {
        if (target.compare(0, 7, "/silent") == 0) {
            RecordEnding(socket, target);
            return;
        } else if (target.compare(0, 8, "/closing") == 0) {
            Reply(socket, 200, "closing " + target);
            boost::system::error_code ignored;
            socket.shutdown(Socket::shutdown_send, ignored);
            RecordEnding(socket, target);
            return;
        } else if (target.compare(0, 9, "/chunked/") == 0) {
            if (!Chunked(socket, std::strtoul(target.c_str() + 9, nullptr, 10), false, false)) return;
        } else if (target.compare(0, 6, "/hold/") == 0) {
            if (!Chunked(socket, std::strtoul(target.c_str() + 6, nullptr, 10), false, true)) return;
        } else if (target == "/endless") {
            Chunked(socket, 0, true, false);
            return;
        } else if (target.compare(0, 6, "/stall") == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released || m_stopping; });
            if (m_stopping) return;
            lock.unlock();
            Reply(socket, 200, "released");
        } else if (target == "/status500") {
            Reply(socket, 500, "<StandardFault><Message>VOREDERAVED_COMMANDTIMEOUT</Message></StandardFault>");
        } else if (target.compare(0, 5, "/big/") == 0) {
            Reply(socket, 200, std::string(std::strtoul(target.c_str() + 5, nullptr, 10), 'x'));
        } else if (target == "/drop") {
            return;
        } else {
            Reply(socket, 200, "reply to " + target);
        }
        boost::system::error_code ignored;
        socket.shutdown(Socket::shutdown_send, ignored);
    }

    boost::asio::io_context m_io;
    boost::asio::ip::tcp::acceptor m_acceptor;
    unsigned short m_port = 0;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SServedRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
    std::map<std::string, std::string> m_endings;
    size_t m_connections = 0;
    size_t m_served = 0;
    bool m_released = false;
    bool m_stopping = false;
    std::thread m_acceptThread;
    std::thread m_watchdog;
};

}  // namespace test
}  // namespace qv
