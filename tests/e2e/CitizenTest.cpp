// The programs as a Linux user and systemd meet them: the command line, log
// lines in the journal, and the notification socket.
#include "common/TempDir.h"
#include "e2e/ProgramSupport.h"
#include "engine/ServiceNotifier.h"
#include "engine/StillCamera.h"
#include "platform/ServiceManager.h"
#include "platform/store/Profile.h"
#include "res/Version.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
extern char** environ;

namespace {

// One command line and the answer expected from it. The two texts are fragments to be found in the
// output, not the whole of it.
struct Row {
    const char* name;
    std::vector<const char*> args;
    int exitCode;
    const char* out;  // on standard output
    const char* err;  // on standard error
};

// The parameter pairs the path of a program with a Row, so that both programs are held to the same
// answers.
class CommandLine : public ::testing::TestWithParam<std::tuple<const char*, Row>> {};

TEST_P(CommandLine, AnswersWithoutTouchingSettingsOrCamera)
{
    const auto& [program, row] = GetParam();
    TempDir config;
    QProcess p;
    QProcessEnvironment env = ProgramEnvironment(config, true);
    // No display at all: the answer must not need one.
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // Left in place, a platform such as offscreen would hide a program that opens its display
    // before it looks at its options.
    env.remove("QT_QPA_PLATFORM");
    p.setProcessEnvironment(env);
    QStringList args;
    for (const char* a : row.args)
        args << a;
    p.start(program, args);
    // A program that overlooks the option and starts its normal work is still running after 10
    // seconds and fails here.
    ASSERT_TRUE(p.waitForFinished(10000));
    const std::string out = p.readAllStandardOutput().toStdString();
    const std::string err = p.readAllStandardError().toStdString();
    // Checked apart from the exit code, which means nothing after a crash.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), row.exitCode) << err;
    EXPECT_NE(out.find(row.out), std::string::npos) << out;
    EXPECT_NE(err.find(row.err), std::string::npos) << err;
    // A successful answer must leave standard error empty; for the other rows the expected
    // fragment is enough.
    if (row.exitCode == 0) {
        EXPECT_TRUE(err.empty()) << err;
    }
    // A normal run makes this folder for its settings set, as the next test shows, so its absence
    // means that the program stopped at the options.
    EXPECT_FALSE(fs::exists(config.path() + "/Vornet Technologies")) << "no settings folder for an option";
}

// A help option counts even after the name of a set, and a mistake in the options gives exit code
// 2. The version row includes the line break, so nothing may follow the number.
const Row kRows[] = {
    {"help", {"--help"}, 0, "Usage: vornetcam", ""},
    {"h", {"-h"}, 0, "[options] [settings set]", ""},
    {"helpAfterASet", {"kitchen", "--help"}, 0, "Usage: vornetcam", ""},
    {"version", {"--version"}, 0, "vornetcam " VORNETCAM_VERSION "\n", ""},
    {"unknownLong", {"--bogus"}, 2, "", "unknown option '--bogus'"},
    {"unknownShort", {"kitchen", "-x"}, 2, "", "Usage: vornetcam"},
};

// Combine forms every pairing: two programs times six rows make twelve tests.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    ::testing::Combine(::testing::Values(VORNETCAM_PROGRAM, VORNETCAM_SERVICE), ::testing::ValuesIn(kRows)),
    [](const auto& info) {
        // GoogleTest allows no slashes or dots in a test name, so the path is reduced to a prefix,
        // as in "window_help" or "service_version".
        return std::string(fs::path(std::get<0>(info.param)).filename() == "vornetcam" ? "window_" : "service_")
               + std::get<1>(info.param).name;
    });

