#pragma once

#include <chrono>
#include <string>

namespace platform {

// The service manager that started us (systemd's notification protocol): a
// datagram socket named by $NOTIFY_SOCKET takes "READY=1", "STATUS=…",
// "WATCHDOG=1" and "STOPPING=1". Spoken directly rather than through
// libsystemd: it is one sendto(), and the service stays free of a library
// it would load only for that. Without $NOTIFY_SOCKET everything is a no-op.
class ServiceManager {
public:
    // Reads the environment and clears it, so that no child (GStreamer's
    // plugin scanner, say) speaks in our name.
    ServiceManager();
    ~ServiceManager();
    ServiceManager(const ServiceManager&) = delete;
    ServiceManager& operator=(const ServiceManager&) = delete;

    bool Present() const { return m_fd >= 0; }
    // Never blocks: a message the socket cannot take now is dropped.
    bool Notify(const std::string& message) const;
    // How often the unit wants to hear WATCHDOG=1; zero when it does not.
    std::chrono::microseconds WatchdogInterval() const { return m_watchdog; }

private:
    int m_fd = -1;
    std::string m_address; // sockaddr_un's path, a leading NUL for an abstract name
    std::chrono::microseconds m_watchdog{0};
};

} // namespace platform
