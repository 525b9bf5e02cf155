#pragma once

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

// A TCP relay on 127.0.0.1 that holds every chunk it passes on for a while,
// in both directions: a slow link to a server on the same machine.
class DelayProxy {
public:
    DelayProxy() = default;
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // Listens on a free port and relays to `targetPort`; false when it cannot.
    bool Start(int targetPort, int delayMs);
    void Stop();
    int Port() const { return m_port; }

private:
    void Accept();
    void Pump(int from, int to);

    int m_listen = -1;
    int m_port = 0;
    int m_target = 0;
    int m_delayMs = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<int> m_sockets;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};