// After "--" a set may begin with '-'; Qt's own options stay Qt's.
TEST(CommandLineSet, AfterTheEndOfOptionsADashNamesTheSet)
{
    // The folder is the name of the set that the arguments should lead to. Several words are
    // joined by a space, so "-x" and "y" give "-x y", and Qt's own "-platform offscreen" must
    // leave no trace in it.
    struct Case {
        const char* program;
        QStringList args;
        const char* folder;
    };
    const Case cases[] = {
        {VORNETCAM_SERVICE, {"--", "-x"}, "-x"},
        {VORNETCAM_PROGRAM, {"-platform", "offscreen", "--", "-x", "y"}, "-x y"},
        {VORNETCAM_PROGRAM, {"--style=fusion", "garden"}, "garden"},
    };
    for (const Case& c : cases) {
        TempDir config;
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironment(config, false));
        p.start(c.program, c.args);
        ASSERT_TRUE(p.waitForStarted(5000));
        // Running (no camera here): the set's folder is made and locked.
        const std::string log = WaitForLogLine(p, "ERROR : Failed to initialize Grabber!", 30000);
        // The grabber's error serves as the sign that startup has got past opening the set, so the
        // lock file must be there by now. The wait's own result is only printed; this check
        // decides.
        EXPECT_TRUE(fs::exists(config.path() + "/Vornet Technologies/" + c.folder + "/vornetcam.lock"))
            << c.folder << "\n" << log;
        p.terminate();
        // terminate() sends SIGTERM. Exit code 0 then shows that the program handled the signal
        // and quit in order.
        EXPECT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
}

