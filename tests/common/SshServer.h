#pragma once

#include "common/TempDir.h"
#include "common/TestUser.h"

#include <string>
#include <sys/types.h>

// A real SFTP server for tests: OpenSSH's sshd run as a daemon on 127.0.0.1
// and a free port, with host keys, configuration and client key of its own,
// serving a temporary folder through its built-in SFTP server.
//
// sshd checks a password against the system's shadow file, so the server
// runs in a private mount namespace in which root's entry carries the test
// password: nothing outside the server changes. That needs root (as in CI).
class SshServer {
public:
    struct Options {
        int hostKey = 0; // which of the two host keys of each type the server presents
        std::string keyType = "ed25519"; // its type: "ed25519", "ecdsa" or "rsa"
        int port = 0;    // 0 = any free port
        std::string root; // the folder served; empty = a folder of its own
        bool refuseSetstat = false; // the SFTP server refuses to change modes
        bool refusePosixRename = false; // it offers posix-rename@openssh.com but refuses it
        // OpenSSH's SFTP server behind a filter that hides its extensions
        // (posix-rename among them), as a server without them (not with chroot).
        bool withoutExtensions = false;
        // A program run as the SFTP server in place of OpenSSH's, given the
        // same arguments ("-d" and the folder served; not with chroot).
        std::string sftpServer;
        // The usual hosting set-up: a user of its own, locked into a chroot
        // by internal-sftp; Root() is its folder "/upload" there.
        bool chroot = false;
    };

    SshServer();
    ~SshServer();
    SshServer(const SshServer&) = delete;
    SshServer& operator=(const SshServer&) = delete;

    // Empty when the server can run here, else why not.
    static std::string Unavailable();

    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }
    void Stop();

    int Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    // The folder the SFTP session starts in.
    std::string Root() const { return m_root; }
    std::string User() const { return m_chroot ? m_user.Name() : "root"; }
    std::string Password() const { return "s3cret pa55:@/"; }
    // The host key the server presents; its public half is beside it (".pub").
    std::string HostKeyFile() const { return m_hostKey; }
    // A client key the server accepts, protected by Password().
    std::string KeyFile() const { return m_dir.path() + "/client_key"; }
    // sshd's own log (authentication attempts among others).
    std::string Log() const;

private:
    bool Prepare();
    bool PrepareChroot();

    TempDir m_dir;
    TestUser m_user;
    std::string m_root;
    std::string m_hostKey;
    bool m_chroot = false;
    std::string m_hash; // of Password(), for the private shadow file
    bool m_prepared = false;
    pid_t m_pid = -1;
    int m_port = 0;
};
