// One accepted connection of the simulator, plain or TLS: reads HTTP requests, hands them
// to the web service (or the control interface), logs them, applies the fault set for the
// path, writes the reply. Each asynchronous step holds the connection by shared pointer.
// Runs on the simulator's single io_context thread.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <type_traits>

#include "CSimControl.h"
#include "CSimService.h"
#include "CSimState.h"

namespace qv {
namespace sim {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace asio = boost::asio;

// Serves one socket as a loop of asynchronous steps: a TLS handshake where needed, a read, the
// choice of a reply, a write, then the next read or the close. Each step is started from the
// handler of the one before, so no two reads or writes overlap and the shared members need no
// lock. Outgoing bytes stay in members because Asio does not copy the buffers it is given. A
// shared_ptr must own the object before Start, since the steps call shared_from_this.
const char* ReasonText(int status);

template <class Stream>
class CConnection : public std::enable_shared_from_this<CConnection<Stream>> {
public:
    static constexpr bool kTls = !std::is_same<Stream, beast::tcp_stream>::value;

    template <class... Args>
    CConnection(CSimState& state, CSimService& service, CSimControl& control, std::function<void()> onStop,
                Args&&... args)
        : m_stream(std::forward<Args>(args)...),
          m_timer(m_stream.get_executor()),
          m_state(state),
          m_service(service),
          m_control(control),
          m_onStop(std::move(onStop)) {}

    void Start() {
        if constexpr (kTls) {
            beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(10));
            auto self = this->shared_from_this();
            m_stream.async_handshake(asio::ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec) return self->Close();
                self->Read();
            });
        } else {
            Read();
        }
    }

