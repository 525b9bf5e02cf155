// The real program in a hostile world: a second copy on the same settings,
// signals, a reader of standard error that goes away, a home that is not
// set, settings folders others can write, special files where files belong.
#include "common/TempDir.h"
#include "e2e/ProgramSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The settings of set `set` ("" for the default set) in `config`.
std::string SetFolder(const std::string& config, const std::string& set)
{
    return config + "/Vornet Technologies" + (set.empty() ? "" : "/" + set);
}

void WriteSettings(const std::string& folder, const std::string& ini)
{
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    std::ofstream(folder + "/vornetcam.ini") << ini;
}

// A settings set that saves a grab to `local` every second, with an archive.
std::string SavingIni(const std::string& local, int interval = 1)
{
    return "[FTP]\nUploadInterval=" + std::to_string(interval)
           + "\n[Grabber]\nDevice=Virtual Camera 1\nSize=160 x 120\n"
             "[Upload]\nSaveFile=1\nFTPUpload=0\nFileArchive=1\nLocalFilename="
           + local + "\n";
}

bool WaitUntil(const std::function<bool()>& done, int ms)
{
    for (int waited = 0; waited < ms; waited += 100) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

void ExpectEndsWithStatus0(QProcess& program)
{
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// ------------------------------------------------------------ one instance per set

// Two programs on one settings set would publish over each other: the
// second ends at once, says why, and leaves the first and its files alone.
// Another set runs beside it; the lock goes with the process, kill -9 too.
TEST(HostileWorld, OneProgramPerSettingsSet)
{
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    WriteSettings(SetFolder(config.path(), ""), SavingIni(local));
    WriteSettings(SetFolder(config.path(), "kitchen"), SavingIni(out.file("kitchen.jpg")));

    QProcess first;
    first.setProcessEnvironment(ProgramEnvironment(config, true));
    first.start(VORNETCAM_PROGRAM, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    std::string firstLog = WaitForLogLine(first, "Saved file successfully", 60000);
    ASSERT_NE(firstLog.find("Saved file successfully"), std::string::npos) << firstLog;

    struct Row {
        const char* name;
        QStringList arguments;
        bool refused;
    } const rows[] = {
        {"same set", {}, true},
        {"another set", {"kitchen"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string iniBefore = std::to_string(fs::last_write_time(SetFolder(config.path(), "") + "/vornetcam.ini")
                                                         .time_since_epoch()
                                                         .count());
        QProcess second;
        second.setProcessEnvironment(ProgramEnvironment(config, true));
        second.start(VORNETCAM_PROGRAM, row.arguments);
        ASSERT_TRUE(second.waitForStarted(5000));
        if (row.refused) {
            ASSERT_TRUE(second.waitForFinished(15000)) << "ends at once";
            EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
            EXPECT_NE(second.exitCode(), 0);
            const std::string log = second.readAllStandardError().toStdString();
            EXPECT_NE(log.find("ERROR : vornetcam is already running with the settings in "
                               + SetFolder(config.path(), "")),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("Saved file"), std::string::npos) << log;
        } else {
            const std::string log = WaitForLogLine(second, "Saved file successfully", 60000);
            EXPECT_NE(log.find("Saved file successfully"), std::string::npos) << log;
            second.terminate();
            ExpectEndsWithStatus0(second);
        }
        EXPECT_EQ(std::to_string(fs::last_write_time(SetFolder(config.path(), "") + "/vornetcam.ini")
                                     .time_since_epoch()
                                     .count()),
                  iniBefore);
    }
    // The first one grabs on, unaffected.
    const int copies = EntryCount(local + ".Archive");
    EXPECT_TRUE(WaitUntil([&] { return EntryCount(local + ".Archive") > copies; }, 30000));
    ASSERT_EQ(first.state(), QProcess::Running);

    // Killed outright, it leaves no lock behind.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    first.waitForFinished(10000);
    QProcess third;
    third.setProcessEnvironment(ProgramEnvironment(config, true));
    third.start(VORNETCAM_PROGRAM, {});
    ASSERT_TRUE(third.waitForStarted(5000));
    const std::string log = WaitForLogLine(third, "Saved file successfully", 60000);
    EXPECT_NE(log.find("Saved file successfully"), std::string::npos) << log;
    third.terminate();
    ExpectEndsWithStatus0(third);
}

// ------------------------------------------------------------ settings folders

// A settings folder another user owns or can write could have its settings
// replaced (and with them the file each grab overwrites): refused, before
// anything is read or written.
TEST(HostileWorld, SettingsFoldersOthersCanWriteAreRefused)
{
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Row {
        const char* name;
        std::function<void(const std::string&)> spoil;
        const char* why;
    } const rows[] = {
        {"owned by another user",
         [&](const std::string& d) { ASSERT_EQ(::chown(d.c_str(), nobody->pw_uid, nobody->pw_gid), 0); },
         "owned by another user"},
        {"writable by all", [](const std::string& d) { ::chmod(d.c_str(), 0777); }, "writable by every user"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir config, out;
        const std::string folder = SetFolder(config.path(), "");
        const std::string victim = out.file("victim.txt");
        std::ofstream(victim) << "mine";
        WriteSettings(folder, SavingIni(victim));
        row.spoil(folder);
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(config, true));
        program.start(VORNETCAM_PROGRAM, {});
        ASSERT_TRUE(program.waitForFinished(15000));
        EXPECT_NE(program.exitCode(), 0);
        const std::string log = program.readAllStandardError().toStdString();
        EXPECT_NE(log.find("ERROR : Settings folder " + folder + " can't be used (" + row.why + ")"),
                  std::string::npos)
            << log;
        std::ifstream in(victim);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
    }
}

// Without HOME and XDG_CONFIG_HOME the settings live under the home the
// password database names, never under /tmp, where anyone could plant them.
TEST(HostileWorld, WithoutAHomeTheSettingsLiveInThePasswordDatabasesHome)
{
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const std::string set = "e2e-home-" + std::to_string(::getpid());
    const std::string real = std::string(me->pw_dir) + "/.config/Vornet Technologies/" + set;
    const std::string planted = "/tmp/.config/Vornet Technologies/" + set;
    TempDir out, gst;
    const std::string victim = out.file("victim.txt");
    std::ofstream(victim) << "mine";
    WriteSettings(planted, SavingIni(victim));

    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(gst, true);
    env.remove("HOME");
    env.remove("XDG_CONFIG_HOME");
    program.setProcessEnvironment(env);
    program.start(VORNETCAM_PROGRAM, {QString::fromStdString(set)});
    ASSERT_TRUE(program.waitForStarted(5000));
    // Its own settings (none yet): the default upload, which fails.
    const std::string log = WaitForLogLine(program, "ERROR : Couldn't", 60000);
    program.terminate();
    program.waitForFinished(15000);
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine") << log;
    struct stat st{};
    EXPECT_EQ(::stat(real.c_str(), &st), 0) << real;
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::error_code ec;
    fs::remove_all(real, ec);
    fs::remove_all(planted, ec);
    // The planted folders' parents, unless something else is in them.
    fs::remove("/tmp/.config/Vornet Technologies", ec);
    fs::remove("/tmp/.config", ec);
}

// ------------------------------------------------------------ planted links

// A home everybody may write in (mode 1777), the picture and the archive
// under their default names: another user plants them as links to a file
// or a folder of ours elsewhere. Neither link is followed; each grab is
// one ERROR line saying why, and nothing outside the home changes. Our own
// link there is followed as before.
TEST(HostileWorld, LinksOthersPlantInASharedHomeAreNotFollowed)
{
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Row {
        const char* name;
        const char* planted; // in the home
        bool folder;         // the link names a folder (else a file)
        bool ours;
        const char* error;   // the start of the line each grab logs, or ""
    } const rows[] = {
        {"picture", "grab.jpg", false, false, "ERROR : Couldn't create JPEG (13: Permission denied; "},
        {"archive", "grab.jpg.Archive", true, false, "ERROR : Couldn't create archive copy (13: Permission denied; "},
        {"our own link", "grab.jpg", false, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir config, home, elsewhere;
        ASSERT_EQ(::chmod(home.path().c_str(), 01777), 0);
        const std::string victim = elsewhere.file("victim.txt");
        std::ofstream(victim) << "mine";
        const std::string link = home.file(row.planted);
        fs::create_symlink(row.folder ? elsewhere.path() : victim, link);
        if (!row.ours) {
            ASSERT_EQ(::lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        // The default LocalFilename: grab.jpg in the home.
        WriteSettings(SetFolder(config.path(), ""), "[FTP]\nUploadInterval=1\n[Grabber]\nDevice=Virtual Camera 1\n"
                                                    "Size=160 x 120\n[Upload]\nSaveFile=1\nFTPUpload=0\nFileArchive=1\n");
        QProcess program;
        QProcessEnvironment env = ProgramEnvironment(config, true);
        env.insert("HOME", QString::fromStdString(home.path()));
        program.setProcessEnvironment(env);
        program.start(VORNETCAM_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(5000));
        const std::string wanted = *row.error ? row.error : "Saved file successfully";
        std::string log = WaitForLogLine(program, wanted, 60000);
        // A second grab: the refusal holds, and says so once per grab.
        log += WaitForLogLine(program, wanted, 30000);
        program.terminate();
        ExpectEndsWithStatus0(program);
        log += program.readAllStandardError().toStdString();
        std::ifstream in(victim);
        const std::string content(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(fs::is_symlink(link));
        if (row.ours) {
            EXPECT_EQ(content.substr(0, 2), "\xFF\xD8") << "our own link leads to the picture\n" << log;
            continue;
        }
        EXPECT_EQ(content, "mine") << log;
        EXPECT_EQ(NamesIn(elsewhere.path()), std::vector<std::string>{"victim.txt"}) << log;
        const std::string line = std::string(row.error) + link
                                 + " is another user's link in a folder others can write; not followed)";
        EXPECT_GE(Occurrences(log, line), 2) << log;
        EXPECT_EQ(Occurrences(log, "ERROR"), Occurrences(log, line)) << "nothing else fails\n" << log;
    }
}

// ------------------------------------------------------------ signals and pipes

// SIGHUP (a closed terminal) ends the program as Quit does; SIGUSR1 grabs
// at once; a reader of standard error that goes away costs the log lines,
// not the camera.
TEST(HostileWorld, SignalsAndAClosedStandardError)
{
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    // One grab at start, then none for a long while but those asked for.
    WriteSettings(SetFolder(config.path(), ""), SavingIni(local, 60000));
    auto copies = [&] { return EntryCount(local + ".Archive"); };

    {
        SCOPED_TRACE("SIGUSR1, then SIGHUP");
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(config, true));
        program.start(VORNETCAM_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(5000));
        std::string log = WaitForLogLine(program, "Saved file successfully", 60000);
        ASSERT_EQ(Occurrences(log, "Saved file successfully"), 1) << log;
        ::kill(static_cast<pid_t>(program.processId()), SIGUSR1);
        log += WaitForLogLine(program, "Saved file successfully", 30000);
        EXPECT_EQ(Occurrences(log, "Saved file successfully"), 2) << log;
        ::kill(static_cast<pid_t>(program.processId()), SIGHUP);
        ExpectEndsWithStatus0(program);
        log += program.readAllStandardError().toStdString();
        EXPECT_NE(log.find("Quitting on SIGHUP"), std::string::npos) << log;
    }
    {
        SCOPED_TRACE("standard error closed");
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(pipeFds[1], 2);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            const QProcessEnvironment env = ProgramEnvironment(config, true);
            for (const QString& key : env.keys())
                ::setenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit().constData(), 1);
            ::signal(SIGPIPE, SIG_DFL);
            ::execl(VORNETCAM_PROGRAM, VORNETCAM_PROGRAM, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        ::close(pipeFds[0]); // the reader goes away at once
        const int before = copies();
        // Log lines are written into the closed pipe; SIGUSR1 brings more.
        ASSERT_TRUE(WaitUntil([&] { return copies() > before; }, 60000));
        ::kill(child, SIGUSR1);
        ASSERT_TRUE(WaitUntil([&] { return copies() > before + 1; }, 30000));
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "still running";
        ::kill(child, SIGTERM);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// Whether process `pid` catches signal `signo` (its SigCgt mask).
bool Catches(pid_t pid, int signo)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
            return (std::stoull(line.substr(7), nullptr, 16) >> (signo - 1)) & 1;
    return false;
}

// Starts `program` with `raised` already raised but blocked (as a parent
// that blocks them leaves them), so that they wait for the program's first
// moment; or, with none, plainly. Standard error goes to `err`.
pid_t StartWithPendingSignals(const char* program, const QProcessEnvironment& env, const std::vector<int>& raised,
                              int err)
{
    // Made before the fork: the child only calls what is safe there.
    std::vector<std::string> strings;
    for (const QString& entry : env.toStringList())
        strings.push_back(entry.toStdString());
    std::vector<char*> envp;
    for (std::string& entry : strings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* const argv[] = {const_cast<char*>(program), nullptr};
    sigset_t set;
    sigemptyset(&set);
    for (int signo : raised)
        sigaddset(&set, signo);
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::dup2(err, 2);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    for (int signo : raised)
        ::kill(::getpid(), signo);
    ::execve(program, argv, envp.data());
    ::_exit(127);
}

// Signals that come while the program starts (before Qt, GStreamer and the
// event loop are up) are neither fatal nor lost: SIGUSR1 grabs, SIGTERM
// ends it with its "Quitting" line and status 0, for the window and the
// service alike.
TEST(HostileWorld, SignalsDuringTheStartAreKeptForTheEventLoop)
{
    struct Row {
        const char* name;
        const char* program;
        std::vector<int> pending; // raised before the program runs
        std::vector<int> sent;    // sent as soon as it catches signals
        const char* quitting;
    } const rows[] = {
        {"window, pending at exec", VORNETCAM_PROGRAM, {SIGUSR1, SIGTERM}, {}, "Quitting on SIGTERM"},
        {"service, pending at exec", VORNETCAM_SERVICE, {SIGUSR1, SIGHUP}, {}, "Quitting on SIGHUP"},
        {"window, at once", VORNETCAM_PROGRAM, {}, {SIGUSR1, SIGUSR1, SIGTERM}, "Quitting on SIGTERM"},
        {"service, at once", VORNETCAM_SERVICE, {}, {SIGUSR1, SIGTERM}, "Quitting on SIGTERM"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir config, out;
        WriteSettings(SetFolder(config.path(), ""), SavingIni(out.file("grab.jpg"), 60000));
        int pipeFds[2];
        ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t child = StartWithPendingSignals(row.program, ProgramEnvironment(config, true), row.pending,
                                                    pipeFds[1]);
        ASSERT_GT(child, 0);
        ::close(pipeFds[1]);
        if (!row.sent.empty()) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!Catches(child, SIGTERM) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            for (int signo : row.sent)
                ::kill(child, signo);
        }
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < 30000 && !ended; waited += 50) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        std::string log;
        char buf[4096];
        for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;)
            log.append(buf, static_cast<size_t>(n));
        ::close(pipeFds[0]);
        EXPECT_TRUE(ended) << "ends by itself\n" << log;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << log;
        EXPECT_EQ(Occurrences(log, row.quitting), 1) << log;
    }
}

// ------------------------------------------------------------ low limits

// Limits no camera can work under end the program at start with one line
// saying which and status 1, never a crash or an abort along the way.
TEST(HostileWorld, LimitsTooLowToWorkEndTheStartWithAnError)
{
    struct Row {
        const char* name;
        const char* program;
        int resource;
        rlim_t limit;
        const char* error;
    } const rows[] = {
        {"window, 26 files", VORNETCAM_PROGRAM, RLIMIT_NOFILE, 26,
         "ERROR : The limit on open files (ulimit -n) is 26, too low to work: vornetcam needs at least 64"},
        {"service, 26 files", VORNETCAM_SERVICE, RLIMIT_NOFILE, 26,
         "ERROR : The limit on open files (ulimit -n) is 26, too low to work: vornetcam needs at least 64"},
        // (Below about 90 MB the window's libraries cannot even be loaded.)
        {"window, 100 MB", VORNETCAM_PROGRAM, RLIMIT_AS, rlim_t{100} << 20,
         "ERROR : The limit on memory (ulimit -v) is 100 MB, too low to work: vornetcam needs at least 256 MB"},
        {"service, 60 MB", VORNETCAM_SERVICE, RLIMIT_AS, rlim_t{60} << 20,
         "ERROR : The limit on memory (ulimit -v) is 60 MB, too low to work: vornetcam needs at least 256 MB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
#if defined(__SANITIZE_ADDRESS__)
        if (row.resource == RLIMIT_AS)
            continue; // the sanitizer's shadow memory alone is terabytes of address space
#endif
        TempDir config, out;
        WriteSettings(SetFolder(config.path(), ""), SavingIni(out.file("grab.jpg")));
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(config, true));
        program.setChildProcessModifier([&row] {
            const rlimit limit{row.limit, row.limit};
            ::setrlimit(row.resource, &limit);
        });
        program.start(row.program, {});
        ASSERT_TRUE(program.waitForFinished(30000)) << "ends at once";
        const std::string log = program.readAllStandardError().toStdString();
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log;
        EXPECT_EQ(program.exitCode(), 1) << log;
        EXPECT_EQ(Occurrences(log, row.error), 1) << log;
        EXPECT_EQ(EntryCount(out.path()), 0) << "nothing was saved";
    }
}

// ------------------------------------------------------------ special files

// A FIFO or a link to /dev/zero where the key or the settings belong: the
// program starts without hanging and says what it did instead.
TEST(HostileWorld, SpecialFilesAtStartNeverHang)
{
    struct Row {
        const char* name;
        const char* file; // in the settings root
        bool fifo;        // else a link to /dev/zero
        const char* expected; // a line of the log
    } const rows[] = {
        {"key is a FIFO", "secret.key", true, "secret.key can't be used (not a regular file)"},
        {"key links to /dev/zero", "secret.key", false, "secret.key can't be used (40: Too many levels of symbolic links)"},
        {"settings are a FIFO", "vornetcam.ini", true, "is not a valid settings file; using defaults (not a regular file)"},
        {"settings link to /dev/zero", "vornetcam.ini", false,
         "is not a valid settings file; using defaults (not a regular file)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir config;
        const std::string folder = SetFolder(config.path(), "");
        // A password stored protected: reading it needs the key.
        WriteSettings(folder, "[FTP]\nHostname=127.0.0.1:1\nPassword=protected:v1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n"
                              "UploadInterval=1\n");
        const std::string path = folder + "/" + row.file;
        fs::remove(path);
        if (row.fifo)
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        else
            fs::create_symlink("/dev/zero", path);
        QProcess program;
        program.setProcessEnvironment(ProgramEnvironment(config, false));
        program.start(VORNETCAM_PROGRAM, {});
        ASSERT_TRUE(program.waitForStarted(5000));
        const std::string log = WaitForLogLine(program, "ERROR : Failed to initialize Grabber!", 30000);
        EXPECT_NE(log.find("ERROR : Failed to initialize Grabber!"), std::string::npos) << "started: " << log;
        EXPECT_NE(log.find(row.expected), std::string::npos) << log;
        program.terminate();
        ExpectEndsWithStatus0(program);
    }
}

} // namespace
