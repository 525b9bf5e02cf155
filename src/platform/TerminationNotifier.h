#pragma once

#include "platform/UniqueFile.h"

#include <QObject>

#include <csignal>
#include <memory>

class QSocketNotifier;

namespace platform {

// Turns SIGINT, SIGTERM and SIGHUP (Ctrl+C, systemd, logout, a closed
// terminal) into a Qt signal on the thread that made it, and SIGUSR1 into
// another. The signal handler only writes the signal's number into a socket
// pair, which is async-signal-safe; a socket notifier in the event loop
// reads it. One instance at a time; destroying it gives the signals their
// previous handlers back.
class TerminationNotifier : public QObject {
    Q_OBJECT
public:
    explicit TerminationNotifier(QObject* parent = nullptr);
    ~TerminationNotifier() override;

    // Catches the signals from now on, before any notifier exists (the
    // first thing a program does, before its toolkits start): one that
    // arrives early is kept, not fatal, and the next notifier made passes
    // it on from its event loop (each kind once; an ending signal before a
    // grab). Signals blocked by whoever started the process are unblocked,
    // or they would never arrive. When no notifier exists they are kept
    // again (the one that went gives this handler back).
    static void CatchEarly();

    // False when the socket pair could not be made: the signals then keep
    // their default action, which ends the process at once.
    bool Watching() const { return m_notifier != nullptr; }

signals:
    // Once for each ending signal received, with its number.
    void requested(int signo);
    // Once for each SIGUSR1 received.
    void grabRequested();

private:
    void OnReadable();

    UniqueFd m_read;
    UniqueFd m_write;
    std::unique_ptr<QSocketNotifier> m_notifier;
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
    struct sigaction m_previous[4]{};
};

} // namespace platform