private:
    void Read() {
        // A Beast parser handles one message only, so each request gets a new one. m_buffer is
        // kept, since it may already hold the first bytes of the next request.
        m_parser.emplace();
        m_parser->body_limit(4 * 1024 * 1024);
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(60));
        auto self = this->shared_from_this();
        http::async_read(m_stream, m_buffer, *m_parser, [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Close();
            self->OnRequest();
        });
    }

    // The length is a parameter of its own because Truncate and Oversize announce a length that is
    // not the size of a body at hand.
    static std::string Header(int status, const std::string& contentType, unsigned long long length,
                              bool keepAlive) {
        return "HTTP/1.1 " + std::to_string(status) + " " + ReasonText(status) +
               "\r\nServer: zudodivo-sim\r\nContent-Type: " + contentType +
               "\r\nContent-Length: " + std::to_string(length) +
               (keepAlive ? "\r\nConnection: keep-alive" : "\r\nConnection: close") + "\r\n\r\n";
    }
    std::string Serialize(const SHttpReply& r) const {
        return Header(r.status, r.contentType, r.body.size(), m_keepAlive) + r.body;
    }

    // Control requests are answered before the log and the fault table are reached, so they leave
    // no log entry, use up no fault count and still work while faults cover the service's paths.
    void OnRequest() {
        auto& req = m_parser->get();
        const std::string target(req.target());
        const std::string method(req.method_string());
        const std::string body = req.body();
        m_keepAlive = req.keep_alive();
        if (target.compare(0, 6, "/_sim/") == 0) {
            SHttpReply r;
            if (kTls) {
                r.status = 404;
                r.contentType = "text/plain";
                r.body = "error: the control interface is on the http listener\n";
            } else {
                r = m_control.Handle(target);
            }
            return Write(Serialize(r), r.stop);
        }
        m_state.Log().Add(kTls ? "https" : "http", method, target, body);
        SFault f;
        // Take counts the fault down, so it is called once per request. It gets the target without
        // the slash but with its query.
        if (!m_state.Faults().Take(target.substr(1), f))
            return Write(Serialize(m_service.Handle(method, target, body)));
        SHttpReply r;
        if (f.ProcessesRequest()) r = m_service.Handle(method, target, body);
        switch (f.kind) {
            case EFault::Delay: {
                // The reply is built before the wait, so the request takes effect at once and only
                // its delivery is late.
                m_out = Serialize(r);
                m_timer.expires_after(std::chrono::milliseconds(f.ms));
                auto self = this->shared_from_this();
                m_timer.async_wait([self](beast::error_code ec) {
                    if (ec) return self->Close();
                    self->Write(std::move(self->m_out));
                });
                return;
            }
            case EFault::Status:
                r.status = f.status;
                r.contentType = "text/plain";
                r.body = f.body.empty() ? std::string(ReasonText(f.status)) : f.body;
                return Write(Serialize(r));
            case EFault::Garbage: {
                static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789 !#$%()*+,-./;?@[]^_{|}~";
                // The generator is seeded with the byte count, so equal settings give equal
                // garbage. The 8-character prefix counts towards n: the default 64 leaves 56
                // random characters, while a count below 8 still sends the prefix.
                std::mt19937 rng(static_cast<unsigned>(f.bytes));
                r.contentType = "application/octet-stream";
                r.body = "garbage:";
                size_t n = f.bytes > 0 ? static_cast<size_t>(f.bytes) : 64;
                while (r.body.size() < n) r.body += kChars[rng() % (sizeof(kChars) - 1)];
                return Write(Serialize(r));
            }
            case EFault::Truncate: {
                // Announces more than it sends and then closes: a body of 400 bytes with the
                // default extra gives Content-Length 1400 followed by 200 bytes.
                unsigned long long extra = f.bytes > 0 ? static_cast<unsigned long long>(f.bytes) : 1000;
                m_keepAlive = false;
                std::string out = Header(r.status, r.contentType, r.body.size() + extra, false) +
                                  r.body.substr(0, r.body.size() / 2);
                return Write(std::move(out), false, true);
            }
            case EFault::Drop:
                return Close();
            case EFault::Drip:
                m_out = Serialize(r);
                m_pos = 0;
                // With the defaults a 200-byte reply goes out in 13 pieces, the last of 8 bytes,
                // with a pause of 100 ms after each.
                m_chunk = f.bytes > 0 ? static_cast<size_t>(f.bytes) : 16;
                m_pause = f.ms > 0 ? f.ms : 100;
                return DripNext();
            case EFault::Oversize: {
                // The default is 104857600 bytes, sent as 1600 pieces of the 64 KiB filler, so the
                // whole body is never in memory.
                m_remaining = f.bytes > 0 ? static_cast<unsigned long long>(f.bytes) : 100ull * 1024 * 1024;
                m_out = Header(200, "application/xml", m_remaining, false);
                m_filler.assign(64 * 1024, 'x');
                return StreamNext(true);
            }
            case EFault::Expired:
                r = SHttpReply();
                r.status = 400;
                // The same message that CSimActions::Run gives for a request without a session, so
                // the client sees its login as lost.
                r.body = CReply::Fault("VOREDERAVED_NOT_LOGIN");
                return Write(Serialize(r));
            case EFault::Fault:
                r = SHttpReply();
                r.status = 400;
                r.body = CReply::Fault(f.message);
                return Write(Serialize(r));
        }
    }

    void Write(std::string out, bool stopAfter = false, bool closeAfter = false) {
        m_out = std::move(out);
        // Set again before each write, because Beast fails the next operation at once when an
        // earlier deadline has passed, as after a Delay longer than the 60 seconds set in Read.
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(60));
        auto self = this->shared_from_this();
        asio::async_write(m_stream, asio::buffer(m_out),
                          [self, stopAfter, closeAfter](beast::error_code ec, std::size_t) {
                              // Runs once the write has ended, so the client can get its reply
                              // before the simulator stops; a failed write stops it too.
                              if (stopAfter && self->m_onStop) self->m_onStop();
                              if (ec || closeAfter || !self->m_keepAlive) return self->Close();
                              self->Read();
                          });
    }

    void DripNext() {
        if (m_pos >= m_out.size()) {
            if (!m_keepAlive) return Close();
            return Read();
        }
        m_piece = m_out.substr(m_pos, m_chunk);
        m_pos += m_piece.size();
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(60));
        auto self = this->shared_from_this();
        asio::async_write(m_stream, asio::buffer(m_piece), [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Close();
            self->m_timer.expires_after(std::chrono::milliseconds(self->m_pause));
            self->m_timer.async_wait([self](beast::error_code ec2) {
                if (ec2) return self->Close();
                self->DripNext();
            });
        });
    }

    void StreamNext(bool header) {
        if (!header && m_remaining == 0) return Close();
        if (header) {
            m_piece = m_out;
        } else {
            // The last piece may be short: 100000 bytes go out as 65536 and then 34464, and the
            // next call finds 0 left and closes.
            size_t n = m_remaining < m_filler.size() ? static_cast<size_t>(m_remaining) : m_filler.size();
            m_piece.assign(m_filler, 0, n);
            m_remaining -= n;
        }
        beast::get_lowest_layer(m_stream).expires_after(std::chrono::seconds(30));
        auto self = this->shared_from_this();
        asio::async_write(m_stream, asio::buffer(m_piece), [self](beast::error_code ec, std::size_t) {
            if (ec) return self->Close();
            self->StreamNext(false);
        });
    }

    // The error-code overloads keep a socket that is already closed from throwing, so Close may
    // run more than once.
    void Close() {
        beast::error_code ec;
        m_timer.cancel();
        auto& socket = beast::get_lowest_layer(m_stream).socket();
        socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        socket.close(ec);
    }

    // Declared before m_timer, which is built from this stream's executor; members are initialised
    // in order of declaration.
    Stream m_stream;
    asio::steady_timer m_timer;
    beast::flat_buffer m_buffer;
    std::optional<http::request_parser<http::string_body>> m_parser;
    CSimState& m_state;
    CSimService& m_service;
    CSimControl& m_control;
    std::function<void()> m_onStop;
    bool m_keepAlive = true;
    std::string m_out;
    std::string m_piece;
    std::string m_filler;
    size_t m_pos = 0;
    size_t m_chunk = 16;
    int m_pause = 100;
    unsigned long long m_remaining = 0;
};

}  // namespace sim
}  // namespace qv
