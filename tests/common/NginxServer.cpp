/*
 * Writes a configuration, a user file and folders into m_dir, runs nginx on them as a child
 * process and reports success once the port takes connections. The port is chosen before nginx
 * starts, because it has to stand in the configuration. Start therefore watches for two outcomes,
 * a connection or an early exit, and Stop ends the child.
 */
#include "common/NginxServer.h"

#include "common/ChildProcess.h"
#include "common/LoopbackPort.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const char kNginx[] = "/usr/sbin/nginx";
const char kDavExt[] = "/usr/lib/nginx/modules/ngx_http_dav_ext_module.so";

// Connects and closes again without sending a request; a refused connection means that nothing
// listens on the port yet.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

NginxServer::~NginxServer()
{
    Stop();
}

std::string NginxServer::Unavailable()
{
    if (::access(kNginx, X_OK) != 0 || ::access(kDavExt, R_OK) != 0)
        return "nginx-light or libnginx-mod-http-dav-ext is not installed (scripts/install-deps)";
    return {};
}

bool NginxServer::Start()
{
    Stop();
    if (!Unavailable().empty())
        return false;
    const std::string d = m_dir.path();
    std::filesystem::create_directories(Root());
    std::filesystem::create_directories(d + "/temp");
    m_port = FreeLoopbackPort();
    // The {PLAIN} prefix tells nginx that the password is stored unhashed. The unnamed stream
    // closes at the end of the statement, so the file is complete before nginx reads it.
    std::ofstream(d + "/users") << User() << ":{PLAIN}" << Password() << "\n";
    // With daemon off and master_process off, nginx stays in the forked process itself, so m_pid
    // is the one process to watch and to end.
    std::ofstream conf(d + "/nginx.conf");
    // The request bodies are written next to the served folder, so that a
    // PUT ends in a rename() rather than a copy.
    conf << "load_module " << kDavExt << ";\n"
         << "daemon off;\nmaster_process off;\n"
         << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log warn;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log off;\n"
         << "  client_body_temp_path " << d << "/temp/body;\n"
         << "  proxy_temp_path " << d << "/temp/proxy;\n"
         << "  fastcgi_temp_path " << d << "/temp/fastcgi;\n"
         << "  uwsgi_temp_path " << d << "/temp/uwsgi;\n"
         << "  scgi_temp_path " << d << "/temp/scgi;\n"
         << "  client_max_body_size 64m;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << m_port << ";\n"
         << "    root " << Root() << ";\n"
         << "    location / {\n"
         << "      auth_basic cam;\n"
         << "      auth_basic_user_file " << d << "/users;\n"
         << "      dav_methods PUT DELETE MKCOL COPY MOVE;\n"
         << "      dav_ext_methods PROPFIND OPTIONS;\n"
         << "      dav_access user:rw group:r all:r;\n"
         << "    }\n"
         << "  }\n"
         << "}\n";
    // Writes out what is still buffered, or nginx could read a truncated configuration.
    conf.close();
    // Built before the fork, so the child only passes on pointers and allocates nothing.
    const std::string config = d + "/nginx.conf", errors = d + "/error.log";
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Ends with the test, whatever way the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(1);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(kNginx, kNginx, "-p", d.c_str(), "-e", errors.c_str(), "-c", config.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(m_port))
            return true;
        int status = 0;
        // WNOHANG only looks. An nginx that gave up, for instance over a port taken in the
        // meantime, is noticed here instead of after 30 seconds. It is already reaped, so m_pid is
        // reset to keep Stop from signalling an id that may have been reused.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

void NginxServer::Stop()
{
    EndChild(m_pid);
}

// Gives an empty string when there is no log file yet.
std::string NginxServer::ErrorLog() const
{
    std::ifstream in(m_dir.path() + "/error.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
