/*
 * Checks where passwords end up when settings are loaded and saved with a keyring that is working,
 * absent, locked, silent or gone. Each test gets its own bus and folders from KeyringFixture, and
 * most go through Settings, then look at the profile file, the keyring items and the collected
 * warnings. The keyring mode is shared by the whole process, so switching it between Window and
 * Service lets one test play both programs in turn. A new Settings object stands for a restart,
 * since constructing it loads the profile. The last test runs the real service and searches its
 * memory dump.
 */
#include "common/FtpServer.h"
#include "common/TempDir.h"
#include "e2e/ProgramSupport.h"
#include "keyring/KeyringFixture.h"
#include "platform/secret/Keyring.h"
#include "platform/store/Profile.h"
#include "platform/store/SettingsWarnings.h"
#include "settings/Settings.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace {

namespace fs = std::filesystem;
using platform::KeyringStatus;
using platform::SecretString;
using Clock = std::chrono::steady_clock;

// A file that can't be opened reads as empty text, so a check that something is absent from it
// passes as well.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    // Replaces the whole file, and the temporary stream closes at the end of the statement, so the
    // next load sees the complete text.
    std::ofstream(path, std::ios::binary) << text;
}

// GoogleTest builds a new object of this class for each test, so no keyring item, profile or
// warning carries over from one test to the next.
class KeyringTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here skips the test body, so no test goes on to use the session's real
        // bus.
        ASSERT_TRUE(keyring.BusUp()) << "dbus-daemon did not start";
        // The set name is also the first half of the keyring item's key: what Settings saves here
        // is read back in the tests as "kitchen" with "upload" or "camera".
        platform::SetRegistryKey("Vornet Technologies", "kitchen");
        platform::SetSettingsWarningSink([this](const std::string& text) { warnings.push_back(text); });
        Settings::UseKeyring(Settings::KeyringUse::Window);
    }
    void TearDown() override
    {
        // The sink holds a pointer to this object, so it has to be removed before the object is
        // destroyed. The keyring mode would also outlast the test.
        platform::SetSettingsWarningSink(nullptr);
        Settings::UseKeyring(Settings::KeyringUse::None);
    }

    std::string Ini() const { return ReadFile(platform::ProfilePath()); }
    std::string PasswordLine() const
    {
        const std::string ini = Ini();
        // Takes the first match, and "CameraPassword=" contains the same text, so the camera test
        // searches the whole file instead. On a last line without a newline the length is
        // oversized and substr stops at the end of the text.
        const size_t at = ini.find("Password=");
        return at == std::string::npos ? std::string() : ini.substr(at, ini.find('\n', at) - at);
    }
    // Saves `password` as Setup's OK does.
    void SaveWithPassword(const char* password)
    {
        // The constructor loads the profile first, so each save includes a load, which may itself
        // call the keyring to move a password. The timing limit for a silent keyring counts both.
        Settings s;
        s.working.upload.password = password;
        s.SaveSettings();
    }
    int Said(const std::string& part) const
    {
        // Counts messages that contain the text, not occurrences: a message holding it twice adds
        // 1.
        int n = 0;
        for (const auto& w : warnings)
            n += w.find(part) != std::string::npos;
        return n;
    }
    std::string Warnings() const
    {
        std::string all;
        for (const auto& w : warnings)
            all += w + "\n";
        return all;
    }

    // Constructed before SetUp runs, so the environment already points at the private bus and
    // folders when the profile path is first used.
    KeyringFixture keyring;
    std::vector<std::string> warnings;
};

TEST_F(KeyringTest, StoresReadsReplacesAndRemovesBySettingsSetAndName)
{
    ASSERT_TRUE(keyring.StartKeyring());
    ASSERT_EQ(platform::StoreKeyringSecret("kitchen", "upload", "s3cr=t p@ss").status, KeyringStatus::Ok);
    EXPECT_NE(keyring.SearchItems("kitchen", "upload").find("/org/freedesktop/secrets/collection/login/"),
              std::string::npos)
        << "one item with the program's attributes in the login keyring";

    SecretString read;
    EXPECT_EQ(platform::ReadKeyringSecret("kitchen", "upload", read).status, KeyringStatus::Ok);
    EXPECT_EQ(read, SecretString("s3cr=t p@ss"));
    // The pairs differ from the stored item in the name or in the set, so a lookup that ignored
    // either half of the key would find a password here. NotFound also has to be told apart from a
    // failing keyring.
    for (auto [set, name] : {std::pair{"kitchen", "mqtt"}, {"hall", "upload"}, {"", "upload"}}) {
        SecretString other;
        EXPECT_EQ(platform::ReadKeyringSecret(set, name, other).status, KeyringStatus::NotFound) << set << name;
    }

    ASSERT_EQ(platform::StoreKeyringSecret("kitchen", "upload", "n3w").status, KeyringStatus::Ok);
    EXPECT_EQ(platform::ReadKeyringSecret("kitchen", "upload", read).status, KeyringStatus::Ok);
    EXPECT_EQ(read, SecretString("n3w")) << "a second store replaces the item";
    EXPECT_EQ(platform::RemoveKeyringSecret("kitchen", "upload").status, KeyringStatus::Ok);
    EXPECT_EQ(platform::ReadKeyringSecret("kitchen", "upload", read).status, KeyringStatus::NotFound);
}

