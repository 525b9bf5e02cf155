/*
 * Sends state messages as datagrams to the socket named in the environment. The constructor
 * settles the address and watchdog interval once, then unsets the variables; Notify rebuilds the
 * socket address from the stored name for each send. Without a descriptor, Notify returns false
 * and the interval is zero.
 */
#include "platform/ServiceManager.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

ServiceManager::ServiceManager()
{
    const char* socketName = std::getenv("NOTIFY_SOCKET");
    const char* watchdogUsec = std::getenv("WATCHDOG_USEC");
    const char* watchdogPid = std::getenv("WATCHDOG_PID");

    // The watchdog is ours only when it names this process (or no process).
    if (watchdogUsec && (!watchdogPid || std::strtoll(watchdogPid, nullptr, 10) == ::getpid())) {
        char* end = nullptr;
        const long long usec = std::strtoll(watchdogUsec, &end, 10);
        // Only a whole positive number counts: "30s" leaves the interval at zero.
        if (end != watchdogUsec && *end == '\0' && usec > 0)
            m_watchdog = std::chrono::microseconds(usec);
    }

    std::string_view name = socketName ? socketName : "";
    // The name must be shorter than sun_path, so that Notify's copy fits with its terminator.
    if ((name.starts_with('/') || name.starts_with('@')) && name.size() < sizeof(sockaddr_un::sun_path)) {
        m_address = name;
        if (m_address[0] == '@')
            m_address[0] = '\0';
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    }
    if (m_fd < 0)
        m_watchdog = std::chrono::microseconds(0);

    ::unsetenv("NOTIFY_SOCKET");
    ::unsetenv("WATCHDOG_USEC");
    ::unsetenv("WATCHDOG_PID");
}

ServiceManager::~ServiceManager()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ServiceManager::Notify(const std::string& message) const
{
    if (m_fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_address.data(), m_address.size());
    // A path's length includes its terminating NUL; in an abstract name every byte counts, so none
    // is added: "/run/x" gives 7, "@abc" gives 4.
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size()
                                                    + (m_address[0] == '\0' ? 0 : 1));
    return ::sendto(m_fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                    length) == static_cast<ssize_t>(message.size());
}

} // namespace platform
