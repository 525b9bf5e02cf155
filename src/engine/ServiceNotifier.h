#pragma once

#include <QObject>

#include <chrono>

class StillCamera;

namespace platform {
class ServiceManager;
}

// Tells the service manager how the still camera is doing: ready once it has
// started, the last log line as the status, and the watchdog's ping only
// while the countdown really ticks, so that a hung main loop or a wedged
// engine misses it and gets restarted.
class ServiceNotifier : public QObject {
public:
    // Both must outlive the notifier.
    ServiceNotifier(StillCamera& camera, const platform::ServiceManager& manager);

    void Ready();
    void Stopping();

private:
    void CountdownTicked();

    const platform::ServiceManager& m_manager;
    std::chrono::steady_clock::time_point m_lastPing;
};
