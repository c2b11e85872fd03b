// A small plain-HTTP server on 127.0.0.1 (free port) for the transport tests: records every
// request and answers by path. One thread accepts, one thread serves each connection. It
// stops when destroyed, or by itself after a minute at the latest.
//   /stall...   held until Release() (or the server stops), then 200 "released"
//   /status500  500 with a fault body
//   /big/N      200 with N bytes of body
//   /drop       connection closed without a reply
//   anything else: 200 "reply to <target>"
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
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
        // Stays set, so a stalled request that arrives later is answered without waiting.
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
        // m_served also rises for connections that ended without a reply, such as /drop.
        return m_changed.wait_for(lock, deadline, [&] { return m_served >= count; });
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
            // Checked under the mutex that guards m_stopping, so no worker starts after a stop. A
            // connection accepted just then closes as socket goes out of scope.
            if (error || m_stopping) return;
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

    bool ReadRequest(Socket& socket, SServedRequest& request) {
        boost::system::error_code error;
        std::string buffer;
        // end counts the bytes up to and including the blank line; buffer may already hold part of
        // the body behind it.
        size_t end = boost::asio::read_until(socket, boost::asio::dynamic_buffer(buffer), "\r\n\r\n", error);
        if (error) return false;
        std::string head = buffer.substr(0, end);
        size_t lineEnd = head.find("\r\n");
        std::string line = head.substr(0, lineEnd);
        size_t space = line.find(' ');
        request.method = line.substr(0, space);
        request.target = line.substr(space + 1, line.find(' ', space + 1) - space - 1);
        // Stops at the blank line. For "GET /a HTTP/1.1", "Host: x" and the blank line, lineEnd is
        // 15 and end is 28: at starts at 17, the header ends at 24, and at becomes 26, which is
        // end - 2.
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
        // Only the missing bytes are read: with a length of 10 and 4 bytes here already, exactly 6
        // more. Without a Content-Length header the length is 0 and nothing is awaited.
        if (request.body.size() < length) {
            std::string rest(length - request.body.size(), '\0');
            boost::asio::read(socket, boost::asio::buffer(&rest[0], rest.size()), error);
            if (error) return false;
            request.body += rest;
        }
        return true;
    }

    static void Reply(Socket& socket, int status, const std::string& body) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
                           "\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
        boost::system::error_code error;
        boost::asio::write(socket, boost::asio::buffer(head), error);
        if (!error) boost::asio::write(socket, boost::asio::buffer(body), error);
    }

    void Serve(Socket& socket) {
        SServedRequest request;
        if (!ReadRequest(socket, request)) return;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Recorded before any answer, so AwaitRequests can return while a /stall request is
            // still held and the test can then call Release.
            m_requests.push_back(request);
            m_changed.notify_all();
        }
        const std::string& target = request.target;
        if (target.compare(0, 6, "/stall") == 0) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_changed.wait(lock, [this] { return m_released || m_stopping; });
            if (m_stopping) return;
            // A write can block on a slow client; holding the mutex meanwhile would also block
            // Stop.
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
    // Set before the threads start and not changed later, so Port reads it without the lock.
    unsigned short m_port = 0;
    // Guards the requests, workers, open descriptors, served count and both flags below.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<SServedRequest> m_requests;
    std::vector<std::thread> m_workers;
    std::vector<int> m_open;
    size_t m_served = 0;
    bool m_released = false;
    bool m_stopping = false;
    std::thread m_acceptThread;
    std::thread m_watchdog;
};

}  // namespace test
}  // namespace qv
