#pragma once

#include "platform/UniqueFile.h"

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace platform {

// Turns SIGINT and SIGTERM (Ctrl+C, systemd, logout) into a Qt signal on the
// thread that made it. The signal handler only writes a byte into a socket
// pair, which is async-signal-safe; a socket notifier in the event loop
// reads it. One instance at a time; destroying it gives the two signals
// their previous handlers back.
class TerminationNotifier : public QObject {
    Q_OBJECT
public:
    explicit TerminationNotifier(QObject* parent = nullptr);
    ~TerminationNotifier() override;

    // False when the socket pair could not be made: the signals then keep
    // their default action, which ends the process at once.
    bool Watching() const { return m_notifier != nullptr; }

signals:
    // Once for each signal received.
    void requested();

private:
    void OnReadable();

    UniqueFd m_read;
    UniqueFd m_write;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_previousInt{};
    struct sigaction m_previousTerm{};
};

} // namespace platform
