#include "platform/TerminationNotifier.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The handler's only state: lock-free atomics are safe in a handler.
std::atomic<int> g_wakeFd{-1};
// Signals caught while no notifier listens, one bit each (by number).
std::atomic<unsigned> g_pending{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);
static_assert(SIGINT < 32 && SIGTERM < 32 && SIGHUP < 32 && SIGUSR1 < 32);

void Wake(int fd, int signo)
{
    const char c = static_cast<char>(signo);
    [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
}

void OnTerminationSignal(int signo)
{
    const int saved = errno;
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        Wake(fd, signo);
    } else {
        const unsigned bit = 1u << signo;
        g_pending.fetch_or(bit);
        // A notifier may have started listening meanwhile, after it took
        // the pending ones: whoever clears the bit passes the signal on.
        const int now = g_wakeFd.load();
        if (now >= 0 && (g_pending.fetch_and(~bit) & bit))
            Wake(now, signo);
    }
    errno = saved;
}

void Catch(int signo, struct sigaction* previous)
{
    struct sigaction sa{};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(signo, &sa, previous);
}

} // namespace

TerminationNotifier::TerminationNotifier(QObject* parent) : QObject(parent)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    m_read.reset(pair[0]);
    m_write.reset(pair[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_read.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationNotifier::OnReadable);

    for (size_t i = 0; i < std::size(kSignals); ++i)
        Catch(kSignals[i], &m_previous[i]);
    g_wakeFd.store(m_write.get());
    // What arrived before anyone listened: an ending signal first, so that
    // a grab asked for meanwhile is not started on the way out.
    const unsigned pending = g_pending.exchange(0);
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGUSR1})
        if (pending & (1u << signo))
            Wake(m_write.get(), signo);
}

void TerminationNotifier::CatchEarly()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signo : kSignals) {
        Catch(signo, nullptr);
        sigaddset(&set, signo);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationNotifier::~TerminationNotifier()
{
    if (!m_notifier)
        return;
    // The handlers go before the descriptors (members, closed after this
    // body), so that none writes to a closed or reused descriptor.
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &m_previous[i], nullptr);
    g_wakeFd.store(-1);
}

void TerminationNotifier::OnReadable()
{
    char c = 0;
    if (::read(m_read.get(), &c, 1) != 1)
        return;
    if (c == SIGUSR1)
        emit grabRequested();
    else
        emit requested(c);
}

} // namespace platform
