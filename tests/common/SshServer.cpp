#include "common/SshServer.h"

#include "common/ChildProcess.h"
#include "common/LoopbackPort.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <sched.h>
#include <vector>

namespace {

const char kSshd[] = "/usr/sbin/sshd";
const char kKeygen[] = "/usr/bin/ssh-keygen";

// OpenSSH's sftp-server with the extensions cut from its version reply, the
// first packet it sends; everything else passes as it is.
const char kWithoutExtensions[] = R"(#!/usr/bin/python3
import os, struct, subprocess, sys, threading

server = subprocess.Popen(["/usr/lib/openssh/sftp-server"] + sys.argv[1:], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, bufsize=0)

def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]

def requests():
    while True:
        data = os.read(0, 65536)
        if not data:
            break
        write_all(server.stdin.fileno(), data)
    server.stdin.close()

threading.Thread(target=requests, daemon=True).start()
out = server.stdout.fileno()
head = b""
while len(head) < 4:
    more = os.read(out, 4 - len(head))
    if not more:
        sys.exit(1)
    head += more
length = struct.unpack(">I", head)[0]
body = b""
while len(body) < length:
    more = os.read(out, length - len(body))
    if not more:
        sys.exit(1)
    body += more
write_all(1, struct.pack(">I", 5) + body[:5])
while True:
    data = os.read(out, 65536)
    if not data:
        break
    write_all(1, data)
server.wait()
)";

