#pragma once

#include "common/TempDir.h"
#include "common/TestUser.h"

#include <string>
#include <sys/types.h>

// A real vsftpd (Debian's) for tests, on 127.0.0.1 and a free port, serving
// a folder to a local user of its own that logs in through PAM with a
// password. Plain FTP in both modes, or FTP over TLS with protected data
// connections required (force_local_data_ssl, and vsftpd's default
// require_ssl_reuse). Needs root.
class VsftpServer {
public:
    struct Options {
        bool tls = false;
        bool chmod = true;        // SITE CHMOD allowed
        int umask = 022;          // of the files it stores (vsftpd's own default is 077)
        long maxRate = 0;         // bytes per second of a transfer; 0 = unlimited
        std::string root;         // the folder served; empty = a folder of its own
        bool fixedDataPort = false; // active-mode data from DataPort(), so a capture can pick it out
    };

    VsftpServer();
    ~VsftpServer();
    VsftpServer(const VsftpServer&) = delete;
    VsftpServer& operator=(const VsftpServer&) = delete;

    // Empty when the server can run here, else why not.
    static std::string Unavailable();

    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }
    void Stop();

    int Port() const { return m_port; }
    int DataPort() const { return m_dataPort; } // with Options::fixedDataPort
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Root() const { return m_root; }
    std::string User() const { return m_user.Name(); }
    std::string Password() const { return "v5ftpd pass"; }
    uid_t Uid() const { return m_user.Uid(); }
    // With TLS: the server's self-signed certificate, to trust as CA file.
    std::string CertFile() const { return m_dir.path() + "/cert.pem"; }
    std::string Log() const;

private:
    bool Prepare();

    TempDir m_dir;
    TestUser m_user;
    bool m_prepared = false;
    std::string m_root;
    pid_t m_pid = -1;
    int m_port = 0;
    int m_dataPort = 0;
};
