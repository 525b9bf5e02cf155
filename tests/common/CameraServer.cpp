/*
 * Runs a Python script as a child process that plays a network camera over RTSP or HTTP. Start()
 * stores the options and clears the port; Restart() then builds the arguments and environment,
 * forks, and reads the port from the first line the script prints. Options and port outlast Kill()
 * and Stop(), so a later Restart() brings the same camera back on the same port. Stats() fetches
 * the counters over a plain socket.
 */
#include "common/CameraServer.h"

#include "common/ChildProcess.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

CameraServer::~CameraServer()
{
    Stop();
}

bool CameraServer::Start(const Options& options)
{
    Stop();
    m_options = options;
    // With 0 Restart() takes whatever port the script reports; otherwise it insists on the same
    // one.
    m_port = 0;
    return Restart();
}

bool CameraServer::Restart()
{
    EndChild(m_pid);
    const bool rtsp = m_options.protocol == Protocol::Rtsp;
    const std::string script =
        std::string(VORNETCAM_SOURCE_DIR) + (rtsp ? "/tests/common/netcam_rtsp_server.py" : "/tests/common/netcam_http_server.py");
    std::vector<std::string> args = {"/usr/bin/python3", script, "--port", std::to_string(m_port),
                                     "--width", std::to_string(m_options.width), "--height", std::to_string(m_options.height),
                                     "--fps", std::to_string(m_options.fps)};
    if (rtsp) {
        args.insert(args.end(), {"--codec", m_options.codec, "--gop", std::to_string(m_options.gop)});
        if (m_options.tcpOnly)
            args.emplace_back("--tcp-only");
    }
    if (m_options.silent)
        args.emplace_back("--silent");
    // argv and envp only point into args, login and environ, so these must stay unchanged until
    // the fork.
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::vector<std::string> login;
    // Without a username a set password is ignored.
    if (!m_options.username.empty())
        login = {"NETCAM_FIXTURE_USER=" + m_options.username, "NETCAM_FIXTURE_PASSWORD=" + m_options.password};
    std::vector<const char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    for (const auto& l : login)
        envp.push_back(l.c_str());
    envp.push_back(nullptr);

    // The copy that dup2() makes as stdout survives the exec; the flagged originals do not. With
    // the parent's write end closed too, a script that dies shows up as end of file.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
        ::_exit(127);
    }
    ::close(out[1]);
    // The write end is already closed here, so only the read end is left.
    if (m_pid < 0) {
        ::close(out[0]);
        return false;
    }
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The 15 seconds apply to each wait, not to the whole line.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 15000) > 0) {
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // "8554\n" gives 8554, and an empty line gives 0 and fails. If m_port is 8554 and the script
    // reports 8555, the child is ended and m_port stays 8554.
    const int port = std::atoi(line.c_str());
    if (port <= 0 || (m_port != 0 && port != m_port)) {
        EndChild(m_pid);
        return false;
    }
    m_port = port;
    return true;
}

void CameraServer::Kill()
{
    // The test matters: kill() with -1 would signal every process it may reach.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
    EndChild(m_pid);
}

void CameraServer::Stop()
{
    EndChild(m_pid);
}

CameraServer::HttpStats CameraServer::Stats() const
{
    HttpStats stats;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(m_port));
    std::string reply;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const char request[] = "GET /stats HTTP/1.0\r\nConnection: close\r\n\r\n";
        // The size less one leaves out the closing null byte.
        if (::write(fd, request, sizeof request - 1) == static_cast<ssize_t>(sizeof request - 1)) {
            char buf[512];
            // The request asks for the connection to be closed, so the reply ends where read()
            // returns 0.
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                reply.append(buf, static_cast<size_t>(n));
        }
    }
    if (fd >= 0)
        ::close(fd);
    const size_t body = reply.find("\r\n\r\n");
    // Skips the four bytes of the blank line; a body "5 3 1" gives gets 5, pictures 3 and open 1.
    // Without a reply the fields keep their initial values.
    if (body != std::string::npos)
        std::sscanf(reply.c_str() + body + 4, "%d %d %d", &stats.gets, &stats.pictures, &stats.open);
    return stats;
}
