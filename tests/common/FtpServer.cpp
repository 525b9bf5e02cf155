/*
 * Runs a pyftpdlib server as a child process and lets a test steer and inspect it. Start passes
 * the options as positional arguments and the password through the environment, then learns the
 * port from the child's standard output. After that, test data goes through files in m_dir: the
 * script appends commands and offered passwords, copies stored files into a folder, and looks for
 * a hold file before it handles a STOR. Stop ends the child but leaves these files, so the records
 * of a second Start on the same object follow those of the first.
 */
#include "common/FtpServer.h"

#include "common/ChildProcess.h"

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
import datetime, ipaddress, logging, os, shutil, sys, time
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, user, perm, idle, log, tls, cert_host, hostile, refuse_active, commands, certs, hold, received, cut_at, not_implemented = sys.argv[1:16]
logging.basicConfig(filename=log, level=logging.INFO)
authorizer = DummyAuthorizer()
authorizer.add_user(user, os.environ["FTP_FIXTURE_PASSWORD"], root, perm=perm)

def self_signed(path, host):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import ec
    from cryptography.x509.oid import NameOID
    key = ec.generate_private_key(ec.SECP256R1())
    try:
        alt = x509.IPAddress(ipaddress.ip_address(host))
    except ValueError:
        alt = x509.DNSName(host)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, host)])
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name).public_key(key.public_key())
            .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=30))
            .add_extension(x509.SubjectAlternativeName([alt]), critical=False)
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .sign(key, hashes.SHA256()))
    pem = cert.public_bytes(serialization.Encoding.PEM)
    with open(path + ".pem", "wb") as f:
        f.write(pem)
    with open(path + ".key", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))

base = FTPHandler
if tls == "1":
    from pyftpdlib.handlers import TLS_FTPHandler, SSLConnection
    # pyftpdlib 1.5.7 closes a TLS data connection that is still in its
    # handshake; later releases count it as readable.
    plain_readable = SSLConnection.readable
    SSLConnection.readable = lambda self: self._ssl_accepting or plain_readable(self)
    self_signed(certs + "/server", cert_host)
    self_signed(certs + "/other", "127.0.0.1")
    base = TLS_FTPHandler
    base.certfile = certs + "/server.pem"
    base.keyfile = certs + "/server.key"
    base.tls_control_required = True
    base.tls_data_required = True

# A middlebox or server that drops the rest of a file: the data connection
# is closed after cut_at bytes and the transfer still reported complete.
if int(cut_at) > 0:
    from pyftpdlib.handlers import DTPHandler
    class CuttingDTPHandler(DTPHandler):
        def handle_read(self):
            left = int(cut_at) - self.tot_bytes_received
            if left <= 0:
                return self.handle_close()
            chunk = self.recv(min(self.ac_in_buffer_size, left))
            self.tot_bytes_received += len(chunk)
            if chunk:
                self.file_obj.write(chunk)
            if self.tot_bytes_received >= int(cut_at):
                self.handle_close()
        # The base class binds its own reading to the event.
        handle_read_event = handle_read
    base.dtp_handler = CuttingDTPHandler

class Handler(base):
    # The commands the client sent, one a line, without the password.
    def pre_process_command(self, line, cmd, arg):
        with open(commands, "a") as f:
            f.write((cmd if cmd == "PASS" or not arg else cmd + " " + arg) + "\n")
        # A server that lacks an optional command.
        if cmd in not_implemented.split():
            return self.respond("502 Command not implemented.")
        return super().pre_process_command(line, cmd, arg)
    # A client behind NAT: the server cannot connect back to it.
    def ftp_PORT(self, line):
        if refuse_active == "1":
            return self.respond("425 Can't connect to specified address.")
        return super().ftp_PORT(line)
    def ftp_EPRT(self, line):
        if refuse_active == "1":
            return self.respond("425 Can't connect to specified address.")
        return super().ftp_EPRT(line)
    def respond(self, resp, logfun=logging.debug):
        if hostile == "1" and resp.startswith("550 "):
            resp = "550 \x1b[2J\x07gone\x1b]0;title\x07 away"
        return super().respond(resp, logfun)
    # A stalled server: while the hold file exists, a STOR gets no answer
    # (the whole server stops, which a test of one client does not mind).
    def ftp_STOR(self, file, mode="w"):
        while os.path.exists(hold):
            time.sleep(0.01)
        return super().ftp_STOR(file, mode)
    # Each stored file is kept, in order, for the test to compare.
    def on_file_received(self, file):
        os.makedirs(received, exist_ok=True)
        shutil.copyfile(file, os.path.join(received, "%06d" % len(os.listdir(received))))
    def ftp_PASS(self, line):
        with open(os.path.join(os.path.dirname(log), "passwords"), "a") as f:
            f.write(line + "\n")
        return super().ftp_PASS(line)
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

