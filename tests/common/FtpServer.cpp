#include "common/FtpServer.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// The server prints its port once it listens and records each password it
// is offered. The password comes through the
// environment so that it never shows in a process list.
const char kServerScript[] = R"PY(
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, perm, idle, log = sys.argv[1:6]
logging.basicConfig(filename=log, level=logging.INFO)
authorizer = DummyAuthorizer()
authorizer.add_user(user, os.environ["FTP_FIXTURE_PASSWORD"], root, perm=perm)
class Handler(FTPHandler):
    def ftp_PASS(self, line):
        with open(os.path.join(os.path.dirname(log), "passwords"), "a") as f:
            f.write(line + "\n")
        return FTPHandler.ftp_PASS(self, line)
Handler.authorizer = authorizer
Handler.auth_failed_timeout = 0.1
if float(idle) > 0:
    Handler.timeout = float(idle)
server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
# A bounded poll, so that idle timers fire without other traffic.
server.serve_forever(timeout=0.2)
)PY";

} // namespace

FtpServer::~FtpServer()
{
    Stop();
}

bool FtpServer::Start(const Options& options)
{
    Stop();
    std::error_code ec;
    std::filesystem::create_directories(Root(), ec);
    if (ec)
        return false;

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;

    const std::string idle = std::to_string(options.idleTimeout);
    const std::string log = m_dir.path() + "/server.log";
    const std::string root = Root(), user = User(), password = Password();
    std::vector<const char*> argv = {"/usr/bin/python3", "-c", kServerScript, root.c_str(), user.c_str(),
                                     options.perm.c_str(), idle.c_str(), log.c_str(), nullptr};
    const std::string passwordVar = "FTP_FIXTURE_PASSWORD=" + password;
    std::vector<const char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    envp.push_back(passwordVar.c_str());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();

    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(out[1], STDOUT_FILENO);
        ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
        ::_exit(127);
    }
    ::close(out[1]);
    if (m_pid < 0) {
        ::close(out[0]);
        return false;
    }

    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 15000) > 0) {
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) {
        Stop();
        return false;
    }
    return true;
}

void FtpServer::Stop()
{
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
    m_port = 0;
}

std::vector<std::string> FtpServer::OfferedPasswords() const
{
    std::vector<std::string> passwords;
    std::ifstream in(m_dir.path() + "/passwords");
    for (std::string line; std::getline(in, line);)
        passwords.push_back(line);
    return passwords;
}
