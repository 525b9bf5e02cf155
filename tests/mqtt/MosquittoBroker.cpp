/*
 * Runs a real mosquitto as a child process and reads its messages and log back for a test.
 * Starting makes the certificate and password file once, writes a fresh configuration, forks, then
 * polls both listeners until they accept. Messages are fetched by the mosquitto_sub program over
 * the plain port, so a start has to succeed first. After a stop the same object can be started
 * again; a second start without one would lose the running child's pid.
 */
#include "mqtt/MosquittoBroker.h"

#include "common/ChildProcess.h"
#include "common/LoopbackListener.h"
#include "common/LoopbackPort.h"

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

// Quotes for the shell: a quote inside closes the string, adds an escaped quote and opens it
// again, so a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text)
{
    std::string q = "'";
    for (const char c : text)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

MosquittoBroker::MosquittoBroker() = default;

MosquittoBroker::~MosquittoBroker()
{
    Stop();
}

std::string MosquittoBroker::Log() const
{
    std::ifstream in(m_dir.file("mosquitto.log"));
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool MosquittoBroker::Start(int port)
{
    const std::string d = m_dir.path();
    // Set only after both tools succeed, so a restart keeps the same certificate and passwords.
    if (!m_prepared) {
        const std::string makeCert = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                                     " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost"
                                     " -keyout " + Quoted(d + "/key.pem") + " -out " + Quoted(CaFile()) + " 2>/dev/null";
        const std::string makePasswords = "mosquitto_passwd -b -c " + Quoted(d + "/passwords") + " " + kUser + " " +
            Quoted(kPassword) + " >/dev/null 2>&1";
        if (std::system(makeCert.c_str()) != 0 || std::system(makePasswords.c_str()) != 0)
            return false;
        m_prepared = true;
    }
    m_port = port ? port : FreeLoopbackPort();
    m_tlsPort = FreeLoopbackPort();
    // Started as root, mosquitto would otherwise switch to an account of its own, which may not
    // have access to these files.
    const passwd* me = ::getpwuid(::geteuid());
    std::ofstream conf(d + "/mosquitto.conf");
    // certfile and keyfile apply to the listener above them, so they must follow the TLS one.
    // Without persistence a restarted broker has no retained messages.
    conf << "user " << (me ? me->pw_name : "root") << "\n"
         << "persistence false\n"
         << "log_dest file " << d << "/mosquitto.log\n"
         << "log_type all\n"
         << "per_listener_settings false\n"
         << "allow_anonymous false\n"
         << "password_file " << d << "/passwords\n"
         << "listener " << m_port << " 127.0.0.1\n"
         << "listener " << m_tlsPort << " 127.0.0.1\n"
         << "certfile " << CaFile() << "\n"
         << "keyfile " << d << "/key.pem\n";
    conf.close();
    // Built before the fork: the child of a process with threads should not allocate memory before
    // exec.
    const std::string confPath = d + "/mosquitto.conf";
    m_pid = ::fork();
    if (m_pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Its complaints (running as root) go to its log file too.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, STDERR_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::execl("/usr/sbin/mosquitto", "mosquitto", "-c", confPath.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    for (int i = 0; i < 100; ++i) {
        if (LoopbackAccepts(m_port) && LoopbackAccepts(m_tlsPort))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The child may still be running; its pid is kept for Stop().
    return false;
}

void MosquittoBroker::Stop()
{
    EndChild(m_pid);
}

std::optional<std::string> MosquittoBroker::Retained(const std::string& topic,
    const std::optional<std::string>& expected, std::chrono::milliseconds wait) const
{
    const auto until = std::chrono::steady_clock::now() + wait;
    std::optional<std::string> last;
    // Asks at least once and ends early on a match. At the deadline the last answer is returned
    // even if it differs, so a failed check shows what was there.
    do {
        const std::string command = "mosquitto_sub -h 127.0.0.1 -p " + std::to_string(m_port) + " -u " + kUser +
            " -P " + Quoted(kPassword) + " -t " + Quoted(topic) + " --retained-only -C 1 -W 1 -N 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return {};
        std::string out;
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        const int status = ::pclose(pipe);
        // mosquitto_sub ends with 27 on its time-out: nothing retained.
        last = status == 0 ? std::optional<std::string>(out) : std::nullopt;
        if (last && (!expected || *last == *expected))
            return last;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (std::chrono::steady_clock::now() < until);
    return last;
}
