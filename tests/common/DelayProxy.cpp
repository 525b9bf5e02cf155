/*
 * Relays TCP connections through threads: the acceptor pairs an accepted client with a new
 * connection to the target, and two pump threads copy the bytes, one for each direction. Sockets
 * and threads stay listed until Stop, so a finished connection keeps its descriptors until then.
 * Stop unwinds in a fixed order: acceptor, pumps, descriptors.
 */
#include "common/DelayProxy.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

} // namespace

DelayProxy::~DelayProxy()
{
    Stop();
}

bool DelayProxy::Start(int targetPort, int delayMs)
{
    Stop();
    // Stop leaves the flag true, so it is cleared after that call and before the acceptor thread
    // first reads it.
    m_stop = false;
    m_target = targetPort;
    m_delayMs = delayMs;
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel choose a free port, which getsockname then writes back into the
    // address.
    sockaddr_in a = Loopback(0);
    socklen_t len = sizeof a;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        Stop();
        return false;
    }
    m_port = ntohs(a.sin_port);
    m_acceptor = std::thread([this] { Accept(); });
    return true;
}

void DelayProxy::Accept()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 50 ms limit bounds how long an idle acceptor takes to notice m_stop.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in a = Loopback(m_target);
        if (server < 0 || ::connect(server, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0)
                ::close(server);
            continue;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.push_back(client);
        m_sockets.push_back(server);
        m_threads.emplace_back([this, client, server] { Pump(client, server); });
        m_threads.emplace_back([this, client, server] { Pump(server, client); });
    }
}

// Reads what arrives, holds it for the delay, passes it on; an end of
// stream is passed on as one.
void DelayProxy::Pump(int from, int to)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(from, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        // The hold comes before the next recv, so delays add up: at 100 ms, 32768 bytes need at
        // least two reads and so at least 200 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
            break;
    }
    ::shutdown(to, SHUT_WR);
}

void DelayProxy::Stop()
{
    m_stop = true;
    if (m_acceptor.joinable())
        m_acceptor.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Wakes pumps blocked in recv or send, which the joins below would otherwise wait for.
        for (int fd : m_sockets)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : m_threads)
        t.join();
    m_threads.clear();
    // Closed only after the joins, so that no pump can use a descriptor number the system has
    // given out again.
    for (int fd : m_sockets)
        ::close(fd);
    m_sockets.clear();
    if (m_listen >= 0)
        ::close(m_listen);
    m_listen = -1;
    m_port = 0;
}
