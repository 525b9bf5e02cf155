#include "common/VsftpServer.h"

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
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const char kVsftpd[] = "/usr/sbin/vsftpd";

// True once the server greets a connection.
bool Greets(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool greeted = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        // Limits the wait for a server that accepts the connection but stays silent. Three bytes
        // are enough, as 220 is the FTP reply code for a ready service.
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4] = {};
        greeted = ::recv(fd, buf, 3, MSG_WAITALL) == 3 && std::string(buf, 3) == "220";
    }
    ::close(fd);
    return greeted;
}

} // namespace

VsftpServer::VsftpServer() = default;

VsftpServer::~VsftpServer()
{
    Stop();
}

std::string VsftpServer::Unavailable()
{
    if (::geteuid() != 0)
        return "vsftpd logs in local users only when started by root";
    if (::access(kVsftpd, X_OK) != 0)
        return "vsftpd is not installed (scripts/install-deps)";
    return {};
}

std::string VsftpServer::Log() const
{
    std::ifstream in(m_dir.path() + "/vsftpd.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool VsftpServer::Prepare()
{
    if (m_prepared)
        return true;
    const std::string d = m_dir.path();
    // The user's processes must reach the folder served.
    ::chmod(d.c_str(), 0755);
    // A name of its own: a server just stopped may still have a session
    // process of the last one's.
    static int instances = 0;
    // The counter grows with each attempt, so two servers in one process never share a name:
    // process 1234567 gives "vncftp34567x0" and then "vncftp34567x1".
    const std::string name = "vncftp" + std::to_string(::getpid() % 100000) + "x" + std::to_string(instances++);
    if (!m_user.Create(name, Password(), d + "/home"))
        return false;
    if (!RunQuietly({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/key.pem",
                     "-out", CertFile(), "-days", "30", "-subj", "/CN=127.0.0.1", "-addext",
                     "subjectAltName=IP:127.0.0.1"}))
        return false;
    std::filesystem::create_directories(d + "/empty");
    m_prepared = true;
    return true;
}

bool VsftpServer::Start(const Options& o)
{
    Stop();
    if (!Unavailable().empty() || !Prepare())
        return false;
    const std::string d = m_dir.path();
    // vsftpd enters the user's home before its local_root.
    std::filesystem::create_directories(d + "/home");
    (void)!::chown((d + "/home").c_str(), Uid(), m_user.Gid());
    m_root = o.root.empty() ? d + "/home" : o.root;
    std::filesystem::create_directories(m_root);
    // The folder must belong to the user for uploads to work. This also changes the owner and mode
    // of a folder that the caller named.
    if (::chown(m_root.c_str(), Uid(), m_user.Gid()) != 0 || ::chmod(m_root.c_str(), 0755) != 0)
        return false;
    m_port = FreeLoopbackPort();
    // Zero doubles as "no fixed port": the configuration below then says connect_from_port_20=NO.
    m_dataPort = o.fixedDataPort ? FreeLoopbackPort() : 0;
    char umask[8];
    // Printed in octal with three digits, so the default 022 comes out as "022"; vsftpd takes a
    // number with a leading zero as octal.
    std::snprintf(umask, sizeof umask, "%03o", o.umask);
    const std::string config = d + "/vsftpd.conf";
    std::ofstream out(config);
    // With background=NO the process forked below remains the listener, so m_pid stays the right
    // one to watch and to signal.
    out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << m_port << "\n"
        << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
        << "local_umask=" << umask << "\nchmod_enable=" << (o.chmod ? "YES" : "NO") << "\n"
        << "local_root=" << m_root << "\n"
        << "pasv_enable=YES\nport_enable=YES\n"
        << (m_dataPort ? "connect_from_port_20=YES\nftp_data_port=" + std::to_string(m_dataPort) + "\n"
                       : std::string("connect_from_port_20=NO\n"))
        << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
        << "secure_chroot_dir=" << d << "/empty\npam_service_name=vsftpd\n"
        << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\n"
        << "vsftpd_log_file=" << d << "/vsftpd.log\n"
        << "local_max_rate=" << o.maxRate << "\n";
    // Both force options are set, so a login or a data connection without TLS is refused.
    if (o.tls)
        out << "ssl_enable=YES\nrsa_cert_file=" << CertFile() << "\nrsa_private_key_file=" << d << "/key.pem\n"
            << "force_local_data_ssl=YES\nforce_local_logins_ssl=YES\n";
    // Flushes the text to disk before the fork; vsftpd could otherwise read a file cut short.
    out.close();

    const char* argv[] = {kVsftpd, config.c_str(), nullptr};
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Catches a test that ended before the death signal was set up. The setpgid call that
        // follows makes the group's number equal to m_pid, so Stop can signal -m_pid without
        // hitting the test itself.
        if (::getppid() != parent)
            ::_exit(127);
        ::setpgid(0, 0);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    if (m_pid < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Greets(m_port))
            return true;
        int status = 0;
        // A server that refuses its configuration exits at once and ends the wait early. Clearing
        // m_pid keeps Stop from signalling a group whose leader is already reaped.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

void VsftpServer::Stop()
{
    // vsftpd's session processes of a client still connected go with it.
    if (m_pid > 0)
        ::kill(-m_pid, SIGTERM);
    EndChild(m_pid);
    // Start sets the port only after its own call of Stop, so the reset does not touch the new
    // value.
    m_port = 0;
}
