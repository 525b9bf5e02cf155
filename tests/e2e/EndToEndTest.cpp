#include "common/FtpServer.h"
#include "common/TempDir.h"
#include "e2e/ProgramSupport.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// True when the frame's bottom-left strip carries the white caption with
// its black outline over the camera's blue band.
bool HasCaption(const QImage& img)
{
    int white = 0, dark = 0;
    for (int y = img.height() - 20; y < img.height() - 4; ++y)
        for (int x = 9; x < 120; ++x) {
            QColor c = img.pixelColor(x, y);
            if (c.red() > 200 && c.green() > 200 && c.blue() > 200)
                ++white;
            if (c.red() < 60 && c.green() < 60 && c.blue() < 60)
                ++dark;
        }
    return white > 30 && dark > 30;
}

// Builds the registry of `env` in a process of its own, so that the program
// started with `env` finds it ready and loads only the plugins it uses.
inline bool BuildRegistry(const QProcessEnvironment& env)
{
    QProcess builder;
    builder.setProcessEnvironment(env);
    builder.start(VORNETCAM_REGISTRY_BUILDER, {});
    return builder.waitForFinished(60000) && builder.exitStatus() == QProcess::NormalExit && builder.exitCode() == 0;
}

// SIGTERM ends the program as "Quit" does.
void ExpectTerminateEndsIt(QProcess& program)
{
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
}

// The two ways to run the still camera: the window, and the service alone.
class EndToEndEntry : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(Entries, EndToEndEntry, ::testing::Values(VORNETCAM_PROGRAM, VORNETCAM_SERVICE),
                         [](const auto& info) { return info.index == 0 ? "window" : "service"; });

TEST_P(EndToEndEntry, GrabsStampsSavesArchivesAndUploadsUntilTerminated)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    fs::create_directories(config.path() + "/Vornet Technologies");
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini")
        << "[Caption]\nText=Porch\nAddDate=1\n"
        << "[FTP]\nHostname=" << server.Host() << "\nUsername=" << server.User()
        << "\nPassword=" << server.Password() << "\nFilename=now.jpg\nUploadInterval=1\n"
        << "[Grabber]\nDevice=Virtual Camera 1\nSize=320 x 240\n"
        << "[Upload]\nSaveFile=1\nFTPUpload=1\nFileArchive=1\nLocalFilename=" << local << "\n";

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(config, true));
    program.start(GetParam(), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    // Start-up counts down from 3; then one grab every second tick. About
    // ten seconds give several grabs; a slow (sanitizer) build gets longer.
    auto archiveCount = [&] { return EntryCount(local + ".Archive"); };
    for (int waited = 0; waited < 60000; waited += 500) {
        program.waitForFinished(500);
        if (program.state() != QProcess::Running)
            break;
        if (waited >= 10000 && archiveCount() >= 2 && fs::exists(server.Root() + "/now.jpg"))
            break;
    }
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    ExpectTerminateEndsIt(program);
    EXPECT_EQ(ProcessesUsing(config), std::vector<int>{}) << "nothing of the program is left running";
    const std::string log = program.readAllStandardError().toStdString();
    EXPECT_NE(log.find("Uploaded ftp file successfully"), std::string::npos) << log;
    EXPECT_EQ(log.find(server.Password()), std::string::npos) << "the password never reaches the log";

    QImage saved(QString::fromStdString(local));
    ASSERT_EQ(saved.size(), QSize(320, 240)) << log;
    EXPECT_TRUE(HasCaption(saved));

    int archives = 0;
    for (auto& e : fs::directory_iterator(local + ".Archive")) {
        QImage img(QString::fromStdString(e.path().string()));
        EXPECT_EQ(img.size(), QSize(320, 240)) << e.path();
        ++archives;
    }
    EXPECT_GE(archives, 2);

    QImage uploaded(QString::fromStdString(server.Root() + "/now.jpg"));
    EXPECT_EQ(uploaded.size(), QSize(320, 240));
    EXPECT_TRUE(HasCaption(uploaded));
    // SIGTERM aborts an upload under way, which may leave its temporary
    // name (the next run's upload stores over it).
    if (log.find("(42: aborted: the program is ending)") == std::string::npos) {
        EXPECT_FALSE(fs::exists(server.Root() + "/_now.jpg")) << "no temporary file is left on the server";
    }
    // Nothing is saved at the end: the hand-written settings are untouched.
    std::ifstream ini(config.path() + "/Vornet Technologies/vornetcam.ini");
    std::string text((std::istreambuf_iterator<char>(ini)), {});
    EXPECT_NE(text.find("Password=" + server.Password()), std::string::npos);
}

