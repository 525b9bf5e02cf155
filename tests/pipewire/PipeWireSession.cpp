/*
 * Runs a D-Bus session bus, PipeWire and WirePlumber as child processes in a temporary folder, and
 * points the test process at them through environment variables. The variables are set before the
 * first child is spawned, since the children inherit them, and the daemons start in the order in
 * which they need each other. Camera nodes go through the same spawn function and so join the same
 * session. Failures do not throw: they leave a text in the session's error, which callers have to
 * check. The destructor ends the children and then puts the old environment back.
 */
#include "PipeWireSession.h"

#include "common/ChildProcess.h"
#include "platform/capture/CaptureInterfaces.h"

#include <gst/gst.h>

#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Looks before it checks the clock, so a path that already exists succeeds whatever the timeout
// is.
bool WaitForPath(const std::string& path, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (access(path.c_str(), F_OK) != 0) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(50);
    }
    return true;
}

} // namespace

PipeWireSession::PipeWireSession()
{
    if (!m_dir.valid()) {
        m_error = "no temporary folder";
        return;
    }
    const std::string run = m_dir.file("run");
    // Owner-only access, as is expected of an XDG runtime folder.
    mkdir(run.c_str(), 0700);
    const std::string bus = m_dir.file("bus");
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"XDG_RUNTIME_DIR", run},
             {"PIPEWIRE_RUNTIME_DIR", run},
             {"XDG_STATE_HOME", m_dir.file("state")},
             {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bus}}) {
        const char* old = getenv(name.c_str());
        // The one-character marker stands for a variable that was not set at all, which the
        // destructor must unset and not restore as a value.
        m_oldEnv.emplace_back(name, old ? std::string(old) : std::string("\x01"));
        setenv(name.c_str(), value.c_str(), 1);
    }
    StartDaemons(0);
}

// Starts the daemons from index `from` on: 0 for the whole session, 1 to keep the running bus. The
// positions in m_children match those in the table.
bool PipeWireSession::StartDaemons(size_t from)
{
    const std::string run = m_dir.file("run");
    const std::string bus = m_dir.file("bus");
    const struct {
        std::vector<std::string> argv;
        std::string log;
        std::string ready; // a path that exists once the child serves
    } daemons[] = {
        {{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=unix:path=" + bus}, "dbus.log", bus},
        {{"pipewire"}, "pipewire.log", run + "/pipewire-0"},
        {{"wireplumber"}, "wireplumber.log", ""},
    };
    for (size_t i = from; i < std::size(daemons); ++i) {
        const auto& d = daemons[i];
        const pid_t pid = Spawn(d.argv, d.log);
        // Only a failed fork shows here. A program that cannot be executed still yields a pid; its
        // child exits with 127, and the wait for its path below runs out.
        if (pid < 0) {
            m_error = "cannot start " + d.argv[0];
            return false;
        }
        // Recorded before the wait, so the destructor also ends a child that never became ready.
        m_children.push_back(pid);
        if (!d.ready.empty() && !WaitForPath(d.ready, 20000)) {
            m_error = d.argv[0] + " did not start (see " + m_dir.file(d.log) + ")";
            return false;
        }
    }
    return true;
}

bool PipeWireSession::RestartDaemon()
{
    // Ends WirePlumber and then PipeWire; the bus at index 0 stays.
    while (m_children.size() > 1) {
        ::kill(m_children.back(), SIGKILL);
        EndChild(m_children.back());
        m_children.pop_back();
    }
    // A killed daemon cannot remove its socket. Left in place, the old file would make the
    // readiness check succeed at once, before the new daemon listens.
    unlink(m_dir.file("run/pipewire-0").c_str());
    unlink(m_dir.file("run/pipewire-0.lock").c_str());
    return StartDaemons(1);
}

PipeWireSession::~PipeWireSession()
{
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it)
        EndChild(*it);
    for (const auto& [name, value] : m_oldEnv) {
        if (value == "\x01")
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
}

std::string PipeWireSession::Logs() const
{
    std::string all;
    for (const std::string& name : NamesIn(m_dir.path())) {
        // The length test comes first because size() - 4 would wrap round for a shorter name.
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".log") != 0)
            continue;
        QFile file(QString::fromStdString(m_dir.file(name)));
        if (file.open(QIODevice::ReadOnly))
            all += "--- " + name + "\n" + file.readAll().right(4000).toStdString() + "\n";
    }
    return all;
}

pid_t PipeWireSession::Spawn(const std::vector<std::string>& argv, const std::string& log) const
{
    // Everything the child needs is made before the fork: the test process
    // has threads, and the child only redirects its output and runs the program.
    const int fd = open(m_dir.file(log).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // A process group of its own keeps signals meant for the test's group, such as Ctrl+C in a
        // terminal, away from the child.
        setpgid(0, 0);
        if (fd >= 0) {
            // The log descriptor itself closes on exec; the copies made by dup2 do not carry that
            // flag and stay open for the program.
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(args[0], args.data());
        // _exit and not exit, so the child neither runs the parent's exit handlers nor flushes its
        // copied output buffers.
        _exit(127);
    }
    if (fd >= 0)
        close(fd);
    return pid;
}

VirtualNode::VirtualNode(const PipeWireSession& session, const std::string& format, const std::string& description,
                         const std::string& pattern)
{
    const std::string size = ",width=640,height=480,framerate=30/1";
    std::vector<std::string> argv{"gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=" + pattern, "!"};
    // MJPEG is an encoding and not a raw format, so raw I420 passes through a JPEG encoder first,
    // and size and rate are set on its output. YUY2, for example, needs just
    // "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1".
    if (format == "MJPEG") {
        for (const char* a : {"video/x-raw,format=I420", "!", "jpegenc", "!"})
            argv.emplace_back(a);
        argv.push_back("image/jpeg" + size);
    } else {
        argv.push_back("video/x-raw,format=" + format + size);
    }
    argv.emplace_back("!");
    argv.emplace_back("pipewiresink");
    // In this mode the sink offers a node that others connect to, and does not look for a target
    // itself.
    argv.emplace_back("mode=provide");
    // gst-launch joins its arguments and parses them again: the structure is
    // quoted as a whole, the name inside it once more.
    argv.push_back("stream-properties=\"props,media.class=Video/Source,node.description=\\\"" + description + "\\\"\"");
    m_pid = session.Spawn(argv, "node-" + format + ".log");
}

void VirtualNode::Kill()
{
    // SIGKILL leaves the pipeline no chance to say goodbye, which is as abrupt as pulling a plug.
    if (m_pid > 0)
        ::kill(m_pid, SIGKILL);
    EndChild(m_pid);
}

bool WaitForCameras(const std::string& name, int count, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        // The program's own list: a monitor of the test's own would share
        // the PipeWire connection with the program's running cameras.
        int found = 0;
        std::vector<platform::CameraInfo> cameras;
        if (platform::GetCaptureSystem().ListCameras(&cameras))
            for (const platform::CameraInfo& camera : cameras)
                found += camera.name == name;
        // Equality and not "at least": a count of 0 waits until the name is gone, and 2 waits for
        // both twins.
        if (found == count)
            return true;
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
}
