// Listeners, tick and stop conditions of the simulator. Runs on the one io_context thread.
#include "CSimServer.h"

#include "CConnection.h"

namespace qv {
namespace sim {

using tcp = asio::ip::tcp;

// Accepts HTTP and, when enabled, HTTPS connections, hands each to its own CConnection, and drives
// the simulator's clock, all as handlers of one io_context. Listen must succeed before Run,
// because the accept loops need open acceptors and the port getters return 0 until then. Run
// queues the first accepts, the tick, the deadline and the signal wait, then blocks; each accept
// and tick queues its successor. The deadline, a signal or the callback given to each connection
// ends the loop through Stop.
const char* ReasonText(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

CSimServer::CSimServer(CSimState& state, CSimService& service, CSimControl& control,
                       const SServerOptions& options)
    : m_state(state), m_service(service), m_control(control), m_options(options) {}

namespace {
// One error code runs through the steps, so the first failure skips the rest and supplies the
// message. The port is read back from the socket because a request for port 0 lets the system
// choose one, say 40001.
bool Bind(tcp::acceptor& acceptor, const std::string& address, unsigned short port, unsigned short& bound,
          std::string& error) {
    beast::error_code ec;
    asio::ip::address ip = asio::ip::make_address(address, ec);
    if (ec) {
        error = "cannot listen on " + address + ": not an IP address";
        return false;
    }
    tcp::endpoint ep(ip, port);
    acceptor.open(ep.protocol(), ec);
    // Has to come before bind, or a restart on the same port could fail while old connections are
    // still in TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(ep, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
        return false;
    }
    bound = acceptor.local_endpoint().port();
    return true;
}
}  // namespace

bool CSimServer::Listen(std::string& error) {
    if (!Bind(m_httpAcceptor, m_options.address, m_options.httpPort, m_httpPort, error)) return false;
    if (!m_options.https) return true;
    beast::error_code ec;
    // Certificate and key are loaded before the HTTPS port is bound, so a bad file is reported
    // without opening that port.
    m_tls.use_certificate_chain_file(m_options.certFile, ec);
    if (ec) {
        error = "cannot read certificate " + m_options.certFile + ": " + ec.message();
        return false;
    }
    m_tls.use_private_key_file(m_options.keyFile, asio::ssl::context::pem, ec);
    if (ec) {
        error = "cannot read key " + m_options.keyFile + ": " + ec.message();
        return false;
    }
    return Bind(m_httpsAcceptor, m_options.address, m_options.httpsPort, m_httpsPort, error);
}

void CSimServer::AcceptHttp() {
    m_httpAcceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        // The temporary shared_ptr is gone after this statement, so the connection lives on only
        // through references it takes itself. The stop callback holds this, so the server must
        // outlive its connections.
        std::make_shared<CConnection<beast::tcp_stream>>(m_state, m_service, m_control, [this] { Stop(); },
                                                         std::move(socket))
            ->Start();
        AcceptHttp();
    });
}

void CSimServer::AcceptHttps() {
    m_httpsAcceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
        if (ec) return;
        std::make_shared<CConnection<beast::ssl_stream<beast::tcp_stream>>>(
            m_state, m_service, m_control, [this] { Stop(); }, std::move(socket), m_tls)
            ->Start();
        AcceptHttps();
    });
}

void CSimServer::ScheduleTick() {
    // The 50 ms count from the end of the previous Tick, so due events go out up to about 50 ms
    // late.
    m_tick.expires_after(std::chrono::milliseconds(50));
    m_tick.async_wait([this](beast::error_code ec) {
        if (ec) return;
        m_state.Tick();
        ScheduleTick();
    });
}

void CSimServer::Stop() { m_io.stop(); }

int CSimServer::Run() {
    AcceptHttp();
    if (m_options.https) AcceptHttps();
    ScheduleTick();
    m_deadline.expires_after(std::chrono::seconds(m_options.maxSeconds));
    m_deadline.async_wait([this](beast::error_code ec) {
        if (!ec) Stop();
    });
    // The signal set registers its signals when the server is constructed, so one that arrives
    // before this wait is queued and still stops Run.
    m_signals.async_wait([this](beast::error_code ec, int) {
        if (!ec) Stop();
    });
    m_io.run();
    return 0;
}

}  // namespace sim
}  // namespace qv
