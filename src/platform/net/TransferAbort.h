#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

// Ends the network requests made with it, from any other thread: the running
// request at once (its wait is woken and its sockets shut down, so that not
// even a polite close waits on a stalled server) and every later one before
// it starts. For good: it serves a program that is ending.
//
// It also carries the time limit of the work under way (an upload): once
// that passes, requests end as if aborted, only with another reason, until
// the limit is lifted. Waits are bounded by the limit rather than woken.
class TransferAbort {
public:
    using Clock = std::chrono::steady_clock;

    TransferAbort() = default;
    TransferAbort(const TransferAbort&) = delete;
    TransferAbort& operator=(const TransferAbort&) = delete;

    void Abort();
    // Aborted, or the time limit passed.
    bool Aborted() const { return Ending() || Expired(); }
    // Abort() was called.
    bool Ending() const { return m_aborted.load(std::memory_order_acquire); }

    // On the thread that runs the requests.
    void SetTimeLimit(std::chrono::seconds limit);
    void LiftTimeLimit();
    bool Expired() const;
    // How long a wait may last at most before the limit passes (`longest`
    // without a limit; zero once it passed).
    std::chrono::milliseconds WaitBound(std::chrono::milliseconds longest) const;
    // Why the requests end, for the error detail: "aborted: the program is
    // ending" or the time limit.
    std::string Why() const;

    // The transfer code's side, on the thread that runs the requests.
    // A libcurl multi handle to wake while its request runs; false (and
    // nothing attached) once aborted.
    bool Attach(void* multi);
    void Detach();
    // The sockets to shut down on Abort, from their opening to their close.
    void Opened(int socket);
    void Closing(int socket);

private:
    std::atomic<bool> m_aborted{false};
    std::atomic<long long> m_deadlineNs{0}; // steady clock; 0 = no limit
    std::atomic<long long> m_limitSec{0};
    std::mutex m_mutex;         // guards the two below against Abort
    void* m_multi = nullptr;    // the multi handle of the running request
    std::vector<int> m_sockets; // the sockets not yet closed
};

} // namespace platform