TEST_F(KeyringTest, WindowKeepsThePasswordInTheKeyringOnlyAndReadsItAfterARestart)
{
    ASSERT_TRUE(keyring.StartKeyring());
    SaveWithPassword("s3cr=t p@ss");
    // The file keeps a marker in place of the password; the marker tells the next load to ask the
    // keyring.
    EXPECT_EQ(PasswordLine(), "Password=keyring:v1");
    EXPECT_EQ(Ini().find("protected:"), std::string::npos) << Ini();

    Settings again;
    EXPECT_EQ(again.working.upload.password, SecretString("s3cr=t p@ss"));
    EXPECT_EQ(again.applied.upload.password, SecretString("s3cr=t p@ss"));
    EXPECT_FALSE(again.applied.upload.PasswordLost());
    EXPECT_TRUE(warnings.empty()) << Warnings();
}

TEST_F(KeyringTest, PasswordInTheFileMovesToTheKeyringAndSurvivesARestart)
{
    SaveWithPassword("from the file"); // no keyring yet: the encrypted file
    // rfind with position 0 can match at the very start only, so a result of 0 means the line
    // begins with this prefix.
    ASSERT_EQ(PasswordLine().rfind("Password=protected:v1:", 0), 0u) << Ini();
    ASSERT_TRUE(keyring.StartKeyring());
    {
        // Loading alone does the move: SaveSettings isn't called in this block, yet the line in
        // the file has changed afterwards.
        Settings moved;
        EXPECT_EQ(moved.working.upload.password, SecretString("from the file"));
    }
    EXPECT_EQ(PasswordLine(), "Password=keyring:v1");
    SecretString inKeyring;
    EXPECT_EQ(platform::ReadKeyringSecret("kitchen", "upload", inKeyring).status, KeyringStatus::Ok);
    EXPECT_EQ(inKeyring, SecretString("from the file"));

    Settings restarted;
    EXPECT_EQ(restarted.working.upload.password, SecretString("from the file"));

    // A password typed into the file by hand moves too.
    WriteFile(platform::ProfilePath(), "[FTP]\nPassword=typed by hand\n");
    Settings typed;
    EXPECT_EQ(typed.working.upload.password, SecretString("typed by hand"));
    EXPECT_EQ(PasswordLine(), "Password=keyring:v1");
    EXPECT_EQ(Ini().find("typed by hand"), std::string::npos);
}

// No keyring to be had: the password goes to the encrypted file, and the
// log says so once, not at every save.
TEST_F(KeyringTest, AbsentKeyringFallsBackToTheFileAndSaysSoOnce)
{
    struct Case {
        const char* name;
        bool bus;
        const char* why;
    };
    for (const Case& c : {Case{"no Secret Service on the bus", true, "no Secret Service on the session bus"},
                          Case{"no session bus at all", false, "no session bus"}}) {
        SCOPED_TRACE(c.name);
        warnings.clear();
        // Sets the mode anew for each round, because the list expected below belongs to this
        // round's two saves alone.
        Settings::UseKeyring(Settings::KeyringUse::Window);
        // Lasts until the end of the round, so the reload at the bottom runs without a keyring too
        // and has to decrypt the file's copy.
        ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", c.bus ? keyring.BusAddress() : "");
        SaveWithPassword("first");
        SaveWithPassword("second");
        EXPECT_EQ(PasswordLine().rfind("Password=protected:v1:", 0), 0u) << Ini();
        // Comparing the whole list proves both that the message came once for two saves and that
        // nothing else was reported.
        EXPECT_EQ(warnings, std::vector<std::string>{std::string("The keyring is absent (") + c.why
                                                     + "): the password is kept in the encrypted file"});
        Settings again;
        EXPECT_EQ(again.working.upload.password, SecretString("second"));
    }
}

