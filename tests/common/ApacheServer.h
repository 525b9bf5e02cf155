#pragma once

#include "common/TempDir.h"

#include <string>
#include <sys/types.h>
#include <vector>

// A real WebDAV server for tests: Debian's Apache httpd with mod_dav and
// mod_dav_fs behind mod_ssl, on 127.0.0.1 and a free port, with its own
// configuration, logs and a certificate from a CA of its own (made with
// openssl), never the system's /etc/apache2 set-up. Its worker processes run
// as www-data, so the served folders are handed to that user.
//
// Below Root(), served at https://127.0.0.1:port/ with Basic authentication:
//   ro/         read-only (a <LimitExcept> rule refuses every change)
//   digest/     Digest authentication instead of Basic
//   noreplace/  a MOVE onto an existing noreplace/grab.jpg is refused (412)
//   full/       the folder given as Options::fullDiskDir (a small tmpfs)
// and /portal redirects to a login page.
class ApacheServer {
public:
    struct Options {
        std::string fullDiskDir; // served as full/ when not empty
        bool plainHttp = false;  // http:// instead of https://
    };

    ApacheServer();
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    // Empty when the server can run here, else why not.
    static std::string Unavailable();

    bool Start(const Options& options);
    bool Start() { return Start(Options{}); }
    void Stop();

    int Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    std::string Url() const;
    std::string Root() const { return m_dir.path() + "/dav"; }
    std::string CAFile() const { return m_dir.path() + "/ca.pem"; }
    std::string User() const { return "cam"; }
    std::string Password() const { return "pa55 w:rd@/"; }
    // Hands a file or folder made by the test below Root() to the server.
    static void GiveToServer(const std::string& path);

    // One request of the access log.
    struct Request {
        long long beginUs = 0, endUs = 0; // wall-clock microseconds
        std::string method, path;
        int status = 0;
    };
    std::vector<Request> Requests() const;
    std::string ErrorLog() const;

private:
    bool Prepare();

    TempDir m_dir;
    bool m_prepared = false;
    pid_t m_pid = -1;
    int m_port = 0;
    bool m_https = true;
};