// Runs a program to its end with its output discarded; true on status 0.
bool Run(const std::vector<std::string>& args, const std::string& env = {})
{
    // Both pointer arrays are built before the fork, which leaves the child nothing but system
    // calls up to the exec. They borrow from args, env and environ, so none of these may change
    // before then.
    std::vector<const char*> argv;
    for (const auto& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    std::vector<const char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    // One "NAME=value" entry joins the inherited ones for this child alone; the test's own
    // environment stays as it is.
    if (!env.empty())
        envp.push_back(env.c_str());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(argv[0], const_cast<char* const*>(argv.data()), const_cast<char* const*>(envp.data()));
        ::_exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait, so it is repeated on EINTR. After a failed fork pid is -1,
    // the loop is skipped and the result is false.
    while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file that cannot be opened reads as an empty string, so Log() can be called before the first
// start.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace

SshServer::SshServer() = default;

SshServer::~SshServer()
{
    Stop();
}

std::string SshServer::Unavailable()
{
    if (::geteuid() != 0)
        return "sshd checks passwords only when started by root";
    if (::access(kSshd, X_OK) != 0 || ::access(kKeygen, X_OK) != 0)
        return "openssh-server is not installed (scripts/install-deps)";
    return {};
}

std::string SshServer::Log() const
{
    return ReadAll(m_dir.path() + "/sshd.log");
}

bool SshServer::Prepare()
{
    // Set only after the last step below, so the flag vouches for the whole set of files. Later
    // starts keep the client key and the hash.
    if (m_prepared)
        return true;
    const std::string d = m_dir.path();

    // Password() is also the passphrase of the client key. Its public half becomes the whole of
    // authorized_keys, so no other key is accepted.
    if (!Run({kKeygen, "-q", "-t", "ed25519", "-N", Password(), "-f", KeyFile()}))
        return false;
    std::filesystem::copy_file(KeyFile() + ".pub", d + "/authorized_keys");

    // Root's entry of the shadow file that the server alone will see.
    const std::string hashFile = d + "/hash";
    // Run discards what the script prints, so the hash travels through a file. The password comes
    // in by the environment variable given as Run's second argument.
    if (!Run({"/usr/bin/python3", "-W", "ignore", "-c",
              "import crypt, os, sys\n"
              "open(sys.argv[1], 'w').write(crypt.crypt(os.environ['SSH_FIXTURE_PASSWORD'], "
              "crypt.mksalt(crypt.METHOD_SHA512)))",
              hashFile},
             "SSH_FIXTURE_PASSWORD=" + Password()))
        return false;
    m_hash = ReadAll(hashFile);
    std::ofstream(d + "/shadow") << "root:" << m_hash << ":19000:0:99999:7:::\n";

    // The privilege-separation folder that sshd insists on; a fresh machine
    // that never ran the ssh service has none.
    ::mkdir("/run/sshd", 0755);
    m_prepared = true;
    return true;
}

// The chroot is <dir>/chroot, seen by the server alone as /mnt: sshd wants
// every folder on the way to it owned by root and writable by nobody else,
// which the temporary folder's parents are not.
bool SshServer::PrepareChroot()
{
    // TestUser keeps uid 0 until Create has succeeded. Any other value means that the user and its
    // shadow line exist already, and neither is made twice.
    if (m_user.Uid() != 0)
        return true;
    const std::string d = m_dir.path();
    // The remainder keeps the name to 12 characters at most: process 1234567 gives "vncsftp34567".
    // The home "/upload" is the path as seen from inside the chroot.
    if (!m_user.Create("vncsftp" + std::to_string(::getpid() % 100000), Password(), "/upload"))
        return false;
    // The entry that chpasswd made in the system's file is hidden from this sshd by the mount, so
    // the user needs a line here too. The hash is root's, as both accounts share Password().
    std::ofstream(d + "/shadow", std::ios::app) << m_user.Name() << ":" << m_hash << ":19000:0:99999:7:::\n";
    std::filesystem::create_directories(d + "/chroot/upload");
    // The chroot folder itself stays root's, as sshd demands; only the folder inside it goes to
    // the user, who could not write anywhere otherwise.
    return ::chmod((d + "/chroot").c_str(), 0755) == 0 &&
        ::chown((d + "/chroot/upload").c_str(), m_user.Uid(), m_user.Gid()) == 0;
}

bool SshServer::Start(const Options& options)
{
    // Comes first because m_pid is overwritten below, which would lose track of a child still
    // running.
    Stop();
    if (!Unavailable().empty() || !Prepare())
        return false;
    const std::string d = m_dir.path();
    m_chroot = options.chroot;
    if (m_chroot && !PrepareChroot())
        return false;
    // A chroot takes precedence over options.root. m_root is then the path outside the chroot,
    // where the test finds the files that the client sees under /upload.
    m_root = m_chroot ? d + "/chroot/upload" : options.root.empty() ? d + "/home" : options.root;
    std::filesystem::create_directories(m_root);
    // Host keys are made when first asked for (an RSA key takes a while).
    const std::string hostKey = d + "/host-" + options.keyType + std::to_string(options.hostKey);
    // The file name joins type and number, so "rsa" and 1 give host-rsa1, and each pair keeps its
    // key from one start to the next. The key has no passphrase, since nobody is there to type
    // one.
    if (::access(hostKey.c_str(), R_OK) != 0 && !Run({kKeygen, "-q", "-t", options.keyType, "-N", "", "-f", hostKey}))
        return false;
    m_hostKey = hostKey;
    m_port = options.port ? options.port : FreeLoopbackPort();
    const std::string config = d + "/sshd_config";
    // Each refusal adds its names with a leading comma, and substr(1) drops the first one: both
    // options together give " -P setstat,fsetstat,posix-rename".
    std::string denied;
    if (options.refuseSetstat)
        denied += ",setstat,fsetstat";
    if (options.refusePosixRename)
        denied += ",posix-rename";
    const std::string deny = denied.empty() ? "" : " -P " + denied.substr(1);
    std::string sftp = "internal-sftp";
    if (options.withoutExtensions) {
        sftp = d + "/sftp-without-extensions";
        std::ofstream(sftp) << kWithoutExtensions;
        std::filesystem::permissions(sftp, std::filesystem::perms::owner_all);
    }
    // Assigned last, so a program named by the caller wins over the filter script.
    if (!options.sftpServer.empty())
        sftp = options.sftpServer;
    // Without PAM sshd compares passwords with the shadow file itself, which is what makes the
    // mounted one count. StrictModes is off because the key file lies in a temporary folder. The
    // Match block must stay last, as it reaches to the end of the file; its ForceCommand replaces
    // the general one for the chroot user, and internal-sftp needs no program inside the chroot.
    std::ofstream(config) << "Port " << m_port << "\n"
                          << "ListenAddress 127.0.0.1\n"
                          << "HostKey " << hostKey << "\n"
                          << "PidFile none\n"
                          << "UsePAM no\n"
                          << "PermitRootLogin yes\n"
                          << "PasswordAuthentication yes\n"
                          << "KbdInteractiveAuthentication no\n"
                          << "PubkeyAuthentication yes\n"
                          << "AuthorizedKeysFile " << d << "/authorized_keys\n"
                          << "StrictModes no\n"
                          << "MaxStartups 100\n"
                          << "LogLevel VERBOSE\n"
                          << "Subsystem sftp " << sftp << " -d " << Root() << deny << "\n"
                          << "ForceCommand " << sftp << " -d " << Root() << deny << "\n"
                          << (m_chroot ? "Match User " + m_user.Name() + "\n  ChrootDirectory /mnt\n" +
                                             "  ForceCommand internal-sftp -d /upload" + deny + "\n"
                                       : std::string());
    const std::string log = d + "/sshd.log", shadow = d + "/shadow", chrootDir = d + "/chroot";
    const bool chroot = m_chroot;
    // The wait below takes "Server listening on" as the sign of readiness, and a line left by an
    // earlier server would end it too soon.
    std::filesystem::remove(log);
    // With -D sshd stays in the foreground, so m_pid is the daemon itself; -e sends its log to
    // standard error, which the child points at the log file.
    const char* argv[] = {kSshd, "-D", "-e", "-f", config.c_str(), nullptr};
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after the prctl call. If the test ended
        // before it, the parent has changed by now and the child must leave by itself.
        if (::getppid() != parent)
            ::_exit(127);
        // The order matters: first the new namespace, then private propagation, then the bind
        // mounts. On a system whose root mount is shared, the binds would otherwise spread to
        // every process.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(shadow.c_str(), "/etc/shadow", nullptr, MS_BIND, nullptr) != 0 ||
            (chroot && ::mount(chrootDir.c_str(), "/mnt", nullptr, MS_BIND, nullptr) != 0))
            ::_exit(126);
        ::dup2(logFd, STDERR_FILENO);
        ::execv(argv[0], const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ::close(logFd);
    if (m_pid < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        if (Log().find("Server listening on") != std::string::npos)
            return true;
        int status = 0;
        // Notices an sshd that gave up early, for example over its configuration, so that a
        // failure need not wait out the 15 seconds. The child is reaped here, and m_pid is cleared
        // because its number may be given to another process.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
    return false;
}

void SshServer::Stop()
{
    EndChild(m_pid);
}