// Returns true only once a port has been read, which the script prints after its socket is bound,
// so a client can connect right away. On failure m_port is 0, and a child that gave no port has
// been ended.
bool FtpServer::Start(const Options& options)
{
    Stop();
    // Set before the first Root() call, which falls back to a folder in m_dir when this is empty.
    m_root = options.root;
    std::error_code ec;
    // The error_code overload turns a folder that cannot be made into a false return instead of an
    // exception; a folder that already exists is no error.
    std::filesystem::create_directories(Root(), ec);
    if (ec)
        return false;

    int out[2];
    // Both ends close on exec, so the server keeps only the copy that dup2 puts on its standard
    // output, which does not carry the flag.
    if (::pipe2(out, O_CLOEXEC) != 0)
        return false;

    // 0 becomes "0.000000" and 2.5 becomes "2.500000"; the script sets a timeout only for a value
    // above zero, so 0 keeps the library's default.
    const std::string idle = std::to_string(options.idleTimeout);
    const std::string cutAt = std::to_string(options.cutStorAt);
    const std::string log = m_dir.path() + "/server.log";
    // Named copies, because these getters return temporaries and argv keeps only bare pointers
    // into the strings.
    const std::string root = Root(), user = User(), password = Password();
    const std::string commands = m_dir.path() + "/commands.log", certs = m_dir.path();
    const std::string hold = HoldFile(), received = m_dir.path() + "/received";
    // The order must match the unpacking of sys.argv[1:16] in the script: with -c, the 15 values
    // after the script text become sys.argv[1] to sys.argv[15]. With one value missing the
    // unpacking fails, no port is printed and Start returns false.
    std::vector<const char*> argv = {"/usr/bin/python3", "-c", kServerScript, root.c_str(), user.c_str(),
                                     options.perm.c_str(), idle.c_str(), log.c_str(), options.tls ? "1" : "0",
                                     options.certHost.c_str(), options.hostileReplies ? "1" : "0", options.refuseActive ? "1" : "0",
                                     commands.c_str(), certs.c_str(), hold.c_str(), received.c_str(), cutAt.c_str(),
                                     options.notImplemented.c_str(), nullptr};
    const std::string passwordVar = "FTP_FIXTURE_PASSWORD=" + password;
    std::vector<const char*> envp;
    for (char** e = environ; *e; ++e)
        envp.push_back(*e);
    // envp holds only the pointer, so passwordVar has to live until the child has called execve.
    envp.push_back(passwordVar.c_str());
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();

    m_pid = ::fork();
    if (m_pid == 0) {
        // Only async-signal-safe calls until exec.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The death signal covers only a parent that dies after the prctl call. A changed parent
        // id shows that it died before, and the child leaves at once.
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
    // Reads up to a newline, since the port may arrive in pieces. The 15 seconds apply to each
    // wait, not to the whole start. If the child exits early, read returns 0, which works only
    // because the parent has closed its own write end above.
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 15000) > 0) {
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // The text "43211" gives 43211, while no text at all gives 0, which counts as a failed start.
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) {
        Stop();
        return false;
    }
    return true;
}

// Works through the mere existence of a file: a waiting STOR looks for it every 10 ms, so a
// release takes effect almost at once. Removing an absent file is no error, so a release without a
// hold does nothing. Stop does not remove the file, so a hold also applies to a server started
// later on the same object.
void FtpServer::HoldStor(bool hold)
{
    if (hold)
        std::ofstream out(HoldFile());
    else
        std::filesystem::remove(HoldFile());
}

// The script names each copy by the number of files already in the folder, so the names run
// 000000, 000001 and so on without gaps, and the first one that cannot be opened marks the end.
// Before the first upload there is no folder and the result is empty. Binary mode returns the
// bytes as they were stored.
std::vector<std::string> FtpServer::ReceivedFiles() const
{
    std::vector<std::string> files;
    const std::string dir = m_dir.path() + "/received";
    for (int i = 0;; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%06d", i);
        std::ifstream in(dir + name, std::ios::binary);
        if (!in)
            break;
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

// The script logs a command before it decides on a 502 reply, so commands refused that way are
// listed too. Without a log file the result is empty.
std::vector<std::string> FtpServer::Commands() const
{
    std::vector<std::string> names;
    std::ifstream in(m_dir.path() + "/commands.log");
    for (std::string line; std::getline(in, line);)
        names.push_back(line);
    return names;
}

// EndChild waits for the child to exit and sets m_pid to -1, so a repeated call, or one before any
// Start, is harmless.
void FtpServer::Stop()
{
    EndChild(m_pid);
    m_port = 0;
}

// The script derives this file's folder from its log argument, so moving server.log in Start would
// move the passwords too. It writes a password before checking the login, so wrong ones appear as
// well.
std::vector<std::string> FtpServer::OfferedPasswords() const
{
    std::vector<std::string> passwords;
    std::ifstream in(m_dir.path() + "/passwords");
    for (std::string line; std::getline(in, line);)
        passwords.push_back(line);
    return passwords;
}
