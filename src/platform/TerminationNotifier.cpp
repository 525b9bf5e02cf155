#include "platform/TerminationNotifier.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <iterator>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// The handler's only state: a lock-free atomic is safe to read in a handler.
std::atomic<int> g_wakeFd{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void OnTerminationSignal(int signo)
{
    const int saved = errno;
    const char c = static_cast<char>(signo);
    const int fd = g_wakeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = ::write(fd, &c, 1);
    }
    errno = saved;
}

} // namespace

TerminationNotifier::TerminationNotifier(QObject* parent) : QObject(parent)
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    m_read.reset(pair[0]);
    m_write.reset(pair[1]);
    g_wakeFd.store(m_write.get());
    m_notifier = std::make_unique<QSocketNotifier>(m_read.get(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationNotifier::OnReadable);

    struct sigaction sa{};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &sa, &m_previous[i]);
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
