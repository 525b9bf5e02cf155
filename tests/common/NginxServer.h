#pragma once

#include "common/TempDir.h"

#include <string>
#include <sys/types.h>

// A real WebDAV server for tests: Debian's nginx with its dav module (PUT,
// DELETE, MKCOL, COPY, MOVE) and the dav-ext module (PROPFIND, OPTIONS), in
// one process of the test's user, on 127.0.0.1 and a free port, over plain
// HTTP with Basic authentication; its own configuration and temporary
// folders, never the system's /etc/nginx.
class NginxServer {
public:
    NginxServer() = default;
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Empty when the server can run here, else why not.
    static std::string Unavailable();

    bool Start();
    void Stop();

    // The address for FTP/Hostname: http:// typed, as plain HTTP needs.
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    std::string Root() const { return m_dir.path() + "/dav"; }
    std::string User() const { return "cam"; }
    // nginx's password file ends a password at a colon.
    std::string Password() const { return "pa55 w@rd/"; }
    std::string ErrorLog() const;

private:
    TempDir m_dir;
    pid_t m_pid = -1;
    int m_port = 0;
};
