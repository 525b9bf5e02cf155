/*
 * Turns the camera's signals into service manager messages: log lines become the status, countdown
 * ticks the watchdog ping. Without a manager present, nothing is connected.
 */
#include "engine/ServiceNotifier.h"

#include "engine/StillCamera.h"
#include "platform/ServiceManager.h"

ServiceNotifier::ServiceNotifier(StillCamera& camera, const platform::ServiceManager& manager)
    : m_manager(manager)
{
    if (!m_manager.Present())
        return;
    connect(&camera, &StillCamera::logLine, this,
            [this](const QString& line) { m_manager.Notify("STATUS=" + line.toStdString()); });
    if (m_manager.WatchdogInterval().count() > 0)
        connect(&camera, &StillCamera::countdownChanged, this, &ServiceNotifier::CountdownTicked);
}

void ServiceNotifier::Ready()
{
    m_manager.Notify("READY=1");
    // Ticks measure from this first ping.
    m_lastPing = std::chrono::steady_clock::now();
    m_manager.Notify("WATCHDOG=1");
}

void ServiceNotifier::Stopping()
{
    m_manager.Notify("STOPPING=1");
}

void ServiceNotifier::CountdownTicked()
{
    // A few pings per watchdog period: one late tick must not cost a restart.
    const auto now = std::chrono::steady_clock::now();
    // With an interval of 60 s, a tick less than 15 s after the last ping sends nothing.
    if (now - m_lastPing < m_manager.WatchdogInterval() / 4)
        return;
    m_lastPing = now;
    m_manager.Notify("WATCHDOG=1");
}
