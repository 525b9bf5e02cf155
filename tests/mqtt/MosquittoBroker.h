#pragma once

#include "common/TempDir.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

// A real mosquitto on loopback for one test: a plain listener and a TLS one
// (a throwaway certificate for 127.0.0.1 made with openssl), both asking for
// the user and password below. Messages are read back with mosquitto_sub.
class MosquittoBroker {
public:
    static constexpr const char* kUser = "camera";
    static constexpr const char* kPassword = "s3cret pass";

    MosquittoBroker();
    ~MosquittoBroker();
    MosquittoBroker(const MosquittoBroker&) = delete;
    MosquittoBroker& operator=(const MosquittoBroker&) = delete;

    // Starts the broker (on `port` when not 0); true once it listens.
    bool Start(int port = 0);
    void Stop();

    int Port() const { return m_port; }
    int TlsPort() const { return m_tlsPort; }
    std::string CaFile() const { return m_dir.file("ca.pem"); }
    std::string Log() const;

    // The retained message of `topic`, waiting up to `wait` for one that
    // equals `expected` when given; nullopt when there is none.
    std::optional<std::string> Retained(const std::string& topic, const std::optional<std::string>& expected = {},
        std::chrono::milliseconds wait = std::chrono::seconds(5)) const;

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_tlsPort = 0;
    bool m_prepared = false;
};
