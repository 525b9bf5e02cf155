/*
 * Runs a private Apache process for tests: it writes keys, password files and a configuration into
 * a temporary folder, forks the server and waits until its port takes connections. Start() stops a
 * former server, then has Prepare() make the folders and certificates once per object, so a
 * restart keeps the CA, the served files and the logs while port and configuration are made
 * afresh. m_pid ties Start() to Stop(), and m_port and m_https must be set before Url() is used,
 * also within the configuration. Requests() and ErrorLog() read the logs back from that folder.
 */
#include "common/ApacheServer.h"

#include "common/ChildProcess.h"

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Absolute paths, because execv() and execl() do not search PATH.
const char kApache[] = "/usr/sbin/apache2";
const char kModules[] = "/usr/lib/apache2/modules";
const char kOpenssl[] = "/usr/bin/openssl";
const char kHtpasswd[] = "/usr/bin/htpasswd";

// Runs a program to its end with its output discarded; true on status 0.
bool Run(const std::vector<std::string>& args)
{
    // The pointers lead into the strings of args, and the array is built before the fork so that
    // the child has nothing to allocate.
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // Waits again only when a signal interrupted the wait. After a failed fork the loop is
    // skipped, and the pid test below keeps the initial status 0 from passing as success.
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Binding to port 0 lets the kernel pick a port, which getsockname() reads back. The socket is
// closed again so that Apache can bind the port itself. Returns 0 on failure.
int FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// Shows only that something listens: the connection is closed without a byte sent, so no TLS
// handshake or login is tried.
bool Accepts(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

ApacheServer::ApacheServer() = default;

ApacheServer::~ApacheServer()
{
    Stop();
}

std::string ApacheServer::Unavailable()
{
    // GiveToServer() needs root too, to change the owner of files.
    if (::geteuid() != 0)
        return "Apache drops to www-data only when started by root";
    if (::access(kApache, X_OK) != 0 || ::access(kHtpasswd, X_OK) != 0)
        return "apache2-bin or apache2-utils is not installed (scripts/install-deps)";
    if (::access(kOpenssl, X_OK) != 0)
        return "openssl is not installed (scripts/install-deps)";
    if (!::getpwnam("www-data"))
        return "no www-data user";
    return {};
}

// Covers the path itself and, for a folder, what is in it at the time of the call. What a test
// adds later keeps its owner until it is handed over as well.
void ApacheServer::GiveToServer(const std::string& path)
{
    const passwd* pw = ::getpwnam("www-data");
    if (!pw)
        return;
    ::chown(path.c_str(), pw->pw_uid, pw->pw_gid);
    std::error_code ec;
    if (fs::is_directory(path, ec))
        for (const auto& e : fs::recursive_directory_iterator(path, ec))
            ::chown(e.path().c_str(), pw->pw_uid, pw->pw_gid);
}

std::string ApacheServer::Url() const
{
    return std::string(m_https ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + "/";
}

bool ApacheServer::Prepare()
{
    // Set only after the last step, so a Prepare() that failed half-way runs in full the next
    // time.
    if (m_prepared)
        return true;
    const std::string d = m_dir.path();
    // The workers (www-data) must reach the served folders and the lock
    // database through the test's private folder.
    ::chmod(d.c_str(), 0755);
    // The lock folder goes to www-data below because the workers write the lock database there.
    for (const char* sub : {"dav", "dav/ro", "dav/digest", "dav/noreplace", "lock", "run", "logs"})
        fs::create_directories(d + "/" + sub);
    GiveToServer(d + "/dav");
    GiveToServer(d + "/lock");

    // A CA of the test's own, and the server's certificate for 127.0.0.1
    // and localhost signed by it.
    std::ofstream(d + "/san.ext") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
    // The order matters: the third command signs the request of the second with the key and
    // certificate of the first. It also reads san.ext, which is complete by now because the
    // temporary stream closed at the end of its statement.
    if (!Run({kOpenssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out", CAFile(),
              "-days", "30", "-subj", "/CN=vornetcam test CA"}) ||
        !Run({kOpenssl, "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out",
              d + "/server.csr", "-subj", "/CN=127.0.0.1"}) ||
        !Run({kOpenssl, "x509", "-req", "-in", d + "/server.csr", "-CA", CAFile(), "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-out", d + "/server.pem", "-days", "30", "-extfile", d + "/san.ext"}))
        return false;
    // No shell is involved, so the password needs no quoting.
    if (!Run({kHtpasswd, "-bc", d + "/users", User(), Password()}))
        return false;
    // htdigest only asks interactively; its line is user:realm:MD5(user:realm:password).
    const std::string a1 = User() + ":cam:" + Password();
    // The realm "cam" is part of the hash and must equal the AuthName of the digest folder, or
    // each login there fails.
    std::ofstream(d + "/digest-users")
        << User() << ":cam:"
        << QCryptographicHash::hash(QByteArray::fromStdString(a1), QCryptographicHash::Md5).toHex().toStdString()
        << "\n";
    m_prepared = true;
    return true;
}

bool ApacheServer::Start(const Options& options)
{
    Stop();
    if (!Unavailable().empty() || !Prepare())
        return false;
    const std::string d = m_dir.path();
    // Both members are needed by Url(), which the Redirect line below calls.
    m_port = FreePort();
    m_https = !options.plainHttp;
    const std::string m = kModules;
    // Opening truncates the file, so nothing from the options of an earlier start remains.
    std::ofstream conf(d + "/httpd.conf");
    conf << "ServerRoot " << d << "\n"
         << "DefaultRuntimeDir " << d << "/run\n"
         << "PidFile " << d << "/run/httpd.pid\n"
         << "ErrorLog " << d << "/logs/error.log\n"
         << "LogLevel warn\n"
         << "Listen 127.0.0.1:" << m_port << "\n"
         << "ServerName 127.0.0.1\n"
         << "User www-data\nGroup www-data\n";
    for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                               "auth_digest", "alias", "rewrite", "dav", "dav_fs", "ssl"})
        conf << "LoadModule " << module << "_module " << m << "/mod_" << module << ".so\n";
    // Two processes of 16 threads give the 32 workers. The fields of LogFormat must keep the order
    // in which Requests() reads them.
    conf << "StartServers 1\nServerLimit 2\nThreadsPerChild 16\nMaxRequestWorkers 32\n"
         << "LogFormat \"%{begin:usec}t %{end:usec}t %>s %m %U\" timed\n"
         << "CustomLog " << d << "/logs/access.log timed\n"
         << "DocumentRoot " << Root() << "\n"
         << "DavLockDB " << d << "/lock/db\n";
    if (m_https)
        conf << "SSLEngine on\n"
             << "SSLCertificateFile " << d << "/server.pem\n"
             << "SSLCertificateKeyFile " << d << "/server.key\n";
    // Both conditions must hold for the 412: the method is MOVE and grab.jpg exists. The rule
    // matches the URL the MOVE is sent to, its source. Apache merges the Directory blocks from the
    // shortest path to the longest, so "/" denies everything, Root() opens its own tree, and ro
    // and digest change only what they name; digest keeps Dav and valid-user from Root().
    conf << "Redirect 302 /portal " << Url() << "index.php/login?redirect_url=/portal\n"
         << "RewriteEngine On\n"
         << "RewriteCond %{REQUEST_METHOD} =MOVE\n"
         << "RewriteCond " << Root() << "/noreplace/grab.jpg -f\n"
         << "RewriteRule ^/noreplace/ - [R=412]\n"
         << "<Directory />\n  Require all denied\n</Directory>\n"
         << "<Directory " << Root() << ">\n"
         << "  Dav On\n  AuthType Basic\n  AuthName cam\n"
         << "  AuthUserFile " << d << "/users\n  Require valid-user\n</Directory>\n"
         << "<Directory " << Root() << "/ro>\n"
         << "  <LimitExcept GET HEAD OPTIONS PROPFIND>\n    Require all denied\n  </LimitExcept>\n</Directory>\n"
         << "<Directory " << Root() << "/digest>\n"
         << "  AuthType Digest\n  AuthName cam\n  AuthDigestProvider file\n"
         << "  AuthUserFile " << d << "/digest-users\n</Directory>\n";
    // This folder may lie outside Root(), so it needs its own block to lift the denial on "/".
    if (!options.fullDiskDir.empty()) {
        GiveToServer(options.fullDiskDir);
        conf << "Alias /full " << options.fullDiskDir << "\n"
             << "<Directory " << options.fullDiskDir << ">\n"
             << "  Dav On\n  AuthType Basic\n  AuthName cam\n"
             << "  AuthUserFile " << d << "/users\n  Require valid-user\n</Directory>\n";
    }
    // Flushes the configuration before Apache reads it.
    conf.close();

    const std::string config = d + "/httpd.conf";
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Ends with the test, whatever way the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl() took effect, no signal would come, so the changed
        // parent pid is checked as well. The signal is tied to the thread that forked: the thread
        // calling Start() must outlive the server.
        if (::getppid() != parent)
            ::_exit(1);
        // With -DFOREGROUND Apache does not detach, so m_pid stays the pid of the server itself.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execl(kApache, kApache, "-f", config.c_str(), "-DFOREGROUND", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Accepts(m_port))
            return true;
        int status = 0;
        // A server that exits early, say over a bad configuration, ends the wait at once. It is
        // reaped here, so m_pid is reset to keep Stop() from acting on a stale pid.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

void ApacheServer::Stop()
{
    EndChild(m_pid);
}

// A line "100 250 201 PUT /a b.jpg" gives beginUs 100, endUs 250, status 201 and path "/a b.jpg".
// Lines that do not fit are skipped. Apache appends to its log, so requests from before a restart
// are included.
std::vector<ApacheServer::Request> ApacheServer::Requests() const
{
    std::vector<Request> requests;
    std::istringstream in(ReadAll(m_dir.path() + "/logs/access.log"));
    std::string line;
    while (std::getline(in, line)) {
        // The path comes last: it may hold spaces.
        std::istringstream fields(line);
        Request r;
        if (fields >> r.beginUs >> r.endUs >> r.status >> r.method && std::getline(fields >> std::ws, r.path))
            requests.push_back(r);
    }
    return requests;
}

std::string ApacheServer::ErrorLog() const
{
    return ReadAll(m_dir.path() + "/logs/error.log");
}