// A server that stalls in STOR holds neither the grab cycle nor the way
// out: grabs go on while the upload is stuck (newer ones replacing the one
// that waits), and SIGTERM aborts the upload and ends the program at once.
TEST_P(EndToEndEntry, AStalledServerHoldsNeitherTheGrabsNorSigterm)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    server.HoldStor(true);
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    fs::create_directories(config.path() + "/Vornet Technologies");
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini")
        << "[FTP]\nHostname=" << server.Host() << "\nUsername=" << server.User()
        << "\nPassword=" << server.Password() << "\nUploadInterval=1\n"
        << "[Grabber]\nDevice=Virtual Camera 1\nSize=320 x 240\n"
        << "[Upload]\nSaveFile=1\nFTPUpload=1\nFileArchive=1\nLocalFilename=" << local << "\n";
    auto archiveCount = [&] { return EntryCount(local + ".Archive"); };
    auto stores = [&] {
        const auto c = server.Commands();
        return std::count(c.begin(), c.end(), "STOR _grab.jpg");
    };

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(config, true));
    program.start(GetParam(), {});
    ASSERT_TRUE(program.waitForStarted(5000));
    int stuckAt = -1;
    for (int waited = 0; waited < 90000 && program.state() == QProcess::Running; waited += 250) {
        program.waitForFinished(250);
        if (stuckAt < 0 && stores() > 0)
            stuckAt = archiveCount();
        if (stuckAt >= 0 && archiveCount() >= stuckAt + 3)
            break;
    }
    ASSERT_EQ(program.state(), QProcess::Running) << program.readAllStandardError().toStdString();
    ASSERT_GE(stuckAt, 0) << "the upload reached STOR";
    EXPECT_GE(archiveCount(), stuckAt + 3) << "grabs go on while the upload is stuck";

    const auto start = std::chrono::steady_clock::now();
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(30000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    // Without the abort, the client's 30-second reply time-out.
    EXPECT_LT(took, std::chrono::seconds(3));
    const std::string log = program.readAllStandardError().toStdString();
    EXPECT_NE(log.find("WARNING : Upload skipped: a newer grab replaced it"), std::string::npos) << log;
    EXPECT_NE(log.find("ERROR : Couldn't upload file via ftp (42: aborted: the program is ending)"), std::string::npos)
        << log;
    EXPECT_EQ(stores(), 1);
}

} // namespace

