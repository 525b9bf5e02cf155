#include "platform/net/TransferAbort.h"

#include <curl/curl.h>

#include <algorithm>
#include <sys/socket.h>

namespace platform {

namespace {

long long NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TransferAbort::Clock::now().time_since_epoch())
        .count();
}

} // namespace

void TransferAbort::Abort()
{
    m_aborted.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    // A shut-down socket fails every read and write at once: even the
    // library's close of an SFTP or TLS session, which may wait for the
    // server, ends without it.
    for (int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
}

void TransferAbort::SetTimeLimit(std::chrono::seconds limit)
{
    m_limitSec.store(limit.count(), std::memory_order_relaxed);
    m_deadlineNs.store(NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count(),
                       std::memory_order_release);
}

void TransferAbort::LiftTimeLimit()
{
    m_deadlineNs.store(0, std::memory_order_release);
}

bool TransferAbort::Expired() const
{
    const long long deadline = m_deadlineNs.load(std::memory_order_acquire);
    return deadline != 0 && NowNs() >= deadline;
}

std::chrono::milliseconds TransferAbort::WaitBound(std::chrono::milliseconds longest) const
{
    const long long deadline = m_deadlineNs.load(std::memory_order_acquire);
    if (deadline == 0)
        return longest;
    const long long left = std::max(0LL, deadline - NowNs());
    // Rounded up, so that a wait never wakes just short of the limit.
    return std::min(longest, std::chrono::milliseconds((left + 999999) / 1000000));
}

std::string TransferAbort::Why() const
{
    // Asked once a request was ended: by Abort, or else by the limit.
    if (Ending() || m_deadlineNs.load(std::memory_order_acquire) == 0)
        return "aborted: the program is ending";
    return "no end after " + std::to_string(m_limitSec.load(std::memory_order_relaxed)) +
           " s, the time allowed for an upload";
}

bool TransferAbort::Attach(void* multi)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Aborted())
        return false;
    m_multi = multi;
    return true;
}

void TransferAbort::Detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_multi = nullptr;
}

void TransferAbort::Opened(int socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.push_back(socket);
    if (Ending())
        ::shutdown(socket, SHUT_RDWR);
}

// Forgotten before it is closed, so that Abort never shuts down a number the
// system has given to another file meanwhile.
void TransferAbort::Closing(int socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
}

} // namespace platform
