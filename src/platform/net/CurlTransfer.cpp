#include "platform/net/CurlTransfer.h"

#include "platform/LastError.h"

#include <algorithm>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

CurlTransfer::CurlTransfer(TransferAbort* abort, std::chrono::milliseconds longestWait)
    : m_abort(abort), m_longestWait(longestWait)
{
    m_sockets.abort = abort;
}

CurlTransfer::~CurlTransfer()
{
    // The easy handle first: the multi handle owns the connection cache,
    // whose close may still send (FTP's QUIT).
    if (m_curl)
        curl_easy_cleanup(m_curl);
    if (m_multi)
        curl_multi_cleanup(m_multi);
}

bool CurlTransfer::Open()
{
    if (m_curl)
        return true;
    m_multi = curl_multi_init();
    m_curl = m_multi ? curl_easy_init() : nullptr;
    if (!m_curl) {
        SetLastError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    CURL* h = m_curl;
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &CurlTransfer::OnOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &m_sockets);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &CurlTransfer::OnCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &m_sockets);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    return true;
}

std::string CurlTransfer::AbortReason() const
{
    return m_abort ? m_abort->Why() : std::string("aborted");
}

curl_socket_t CurlTransfer::OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
{
    auto* sockets = static_cast<Sockets*>(self);
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0)
        return CURL_SOCKET_BAD;
    if (sockets->abort)
        sockets->abort->Opened(fd);
    return fd;
}

int CurlTransfer::OnCloseSocket(void* self, curl_socket_t fd)
{
    auto* sockets = static_cast<Sockets*>(self);
    if (fd == sockets->first)
        sockets->firstClosed = true;
    if (sockets->abort)
        sockets->abort->Closing(fd);
    return ::close(fd);
}

CURLcode CurlTransfer::Run()
{
    m_errorBuffer[0] = '\0';
    m_aborted = false;
    if (!m_curl)
        return CURLE_FAILED_INIT;
    if (m_abort && !m_abort->Attach(m_multi)) {
        m_aborted = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (CURLMcode mc = curl_multi_add_handle(m_multi, m_curl); mc != CURLM_OK) {
        if (m_abort)
            m_abort->Detach();
        return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    }
    // libcurl waits in places of its own too (FTP's final reply after a
    // store): the time limit is its own limit as well.
    const auto timeLeft = m_abort ? m_abort->WaitBound(std::chrono::hours(24)) : std::chrono::hours(24);
    const bool limited = timeLeft < std::chrono::hours(24);
    long timeoutMs = limited ? static_cast<long>(std::max<long long>(timeLeft.count(), 1)) : 0L;
    if (m_requestLimit.count() > 0 && (timeoutMs == 0 || m_requestLimit.count() < timeoutMs))
        timeoutMs = static_cast<long>(m_requestLimit.count());
    curl_easy_setopt(m_curl, CURLOPT_TIMEOUT_MS, timeoutMs);
    CURLcode rc = CURLE_OK;
    int running = 1;
    while (running) {
        if (curl_multi_perform(m_multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        // libcurl 7.88 sometimes opens FTP's passive data connection on a
        // reused control connection without a socket or timer to wait on,
        // then sleeps its whole idle second: the bound keeps that short.
        const auto wait = m_abort ? m_abort->WaitBound(m_longestWait) : m_longestWait;
        if (running && curl_multi_poll(m_multi, nullptr, 0, static_cast<int>(wait.count()), nullptr) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        // Checked right after the wait the abort wakes, before libcurl
        // meets the sockets the abort shut down.
        if (running && m_abort && m_abort->Aborted()) {
            // Removed unfinished, the request marks its connection dead: no
            // polite close waits for a reply. A name lookup still running
            // is left to finish on its own instead of being waited for.
            m_aborted = true;
            rc = m_abort->Ending() ? CURLE_ABORTED_BY_CALLBACK : CURLE_OPERATION_TIMEDOUT;
            curl_easy_setopt(m_curl, CURLOPT_QUICK_EXIT, 1L);
            break;
        }
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m_multi, &left))
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == m_curl)
            rc = msg->data.result;
    // The first connection, asked for while the multi handle still holds it.
    if (rc == CURLE_OK && m_sockets.first < 0) {
        curl_socket_t socket = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
            m_sockets.first = static_cast<int>(socket);
    }
    // libcurl's clock may run out a hair before the abort's.
    if (rc == CURLE_OPERATION_TIMEDOUT && limited && m_abort->WaitBound(std::chrono::hours(1)).count() <= 50)
        m_aborted = true;
    curl_multi_remove_handle(m_multi, m_curl);
    if (m_abort)
        m_abort->Detach();
    return rc;
}

} // namespace platform