namespace {

// The service carries no GUI library at all, and what a desktop would show in a
// message box is an ERROR line; it keeps trying the camera and ends cleanly.
TEST(EndToEnd, TheServiceAloneLogsWhatADesktopWouldShow)
{
    TempDir config;
    QProcess service;
    service.setProcessEnvironment(ProgramEnvironment(config, false));
    service.start(VORNETCAM_SERVICE, {});
    ASSERT_TRUE(service.waitForStarted(5000));
    std::string log = WaitForLogLine(service, "ERROR : Failed to initialize Grabber!", 30000);
    ASSERT_EQ(service.state(), QProcess::Running) << log;
    EXPECT_NE(log.find("ERROR : No video capture device was detected on your system."), std::string::npos) << log;
    std::ifstream maps("/proc/" + std::to_string(service.processId()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
    EXPECT_NE(mapped.find("libQt6Core"), std::string::npos);
    EXPECT_EQ(mapped.find("libQt6Widgets"), std::string::npos);
    EXPECT_EQ(mapped.find("libQt6Gui"), std::string::npos);
    // Each grab tries again; the first failure says so once.
    log += WaitForLogLine(service, "trying again at each grab", 30000);
    EXPECT_NE(log.find("ERROR : Capture not available (No video capture device was detected on your system.), "
                       "trying again at each grab"),
              std::string::npos)
        << log;
    ExpectTerminateEndsIt(service);
    log += service.readAllStandardError().toStdString();
    EXPECT_NE(log.find("Quitting on SIGTERM"), std::string::npos) << log;
}

TEST(EndToEnd, SigtermEndsTheProgramEvenWhileAnErrorBoxIsShown)
{
    // No camera: start-up shows its error boxes and waits for the user. (The
    // minimal platform shows them; offscreen, they go to the log instead.)
    TempDir config;
    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(config, false);
    env.insert("QT_QPA_PLATFORM", "minimal");
    program.setProcessEnvironment(env);
    program.start(VORNETCAM_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(5000));
    EXPECT_FALSE(program.waitForFinished(3000)) << "the error box waits";
    ExpectTerminateEndsIt(program);
}

// Under `ulimit -f` a JPEG larger than the limit fails to be written and is
// logged; the program is not killed by SIGXFSZ.
TEST(EndToEnd, AFileSizeLimitIsAWriteErrorInTheLog)
{
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    fs::create_directories(config.path() + "/Vornet Technologies");
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini")
        << "[FTP]\nUploadInterval=1\n[Grabber]\nDevice=Virtual Camera 1\nSize=320 x 240\n"
        << "[Upload]\nSaveFile=1\nFTPUpload=0\nLocalFilename=" << local << "\n";

    QProcess program;
    program.setProcessEnvironment(ProgramEnvironment(config, true));
    // Smaller than any grab's JPEG; set in the child just before exec.
    program.setChildProcessModifier([] {
        struct rlimit limit{1024, 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    program.start(VORNETCAM_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(5000));
    const std::string log = WaitForLogLine(program, "ERROR : Couldn't create JPEG (27", 60000);
    ASSERT_EQ(program.state(), QProcess::Running) << "exit code " << program.exitCode() << "\n" << log;
    EXPECT_NE(log.find("ERROR : Couldn't create JPEG (27"), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(local)) << "no truncated picture is published";
    ExpectTerminateEndsIt(program);
}

// The network library is loaded by the first transfer: a program that only
// saves files never maps it (nor what it brings: TLS, SSH, Kerberos).
TEST(EndToEnd, AProgramThatOnlySavesNeverLoadsTheNetworkLibrary)
{
    TempDir config, out;
    fs::create_directories(config.path() + "/Vornet Technologies");
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini")
        << "[FTP]\nUploadInterval=1\n[Grabber]\nDevice=Virtual Camera 1\nSize=320 x 240\n"
        << "[Upload]\nSaveFile=1\nFTPUpload=0\nLocalFilename=" << out.file("grab.jpg") << "\n";

    // The registry is built beforehand, as a first start of GStreamer on a
    // machine does in its scanner: building it in the program would load
    // every plugin installed (libgstcurl among them) into the program.
    QProcess program;
    const QProcessEnvironment env = ProgramEnvironment(config, true);
    ASSERT_TRUE(BuildRegistry(env));
    program.setProcessEnvironment(env);
    program.start(VORNETCAM_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(5000));
    const std::string log = WaitForLogLine(program, " : Saved file successfully", 60000);
    ASSERT_NE(log.find(" : Saved file successfully"), std::string::npos) << log;
    std::ifstream maps("/proc/" + std::to_string(program.processId()) + "/maps");
    const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(mapped.empty());
    EXPECT_EQ(mapped.find("libcurl"), std::string::npos);
    ExpectTerminateEndsIt(program);
}

// As a service the program runs without a display: an error that would be a
// message box is an ERROR line on standard error (the journal), and the
// program carries on until SIGTERM. The line is English whatever language
// the windows speak: people search the log for it.
TEST(EndToEnd, WithoutADisplayErrorBoxesAreLogLines)
{
    for (const char* language : {"", "de", "fr"}) {
        SCOPED_TRACE(std::string("LANGUAGE=") + language);
        TempDir config;
        QProcess program;
        QProcessEnvironment env = ProgramEnvironment(config, false);
        env.insert("LANGUAGE", language);
        program.setProcessEnvironment(env);
        program.start(VORNETCAM_PROGRAM, {"kitchen"});
        ASSERT_TRUE(program.waitForStarted(5000));
        const std::string log = WaitForLogLine(program, "ERROR : Failed to initialize Grabber!", 30000);
        ASSERT_EQ(program.state(), QProcess::Running) << log;
        EXPECT_NE(log.find("ERROR : No video capture device was detected on your system."), std::string::npos) << log;
        EXPECT_NE(log.find("ERROR : Failed to initialize Grabber!"), std::string::npos) << log;
        ExpectTerminateEndsIt(program);
    }
}

// A camera plugged in after the start is taken when it appears; unplugged
// while it runs, it is logged once and taken again when it is back.
TEST(EndToEnd, ACameraPluggedInLateAndReplugged)
{
    TempDir config, out, plugs;
    const std::string plugged = plugs.file("Virtual Camera 1");
    fs::create_directories(config.path() + "/Vornet Technologies");
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini")
        << "[FTP]\nUploadInterval=1\n[Grabber]\nDevice=Virtual Camera 1\nSize=320 x 240\n"
        << "[Upload]\nSaveFile=1\nFTPUpload=0\nLocalFilename=" << out.file("grab.jpg") << "\n";

    QProcess program;
    QProcessEnvironment env = ProgramEnvironment(config, true);
    env.insert("VORNETCAM_TESTCAM_PRESENCE", QString::fromStdString(plugs.path()));
    program.setProcessEnvironment(env);
    program.start(VORNETCAM_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted(5000));
    std::string log = WaitForLogLine(program, "trying again at each grab", 30000);
    ASSERT_NE(log.find("ERROR : Capture not available (No video capture device"), std::string::npos) << log;

    std::ofstream(plugged).put('\n');
    log += WaitForLogLine(program, " : Saved file successfully", 60000);
    ASSERT_NE(log.find(" : Capture restarted"), std::string::npos) << log;
    ASSERT_NE(log.find(" : Saved file successfully"), std::string::npos) << log;

    fs::remove(plugged);
    log += WaitForLogLine(program, "ERROR : Capture stopped (", 60000);
    ASSERT_NE(log.find("ERROR : Capture stopped (no frame from the camera for 5 s)"), std::string::npos) << log;
    std::ofstream(plugged).put('\n');
    const size_t before = log.size();
    log += WaitForLogLine(program, " : Capture restarted", 60000);
    EXPECT_NE(log.find(" : Capture restarted", before), std::string::npos) << log;
    // Each loss is logged once, however many grabs it lasted.
    size_t stops = 0;
    for (size_t at = log.find("Capture stopped"); at != std::string::npos; at = log.find("Capture stopped", at + 1))
        ++stops;
    EXPECT_EQ(stops, 1u) << log;
    ExpectTerminateEndsIt(program);
}

} // namespace