TEST_F(KeyringTest, LockedOrSilentKeyringFallsBackInBoundedTimeAndSaysSoOnce)
{
    ASSERT_TRUE(keyring.StartKeyring());
    ASSERT_TRUE(keyring.LockKeyring());
    auto start = Clock::now();
    SaveWithPassword("while locked");
    SaveWithPassword("while locked");
    // The limit spans both saves. A call that waited for someone to answer an unlock prompt would
    // overrun it.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << "a locked keyring answers at once: no prompt";
    EXPECT_EQ(PasswordLine().rfind("Password=protected:v1:", 0), 0u) << Ini();
    EXPECT_EQ(Said("The keyring is locked (the keyring is locked): the password is kept in the encrypted file"), 1)
        << Warnings();

    // A Secret Service that never answers (stopped) holds each keyring call
    // no longer than the bound: the load's move and the save's store.
    keyring.Freeze(true);
    // Setting the mode again goes before the silent case, which expects its own message although
    // the locked keyring was already reported above.
    Settings::UseKeyring(Settings::KeyringUse::Window);
    warnings.clear();
    start = Clock::now();
    SaveWithPassword("while silent");
    const auto took = Clock::now() - start;
    keyring.Freeze(false);
    // One save makes two keyring calls, one while loading and one while storing, so the limit is
    // twice the bound plus two seconds for the rest.
    EXPECT_LT(took, 2 * platform::kKeyringBound + std::chrono::seconds(2));
    EXPECT_EQ(Said("the password is kept in the encrypted file"), 1) << Warnings();
    // The daemon runs again by now but its keyring is still locked, so this password has to come
    // from the encrypted file.
    Settings again;
    EXPECT_EQ(again.working.upload.password, SecretString("while silent"));
}

// A password only in the keyring while the keyring is locked is
// unavailable, never replaced by the default, and kept for when the
// keyring opens again.
TEST_F(KeyringTest, PasswordInALockedKeyringIsKeptUntilItOpens)
{
    ASSERT_TRUE(keyring.StartKeyring());
    SaveWithPassword("in the keyring");
    ASSERT_EQ(PasswordLine(), "Password=keyring:v1");
    ASSERT_TRUE(keyring.LockKeyring());
    {
        Settings locked;
        // The field is empty as if no password were set; PasswordLost is what tells an unreadable
        // password from an unset one.
        EXPECT_TRUE(locked.working.upload.password.empty());
        EXPECT_TRUE(locked.applied.upload.PasswordLost()) << "no login is tried";
        EXPECT_EQ(Said("The FTP password is in the keyring, which can't be read now (the keyring is locked)"), 1)
            << Warnings();
        locked.SaveSettings(); // Setup's OK with the box left empty
    }
    // Saving an empty field after a failed read must leave the marker alone. Without it the next
    // load would have nothing to point it to the item still in the keyring.
    EXPECT_EQ(PasswordLine(), "Password=keyring:v1");
    keyring.StopKeyring(); // the next login unlocks it again
    // The new daemon uses the same folders and login password, so it opens the keyring the stopped
    // one left on disk.
    ASSERT_TRUE(keyring.StartKeyring());
    Settings unlocked;
    EXPECT_EQ(unlocked.working.upload.password, SecretString("in the keyring"));
}

// The service reads a password the window put in the keyring once, and
// keeps it in the encrypted file: a later start without any keyring still
// has it, and from then on the window keeps the file copy too.
TEST_F(KeyringTest, ServiceStillHasThePasswordWhenTheKeyringGoesAway)
{
    ASSERT_TRUE(keyring.StartKeyring());
    SaveWithPassword("for the service");
    ASSERT_EQ(PasswordLine(), "Password=keyring:v1");

    Settings::UseKeyring(Settings::KeyringUse::Service);
    {
        // The load by itself writes the encrypted copy; the service needs no save for it.
        Settings service;
        EXPECT_EQ(service.applied.upload.password, SecretString("for the service"));
    }
    EXPECT_EQ(PasswordLine().rfind("Password=protected:v1:", 0), 0u) << Ini();
    // This flag records that the service depends on the file's copy. The window's load and save
    // below must leave that copy in place instead of reducing it to the marker.
    EXPECT_NE(Ini().find("KeepPasswordFile=1"), std::string::npos) << Ini();

    keyring.StopKeyring();
    {
        Settings headless;
        EXPECT_EQ(headless.applied.upload.password, SecretString("for the service"));
    }
    EXPECT_TRUE(warnings.empty()) << Warnings();

    ASSERT_TRUE(keyring.StartKeyring());
    Settings::UseKeyring(Settings::KeyringUse::Window);
    {
        Settings window;
        EXPECT_EQ(window.working.upload.password, SecretString("for the service"));
        EXPECT_EQ(PasswordLine().rfind("Password=protected:v1:", 0), 0u) << "not moved out of the file";
        window.working.upload.password = "changed";
        window.SaveSettings();
    }
    // With the flag set, one save updates both places. Had it changed the keyring alone, the
    // service would go on with the old password.
    EXPECT_EQ(PasswordLine().rfind("Password=protected:v1:", 0), 0u) << Ini();
    SecretString inKeyring;
    EXPECT_EQ(platform::ReadKeyringSecret("kitchen", "upload", inKeyring).status, KeyringStatus::Ok);
    EXPECT_EQ(inKeyring, SecretString("changed")) << "and in the keyring as well";
    Settings::UseKeyring(Settings::KeyringUse::Service);
    keyring.StopKeyring();
    // The keyring is stopped, so reading the new value here proves that the file's copy was
    // refreshed and not merely kept.
    Settings headless;
    EXPECT_EQ(headless.applied.upload.password, SecretString("changed"));
}

