/*
 * Runs a private dbus-daemon and, on request, a gnome-keyring-daemon as child processes, with
 * their files in a temporary folder. The constructor writes the bus configuration, forks the bus,
 * reads its address from a pipe and then points the environment at it. StartKeyring depends on
 * that environment, because both the keyring daemon and the gdbus calls that query it inherit it.
 */
#include "keyring/KeyringFixture.h"

#include "common/ChildProcess.h"

#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A session bus that starts nothing by activation: only what the test runs is on it.
const char* const kBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=@DIR@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // isn't replaced again. The searched text must not be empty.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

} // namespace

KeyringFixture::KeyringFixture()
{
    const std::string home = m_dir.file("home"), data = m_dir.file("data"), run = m_dir.file("run");
    for (const auto& d : {home, data, run})
        ::mkdir(d.c_str(), 0700);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the bus daemon reads it.
    std::ofstream(m_dir.file("bus.conf")) << Replace(kBusConfig, "@DIR@", run);
    int fds[2];
    if (::pipe(fds) != 0)
        return;
    m_busPid = ::fork();
    if (m_busPid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives a test that crashed
        ::dup2(fds[1], 3);
        ::execlp("dbus-daemon", "dbus-daemon", "--nofork", "--print-address=3",
                 ("--config-file=" + m_dir.file("bus.conf")).c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    char buf[512];
    ssize_t n;
    // The address may arrive in pieces, so reading goes on until a newline. If the daemon can't be
    // run, the child's exit closes the last write end and the loop ends with an empty address.
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
        m_address.append(buf, static_cast<size_t>(n));
        if (m_address.find('\n') != std::string::npos)
            break;
    }
    ::close(fds[0]);
    if (const size_t nl = m_address.find('\n'); nl != std::string::npos)
        m_address.resize(nl);
    if (m_address.empty()) {
        EndChild(m_busPid);
        return;
    }
    // Set after the bus was forked: the bus keeps the earlier environment, while processes started
    // from here on inherit this one.
    m_env[0] = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", m_address);
    m_env[1] = std::make_unique<ScopedEnv>("HOME", home);
    m_env[2] = std::make_unique<ScopedEnv>("XDG_DATA_HOME", data);
    m_env[3] = std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", run);
    m_env[4] = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", m_dir.file("config"));
}

KeyringFixture::~KeyringFixture()
{
    StopKeyring();
    EndChild(m_busPid);
}

bool KeyringFixture::StartKeyring()
{
    // Carries the password to the daemon's standard input. Both processes must close their write
    // ends, or the daemon's read wouldn't reach end of file.
    int fds[2];
    if (!BusUp() || ::pipe(fds) != 0)
        return false;
    m_keyringPid = ::fork();
    if (m_keyringPid == 0) {
        // --unlock reads the login keyring's password on standard input and
        // creates that keyring when there is none: no prompt anywhere.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(fds[0], 0);
        ::close(fds[1]);
        ::execlp("gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
                 "--components=secrets", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    (void)!::write(fds[1], "login", 5);
    ::close(fds[1]);
    // Up to 200 tries; the count covers the sleeps alone, so slow gdbus calls stretch the wait
    // beyond 10 seconds.
    for (int waited = 0; waited < 10000; waited += 50) {
        if (Gdbus("--dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
                  "org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets")
                .find("true")
            != std::string::npos)
            return true;
        QThread::msleep(50);
    }
    return false;
}

void KeyringFixture::StopKeyring()
{
    // A stopped process acts on no signal but SIGKILL, so it is resumed before it is ended.
    Freeze(false);
    EndChild(m_keyringPid);
}

void KeyringFixture::Freeze(bool frozen)
{
    // The check matters: kill with a pid of -1 would signal every process the user may signal.
    if (m_keyringPid > 0)
        ::kill(m_keyringPid, frozen ? SIGSTOP : SIGCONT);
}

bool KeyringFixture::LockKeyring()
{
    Gdbus("--dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
          "org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\"");
    // The reply to Lock is dropped; success is judged by the collection's own Locked property.
    return Gdbus("--dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login --method "
                 "org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked")
               .find("true")
        != std::string::npos;
}

std::string KeyringFixture::SearchItems(const std::string& settingsSet, const std::string& name) const
{
    return Gdbus("--dest org.freedesktop.secrets --object-path /org/freedesktop/secrets --method "
                 "org.freedesktop.Secret.Service.SearchItems \"{'application': 'vornetcam', 'settings-set': '"
                 + settingsSet + "', 'secret': '" + name + "'}\"");
}

std::string KeyringFixture::Gdbus(const std::string& args) const
{
    QProcess p;
    // startCommand splits at spaces and honours double quotes only, so callers put double quotes
    // around an argument with spaces, and the single quotes inside reach gdbus.
    p.startCommand(QString::fromStdString("gdbus call --session --timeout 5 " + args));
    p.waitForFinished(10000);
    return p.readAllStandardOutput().toStdString();
}