// A stream standing in for the journal's: standard error of a child started
// with JOURNAL_STREAM naming (or not) the stream's device and inode.
class JournalChild {
public:
    // With `named` true JOURNAL_STREAM describes the very stream the child gets as standard error;
    // otherwise it names another one, and the child must not take its output for the journal's.
    JournalChild(const std::string& configHome, bool named)
    {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        m_read = pair[0];
        struct stat st{};
        ::fstat(pair[1], &st);
        // The variable has the form device:inode, so device 8 and inode 4242 give "8:4242". The
        // child's descriptor is a duplicate of pair[1], so fstat there yields the same two
        // numbers.
        const std::string stream = named ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : "1:1";
        // The environment is built from nothing rather than copied, so only the variables named
        // here and below reach the service. Settings and home both lie in the test's folder.
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + configHome, "HOME=" + configHome,
                                     "JOURNAL_STREAM=" + stream, "LC_ALL=C.UTF-8"};
        // The sanitizers' settings are the harness's, not the service's
        // environment: without them a sanitizer build reports what the
        // suppressions spare.
        for (const char* name : {"PATH", "GST_REGISTRY_FORK", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
            if (const char* v = getenv(name))
                env.push_back(std::string(name) + "=" + v +
                              // Its list of the suppressions used would join the journal's stream.
                              (std::string(name) == "LSAN_OPTIONS" ? ":print_suppressions=0" : ""));
        env.push_back("GST_REGISTRY=" + configHome + "/gst-registry.bin");
        // These pointers lead into the strings of env, which must not grow or change from here
        // until the spawn.
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The duplicate stays open across the exec, while the two original ends close. The parent
        // closes its copy of pair[1] after the spawn, so reading comes to an end once the child is
        // gone.
        posix_spawn_file_actions_adddup2(&actions, pair[1], STDERR_FILENO);
        char* argv[] = {const_cast<char*>(VORNETCAM_SERVICE), nullptr};
        EXPECT_EQ(posix_spawn(&m_pid, VORNETCAM_SERVICE, &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
    }
    ~JournalChild()
    {
        // Cleans up after a test that stopped early. Terminate() sets m_pid to -1, so a child
        // already reaped is not signalled again.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_read);
    }
    // What the child wrote until `text` appeared or `ms` passed.
    std::string ReadUntil(const std::string& text, int ms)
    {
        // m_text is kept between calls: each call returns everything since the start, and a text
        // that has arrived before is found at once. Polling in steps of 100 ms lets the time limit
        // take effect while the child is silent.
        QElapsedTimer t;
        t.start();
        while (m_text.find(text) == std::string::npos && t.elapsed() < ms) {
            pollfd p{m_read, POLLIN, 0};
            if (::poll(&p, 1, 100) > 0) {
                char buf[4096];
                const ssize_t n = ::read(m_read, buf, sizeof buf);
                // End of stream or an error; nothing more will come, so the rest of the time is
                // not waited out.
                if (n <= 0)
                    break;
                m_text.append(buf, static_cast<size_t>(n));
            }
        }
        return m_text;
    }
    int Terminate()
    {
        ::kill(m_pid, SIGTERM);
        // Waits without a time limit. The result is the raw wait status, which is 0 only for a
        // normal exit with code 0; an end by a signal gives another value.
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return status;
    }

private:
    pid_t m_pid = -1;
    int m_read = -1;
    std::string m_text;
};

TEST(Journal, LinesCarryTheirPriorityAndNoTimestampOfOurOwn)
{
    TempDir config;
    fs::create_directories(config.path() + "/Vornet Technologies");
    // A WARNING (a quality out of range) and ERRORs (no camera at all).
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini") << "[Grabber]\nJPEG Quality=0\n";
    JournalChild service(config.path(), true);
    // This error comes after the messages checked below, so waiting for it collects them as well.
    // The digits are syslog priorities: 3 is an error, 4 a warning and 6 information.
    const std::string text = service.ReadUntil("Failed to initialize Grabber!", 30000);
    EXPECT_NE(text.find("<4>WARNING : "), std::string::npos) << text;
    EXPECT_NE(text.find("<3>ERROR : No video capture device was detected on your system.\n"), std::string::npos)
        << text;
    EXPECT_EQ(service.Terminate(), 0);
    // The service has ended by now, but what it wrote last is still held by the socket and can be
    // read. The line break in front makes sure that the message starts a line of its own.
    const std::string all = service.ReadUntil("\n<6>Quitting on SIGTERM\n", 5000);
    EXPECT_NE(all.find("\n<6>Quitting on SIGTERM\n"), std::string::npos) << all;
    // Every line is one prefixed line.
    std::istringstream lines(all);
    // Looks only at the shape "<digit>" at the start. A message that runs over two lines fails
    // here, because its second line has no prefix.
    for (std::string line; std::getline(lines, line);)
        EXPECT_TRUE(line.size() > 3 && line[0] == '<' && line[2] == '>') << line;
}

TEST(Journal, AnotherStreamKeepsTheTerminalForm)
{
    TempDir config;
    JournalChild service(config.path(), false);
    const std::string text = service.ReadUntil("Failed to initialize Grabber!", 30000);
    // The stream does not match JOURNAL_STREAM, so the lines must begin with date and time and
    // carry no priority.
    EXPECT_EQ(text.find("<3>"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d ERROR : No video)")))
        << text;
    EXPECT_EQ(service.Terminate(), 0);
}

// A datagram socket playing systemd's notification socket.
class NotifySocket {
public:
    NotifySocket()
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // A socket path has a small fixed size; snprintf cuts a longer one and still ends it with
        // a zero. Binding creates the socket's file in the temporary folder.
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", m_path.c_str());
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~NotifySocket() { ::close(m_fd); }
    const std::string& Path() const { return m_path; }
    // The messages that arrive within `ms`, or until one containing `stop`.
    std::vector<std::string> Receive(int ms, const std::string& stop = "\x01")
    {
        // Each datagram becomes one entry. The default `stop` is a control character that the
        // expected messages do not contain, so without an argument the full time is spent.
        std::vector<std::string> got;
        QElapsedTimer t;
        t.start();
        // The remaining time is worked out anew in each round, so `ms` limits the whole call and
        // not the gap between two messages. A poll that times out goes on to this step, which then
        // ends the loop.
        for (qint64 left = ms; left > 0; left = ms - t.elapsed()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n > 0)
                got.emplace_back(buf, static_cast<size_t>(n));
            if (!got.empty() && got.back().find(stop) != std::string::npos)
                break;
        }
        return got;
    }

private:
    TempDir m_dir;
    // Initialised from m_dir, which must therefore stay declared before it.
    std::string m_path = m_dir.file("notify");
    int m_fd = -1;
};

// Counts messages, not occurrences: one that holds both a READY and a STATUS line counts once for
// either text.
int Count(const std::vector<std::string>& messages, const std::string& text)
{
    return static_cast<int>(std::count_if(messages.begin(), messages.end(),
                                          [&](const std::string& m) { return m.find(text) != std::string::npos; }));
}

TEST(ServiceManager, ReadyStatusAndWatchdogWhileTheCameraWorks)
{
    NotifySocket notify;
    TempDir config, out;
    fs::create_directories(config.path() + "/Vornet Technologies");
    // A virtual camera with an interval of one second, saving to a local file with FTP off, so a
    // success message comes soon and without any server.
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini")
        << "[FTP]\nUploadInterval=1\n[Grabber]\nDevice=Virtual Camera 1\nSize=320 x 240\n"
        << "[Upload]\nSaveFile=1\nFTPUpload=0\nLocalFilename=" << out.file("grab.jpg") << "\n";
    QProcess service;
    QProcessEnvironment env = ProgramEnvironment(config, true);
    env.insert("NOTIFY_SOCKET", QString::fromStdString(notify.Path()));
    // The value is in microseconds, so this is a watchdog of 2 seconds.
    env.insert("WATCHDOG_USEC", "2000000");
    service.setProcessEnvironment(env);
    service.start(VORNETCAM_SERVICE, {});
    ASSERT_TRUE(service.waitForStarted(5000));

    // Gathers everything up to the first saved picture, so the checks below also cover the
    // messages sent during startup.
    std::vector<std::string> got = notify.Receive(60000, "Saved file successfully");
    ASSERT_GE(Count(got, "READY=1"), 1) << service.readAllStandardError().toStdString();
    EXPECT_GE(Count(got, "STATUS="), 1);
    EXPECT_GE(Count(got, "Saved file successfully"), 1);
    got = notify.Receive(3000);
    // Three seconds at that rate would bring about six pings; asking for two leaves room for a
    // slow machine.
    EXPECT_GE(Count(got, "WATCHDOG=1"), 2) << "a ping each half second while the countdown ticks";

    // Stopped, it says nothing: the watchdog would restart it.
    ::kill(static_cast<pid_t>(service.processId()), SIGSTOP);
    // Empties the socket of pings sent before the stop, which would spoil the count. The silence
    // that follows is watched for 2.5 seconds, longer than the watchdog's limit.
    notify.Receive(300);
    EXPECT_EQ(Count(notify.Receive(2500), "WATCHDOG=1"), 0);
    ::kill(static_cast<pid_t>(service.processId()), SIGCONT);
    EXPECT_GE(Count(notify.Receive(3000), "WATCHDOG=1"), 1);

    service.terminate();
    ASSERT_TRUE(service.waitForFinished(10000));
    EXPECT_EQ(service.exitCode(), 0);
    // The process is gone, but its datagrams wait in the socket until they are read.
    EXPECT_GE(Count(notify.Receive(1000), "STOPPING=1"), 1);
}

// In-process, so that the main loop runs on while the engine is wedged: the
// ping follows the countdown, not a timer of its own.
TEST(ServiceManager, TheWatchdogMissesItsPingWhenTheCountdownStops)
{
    NotifySocket notify;
    TempConfigHome home;
    platform::SetRegistryKey("Vornet Technologies", "");
    // The variables must be set before the manager is made, because it picks them up then. Each is
    // put back at the end of the test, although the manager removes NOTIFY_SOCKET itself.
    ScopedEnv socket("NOTIFY_SOCKET", notify.Path());
    ScopedEnv usec("WATCHDOG_USEC", "400000");
    ScopedEnv pid("WATCHDOG_PID", std::to_string(::getpid()));
    const platform::ServiceManager manager;
    EXPECT_EQ(getenv("NOTIFY_SOCKET"), nullptr) << "children must not inherit it";
    EXPECT_EQ(manager.WatchdogInterval(), std::chrono::microseconds(400000));
    Settings settings;
    StillCamera camera(settings);
    ServiceNotifier notifier(camera, manager);
    notifier.Ready();
    EXPECT_EQ(Count(notify.Receive(200), "READY=1"), 1);

    // Each turn handles the pending Qt events for up to 20 ms, sleeps for 100 ms and then calls
    // the function, so a run of 1000 ms makes at most ten turns.
    auto runLoop = [](int ms, const std::function<void()>& each100ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            each100ms();
        }
    };
    // Ticking: pings.
    runLoop(1000, [&] { camera.m_nCountdown = 30; camera.Tick(); });
    // The countdown was set back to 30 before every tick, so it could not run out during the run.
    // This call also empties the socket for the next check.
    EXPECT_GE(Count(notify.Receive(100), "WATCHDOG=1"), 3);
    // The loop runs, the countdown does not: no ping.
    runLoop(1000, [] {});
    // Qt's events were handled just as before and only the calls of Tick were missing, so a ping
    // here would have to come from something other than the countdown.
    EXPECT_EQ(Count(notify.Receive(100), "WATCHDOG=1"), 0);
}

TEST(ServiceManager, AWatchdogMeantForAnotherProcessIsNotOurs)
{
    NotifySocket notify;
    ScopedEnv socket("NOTIFY_SOCKET", notify.Path());
    ScopedEnv usec("WATCHDOG_USEC", "400000");
    // Process 1 is never the test itself, so the watchdog is addressed to somebody else.
    ScopedEnv pid("WATCHDOG_PID", "1");
    const platform::ServiceManager manager;
    // An interval of zero stands for no watchdog. The socket is not bound to that process number,
    // so messages must still get through.
    EXPECT_EQ(manager.WatchdogInterval().count(), 0);
    EXPECT_TRUE(manager.Notify("READY=1"));
    // Comparing the whole list also proves that nothing was sent besides this one message.
    EXPECT_EQ(notify.Receive(200), std::vector<std::string>{"READY=1"});
}

} // namespace

namespace {

// A first run, as `make run` makes it on a machine without a camera: the
// virtual cameras stand in and the log says so; nothing is published to a
// server nobody named (no lookup of a default host leaves the machine).
TEST(FirstRun, UsesTheVirtualCamerasAndPublishesNowhere)
{
    // Each program gets an empty settings folder of its own, so the second does not find what the
    // first one saved.
    for (const char* program : {VORNETCAM_PROGRAM, VORNETCAM_SERVICE}) {
        TempDir config;
        QProcess p;
        p.setProcessEnvironment(ProgramEnvironment(config, true));
        p.start(program, {});
        ASSERT_TRUE(p.waitForStarted(5000));
        std::string log = WaitForLogLine(p, "No camera is connected: using the virtual test cameras (Virtual Camera 1)",
                                         30000);
        ASSERT_NE(log.find("using the virtual test cameras (Virtual Camera 1)"), std::string::npos) << log;
        // The first grab is 3 s after the start.
        log += WaitForLogLine(p, "ERROR", 6000);
        // The wait above is meant to run out: its 6 seconds cover the first grab, and an ERROR
        // line would end it early.
        EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
        // Without its first letter the word matches both "Upload" and "upload".
        EXPECT_EQ(log.find("pload"), std::string::npos) << log;
        p.terminate();
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitCode(), 0);
    }
}

} // namespace
