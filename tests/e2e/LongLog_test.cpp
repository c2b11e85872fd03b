// A log line longer than the plug-in's 512-byte buffer reaches the host cut to 511 characters
// with the zero byte counted in its length. The long line is an honest one: a device whose
// address carries a long user part answers the identity request and then refuses the login,
// and the plug-in logs the failure with the address.
#if defined(__i386__)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "LoadedLibraryFixture.h"

namespace qv {
namespace e2e {
namespace {

// Answers every HTTP request on 127.0.0.1 with one fixed XML body; stops with the object.
class FixedReplyServer {
public:
    explicit FixedReplyServer(const std::string& body) : m_body(body) {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 8) != 0 || getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FixedReplyServer() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    int Port() const { return m_port; }

private:
    void Serve() {
        while (!m_stop) {
            pollfd waiting = {m_listener, POLLIN, 0};
            if (poll(&waiting, 1, 50) <= 0) continue;
            int client = accept(m_listener, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd readable = {client, POLLIN, 0};
                if (poll(&readable, 1, 2000) <= 0) break;
                ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                                std::to_string(m_body.size()) + "\r\n\r\n" + m_body;
            ssize_t sent = write(client, reply.data(), reply.size());
            (void)sent;
            close(client);
        }
    }

    std::string m_body;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

typedef LoadedLibraryFixture LongLogLine;

TEST_F(LongLogLine, ArrivesCutTo511CharactersWithLength512) {
    // One data row: a readable identity; the same reply read as a login is refused.
    FixedReplyServer server("<ArrayOfVorederAvedDataRow><VorederAvedDataRow/></ArrayOfVorederAvedDataRow>");
    ASSERT_NE(server.Port(), 0);
    const std::string address = "http://" + std::string(560, 'a') + "@127.0.0.1";
    const std::string config = "<Orlin Delta=\"0\"><AccessDevices ID=\"4849664\"><Device Number=\"1\" Enabled=\"1\" "
                               "ipAddress=\"" + address + "\" Port=\"" + std::to_string(server.Port()) +
                               "\" username=\"u\" password=\"p\"/></AccessDevices></Orlin>";
    StartPlugin();
    m_session->PostConfig(config);
    const std::string prefix = "Login failed on device ";
    ASSERT_TRUE(WaitForText(prefix, 15s)) << "the login was not refused";
    for (const SRecordedMessage& message : m_recorder.Messages()) {
        if (message.text.compare(0, prefix.size(), prefix) != 0) continue;
        EXPECT_EQ(message.text, (prefix + address).substr(0, 511));
        EXPECT_EQ(message.length, 512u);
        EXPECT_EQ(message.level, 50);
    }
}

}  // namespace
}  // namespace e2e
}  // namespace qv

#endif  // __i386__
