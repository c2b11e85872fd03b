// The simulator's listeners: HTTP (service and control interface) and optional HTTPS on
// 127.0.0.1 (or the address given), the event tick, and the stop conditions (time limit, signals, control stop).
// Runs everything on one io_context on the calling thread.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <memory>
#include <string>

#include "CSimControl.h"
#include "CSimService.h"
#include "CSimState.h"

namespace qv {
namespace sim {

struct SServerOptions {
    std::string address = "127.0.0.1";  // the listeners' IPv4 or IPv6 address
    unsigned short httpPort = 0;
    bool https = false;
    unsigned short httpsPort = 0;
    std::string certFile;
    std::string keyFile;
    int maxSeconds = 600;
};

class CSimServer {
public:
    CSimServer(CSimState& state, CSimService& service, CSimControl& control, const SServerOptions& options);
    // Binds the listeners; false with a reason on failure.
    bool Listen(std::string& error);
    unsigned short HttpPort() const { return m_httpPort; }
    unsigned short HttpsPort() const { return m_httpsPort; }
    // Serves until a stop condition; returns the exit status.
    int Run();
    void Stop();

private:
    void AcceptHttp();
    void AcceptHttps();
    void ScheduleTick();

    CSimState& m_state;
    CSimService& m_service;
    CSimControl& m_control;
    SServerOptions m_options;
    boost::asio::io_context m_io;
    boost::asio::ssl::context m_tls{boost::asio::ssl::context::tls_server};
    boost::asio::ip::tcp::acceptor m_httpAcceptor{m_io};
    boost::asio::ip::tcp::acceptor m_httpsAcceptor{m_io};
    boost::asio::steady_timer m_tick{m_io};
    boost::asio::steady_timer m_deadline{m_io};
    boost::asio::signal_set m_signals{m_io, SIGINT, SIGTERM};
    unsigned short m_httpPort = 0;
    unsigned short m_httpsPort = 0;
};

}  // namespace sim
}  // namespace qv