// The camera's password lives as the upload password does, in an item of
// its own: the keyring for the window (a hand-typed one moves there at
// start), and an encrypted copy in the file once the service has run.
TEST_F(KeyringTest, CameraPasswordIsKeptLikeTheUploadPassword)
{
    ASSERT_TRUE(keyring.StartKeyring());
    WriteFile(platform::ProfilePath(), "[Grabber]\nCameraPassword=typed by hand\n");
    {
        Settings moved;
        EXPECT_EQ(moved.applied.cameraPassword, SecretString("typed by hand"));
    }
    // The newline in the searched text makes sure that the marker is the entire value.
    EXPECT_NE(Ini().find("CameraPassword=keyring:v1\n"), std::string::npos) << Ini();
    EXPECT_EQ(Ini().find("typed by hand"), std::string::npos) << Ini();
    {
        Settings s;
        EXPECT_EQ(s.working.cameraPassword, SecretString("typed by hand"));
        // The two passwords differ, so a mix-up of the two keyring items would show in the checks
        // below.
        s.working.upload.password = "upload one";
        s.working.cameraPassword = "camera one";
        s.SaveSettings();
    }
    SecretString upload, camera;
    EXPECT_EQ(platform::ReadKeyringSecret("kitchen", "upload", upload).status, KeyringStatus::Ok);
    EXPECT_EQ(platform::ReadKeyringSecret("kitchen", "camera", camera).status, KeyringStatus::Ok);
    EXPECT_EQ(upload, SecretString("upload one"));
    EXPECT_EQ(camera, SecretString("camera one"));

    Settings::UseKeyring(Settings::KeyringUse::Service);
    {
        Settings service;
        EXPECT_EQ(service.applied.cameraPassword, SecretString("camera one"));
    }
    EXPECT_NE(Ini().find("CameraPassword=protected:v1:"), std::string::npos) << Ini();
    keyring.StopKeyring();
    {
        Settings headless;
        EXPECT_EQ(headless.applied.cameraPassword, SecretString("camera one"));
        EXPECT_EQ(headless.applied.upload.password, SecretString("upload one"));
    }
    EXPECT_TRUE(warnings.empty()) << Warnings();
}

