#pragma once

#include "common/TempDir.h"

#include <string>
#include <vector>
#include <sys/types.h>

// A real FTP server for tests: Debian's pyftpdlib run by /usr/bin/python3 on
// 127.0.0.1 and a free port, serving a temporary folder to one user.
class FtpServer {
public:
    struct Options {
        std::string perm = "elradfmwMT"; // pyftpdlib permission letters of the user
        double idleTimeout = 0;          // seconds before an idle control connection is closed; 0 = default
        bool tls = false;                // explicit FTP over TLS, required on control and data
        std::string certHost = "127.0.0.1"; // the name or address the server's certificate is made for
        bool hostileReplies = false;     // every 550 reply carries terminal control sequences
        bool refuseActive = false;       // active-mode data connections cannot be made (425)
        long cutStorAt = 0;              // a stored file's data connection is closed after this many bytes, with "226"
        std::string root;                // the user's home folder; empty = a folder of its own
        std::string notImplemented;      // commands answered "502", space-separated (e.g. "SIZE MLST")
    };

    FtpServer() = default;
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    // Starts the server and waits until it listens; false when it did not come up.
    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }
    void Stop();

    int Port() const { return m_port; }
    // "127.0.0.1:<port>", the form FTP/Hostname takes.
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    // The user's home folder on disk.
    std::string Root() const { return m_root.empty() ? m_dir.path() + "/home" : m_root; }
    std::string User() const { return "camera"; }
    std::string Password() const { return "p4ss w0rd:@/"; }
    // With TLS: the server's self-signed certificate, and an unrelated one.
    std::string CertFile() const { return m_dir.path() + "/server.pem"; }
    std::string OtherCertFile() const { return m_dir.path() + "/other.pem"; }
    // The commands the server received, in order, as "NAME argument" (PASS
    // without its argument).
    std::vector<std::string> Commands() const;
    // Every password a client offered (PASS), in order.
    std::vector<std::string> OfferedPasswords() const;
    // While held, a STOR command gets no answer: the server stalls (all of
    // it) until released or stopped.
    void HoldStor(bool hold);
    // The content of every file stored so far, in order.
    std::vector<std::string> ReceivedFiles() const;

private:
    std::string HoldFile() const { return m_dir.path() + "/hold"; }

    TempDir m_dir;
    std::string m_root;
    pid_t m_pid = -1;
    int m_port = 0;
};
