#pragma once

#include "platform/net/TransferAbort.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// One libcurl client handle with a multi handle of its own, which keeps its
// connection: the one transfer loop every libcurl protocol of the program
// runs its requests through. A request ends when libcurl ends it, when the
// abort ends it from another thread, or when the abort's time limit passes;
// the sockets libcurl opens are the abort's to shut down. Direct
// connections only (no proxy from the environment), no signals.
class CurlTransfer {
public:
    // With `abort`, which must outlive the transfer, another thread can end
    // its requests. `longestWait` bounds each wait for the sockets.
    CurlTransfer(TransferAbort* abort, std::chrono::milliseconds longestWait);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    // Creates the handles; false with the error recorded when it cannot.
    bool Open();
    CURL* Handle() const { return m_curl; }

    // The longest one request may take, whatever the server does; none when
    // zero. The abort's time limit still ends it sooner.
    void SetRequestTimeLimit(std::chrono::milliseconds limit) { m_requestLimit = limit; }

    // Runs the request set on Handle() to its end.
    CURLcode Run();
    // The last Run was ended by the abort or its time limit.
    bool Aborted() const { return m_aborted; }
    // Why it was: the abort's reason.
    std::string AbortReason() const;
    // libcurl's own detail of the last failure, when it wrote one.
    const char* ErrorText() const { return m_errorBuffer; }

    // The connection of the first request that succeeded (FTP's login) is
    // still open.
    bool FirstConnectionOpen() const { return m_sockets.first >= 0 && !m_sockets.firstClosed; }

private:
    struct Sockets {
        TransferAbort* abort = nullptr;
        int first = -1;
        bool firstClosed = false;
    };
    static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address);
    static int OnCloseSocket(void* self, curl_socket_t fd);

    // Declared first: the handles' cleanup still closes sockets.
    Sockets m_sockets;
    TransferAbort* m_abort = nullptr;
    std::chrono::milliseconds m_longestWait;
    std::chrono::milliseconds m_requestLimit{0};
    CURLM* m_multi = nullptr;
    CURL* m_curl = nullptr;
    bool m_aborted = false;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

} // namespace platform