// The real service on a settings set whose password the window put in the
// keyring: it uploads with it, keeps it in the encrypted file, still
// uploads once the keyring is gone, and a core dump of it holds neither
// the password nor the key of secret.key.
TEST_F(KeyringTest, RealServiceUploadsWithoutTheKeyringAndKeepsThePasswordOutOfItsCore)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(keyring.StartKeyring());
    TempDir out;
    // Written before the password is saved, since SaveWithPassword loads this profile and writes
    // it back with the password added.
    WriteFile(platform::ProfilePath(), "[FTP]\nHostname=" + server.Host() + "\nUsername=" + server.User()
                                           + "\nFilename=now.jpg\nUploadInterval=1\n"
                                           + "[Grabber]\nDevice=Virtual Camera 1\nSize=320 x 240\n"
                                           + "[Upload]\nFTPUpload=1\n");
    SaveWithPassword(server.Password().c_str());
    ASSERT_EQ(PasswordLine(), "Password=keyring:v1");

    // Copied after the fixture changed the environment, so the service finds the private bus and
    // the same profile folder as the test.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("GST_PLUGIN_PATH", VORNETCAM_TESTCAM_DIR);
    env.insert("GST_REGISTRY_FORK", "no");
    // Keeps GStreamer's plugin cache in the test's folder, so the user's own cache is neither read
    // nor changed.
    env.insert("GST_REGISTRY", QString::fromStdString(out.file("gst-registry.bin")));
    auto runUntil = [&](QProcess& service, const std::string& line) {
        service.setProcessEnvironment(env);
        service.start(VORNETCAM_SERVICE, {"kitchen"});
        EXPECT_TRUE(service.waitForStarted(5000));
        return WaitForLogLine(service, line, 60000);
    };
    // Asks the service to quit and waits up to 10 seconds, so that the profile is normally read
    // after it has gone.
    auto end = [](QProcess& service) {
        service.terminate();
        service.waitForFinished(10000);
    };

    {
        QProcess service;
        const std::string log = runUntil(service, "Uploaded ftp file successfully");
        end(service);
        EXPECT_NE(log.find("Uploaded ftp file successfully"), std::string::npos) << log;
    }
    EXPECT_EQ(PasswordLine().rfind("Password=protected:v1:", 0), 0u) << Ini();
    EXPECT_NE(Ini().find("KeepPasswordFile=1"), std::string::npos) << Ini();

    keyring.StopKeyring();
    {
        QProcess service;
        const std::string log = runUntil(service, "Uploaded ftp file successfully");
        end(service);
        EXPECT_NE(log.find("Uploaded ftp file successfully"), std::string::npos) << log;
        // The encrypted copy is enough by itself, so the missing keyring isn't worth a log line.
        EXPECT_EQ(log.find("keyring"), std::string::npos) << log;
    }

    // No upload this time: libcurl keeps copies of its own (see README).
    std::string ini = Ini();
    // 11 is the length of "FTPUpload=1". If the text weren't in the file, replace would throw and
    // fail the test.
    ini.replace(ini.find("FTPUpload=1"), 11, "FTPUpload=0");
    WriteFile(platform::ProfilePath(), ini);
    QProcess service;
    service.setProcessEnvironment(env);
    service.start(VORNETCAM_SERVICE, {"kitchen"});
    ASSERT_TRUE(service.waitForStarted(5000));
    // Serves as a pause of up to 3 seconds for the service to load its settings. It ends early if
    // the service quits, which the next check catches.
    service.waitForFinished(3000);
    ASSERT_EQ(service.state(), QProcess::Running) << service.readAllStandardError().toStdString();
    const qint64 pid = service.processId();
#if defined(__SANITIZE_ADDRESS__)
    // GTEST_SKIP returns from the test, so the service is ended first.
    end(service);
    GTEST_SKIP() << "under AddressSanitizer the service's image is tens of GB of shadow memory; "
                    "the regular build checks its core dump";
#endif
    QProcess gcore;
    QProcessEnvironment quiet = QProcessEnvironment::systemEnvironment();
    quiet.insert("DEBUGINFOD_URLS", ""); // never a look-up on the network
    gcore.setProcessEnvironment(quiet);
    gcore.start("gcore", {"-o", QString::fromStdString(out.file("core")), QString::number(pid)});
    ASSERT_TRUE(gcore.waitForFinished(120000));
    // The service has to stay alive until gcore has finished, because the dump is taken from the
    // running process.
    end(service);
    // Searched in place: a dump can be larger than the test's memory.
    QFile dump(QString::fromStdString(out.file("core.") + std::to_string(pid)));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly)) << gcore.readAllStandardError().toStdString();
    // The absence checks below would pass on an empty or cut-off dump, so its size is checked
    // first.
    ASSERT_GT(dump.size(), 1000000) << gcore.readAllStandardError().toStdString();
    const uchar* bytes = dump.map(0, dump.size());
    ASSERT_NE(bytes, nullptr);
    // Refers to the mapped bytes without copying them, so it is valid only while dump stays open
    // and mapped.
    const std::string_view core(reinterpret_cast<const char*>(bytes), static_cast<size_t>(dump.size()));
    // Shows that the search can find text from the loaded profile, which gives the two absence
    // checks their meaning.
    EXPECT_NE(core.find("protected:v1:"), std::string_view::npos) << "the dump holds the settings read";
    EXPECT_EQ(core.find(server.Password()), std::string_view::npos) << "the password is in the core dump";
    const std::string key = ReadFile(platform::SettingsRoot() + "/secret.key");
    // An unreadable key file would give an empty string, which find matches at position 0, and the
    // next check would then blame the dump.
    ASSERT_EQ(key.size(), 32u);
    EXPECT_EQ(core.find(key), std::string_view::npos) << "the key of secret.key is in the core dump";
}

} // namespace
