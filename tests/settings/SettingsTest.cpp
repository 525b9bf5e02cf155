#include "common/TempDir.h"
#include "platform/store/Profile.h"
#include "platform/store/Secret.h"
#include "platform/store/SettingsWarnings.h"
#include "app/CSetupDlg.h"

#include <gtest/gtest.h>

#include <QFile>
#include <functional>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>
#include <vector>

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetRegistryKey("Vornet Technologies", "");
        platform::SetSettingsWarningSink([this](const std::string& text) { warnings.push_back(text); });
    }
    void TearDown() override { platform::SetSettingsWarningSink(nullptr); }

    TempConfigHome home;
    std::vector<std::string> warnings;
};

TEST_F(SettingsTest, FirstRunYieldsTheDefaults)
{
    CSetupDlg s;
    EXPECT_EQ(s.m_strLogoFilename, "");
    EXPECT_EQ(s.m_nLogoLocation, 1);
    EXPECT_EQ(s.m_bMakeTrans, 0);
    EXPECT_EQ(s.m_nCaptionLocation, 0);
    EXPECT_EQ(s.m_bAddDate, 0);
    EXPECT_EQ(s.m_strCaptionText, "");
    EXPECT_EQ(s.m_strFtpDirectory, "");
    EXPECT_EQ(s.m_strFtpUsername, "anonymous");
    EXPECT_EQ(s.m_strFtpPassword, "guest@example.com");
    // A first run publishes nowhere until somebody names a server.
    EXPECT_EQ(s.m_strFtpHostname, "");
    EXPECT_EQ(s.m_strFtpFilename, "grab.jpg");
    EXPECT_EQ(s.m_nUploadInterval, 60u);
    EXPECT_EQ(s.m_nJpegQuality, 40);
    EXPECT_EQ(s.m_strSize, "");
    EXPECT_EQ(s.m_strDevice, "");
    EXPECT_EQ(s.m_bAutoBrite, 0);
    EXPECT_EQ(s.m_bSaveFile, 0);
    EXPECT_EQ(s.m_bWorkaroundPause, 0);
    EXPECT_EQ(s.m_bFtpUpload, 0);
    EXPECT_EQ(s.m_strLocalFilename, std::string(getenv("HOME")) + "/grab.jpg");
    EXPECT_EQ(s.m_bFileArchive, 0);
    EXPECT_EQ(s.m_bFtpPassive, 0);
    EXPECT_EQ(s.m_strFtpSecurity, "none");
    EXPECT_EQ(s.m_strFtpCAFile, "");
    EXPECT_EQ(s.m_strFtpKeyFile, "");
    EXPECT_EQ(s.m_nArchiveDays, 0u);
    EXPECT_EQ(s.m_nArchiveMaxMB, 0u);
    // Applied copies and the quality echo follow the load.
    EXPECT_EQ(s.m_applied.strFtpUsername, "anonymous");
    EXPECT_EQ(s.m_applied.nUploadInterval, 60u);
    EXPECT_EQ(s.m_nQualityEcho, 40);
    EXPECT_TRUE(s.m_deviceList.empty());
    EXPECT_TRUE(s.m_sizeList.empty());
    EXPECT_FALSE(std::filesystem::exists(platform::ProfilePath())) << "loading writes nothing";
    EXPECT_EQ(platform::ProfilePath(), home.path() + "/Vornet Technologies/vornetcam.ini");
}

// A file that exists keeps the old defaults for what it leaves out, even one
// that is not valid settings: only a missing file is a first run.
TEST_F(SettingsTest, AnExistingFileKeepsTheOldUploadDefaults)
{
    std::filesystem::create_directories(home.path() + "/Vornet Technologies");
    for (const char* text : {"[Grabber]\nSize=640 x 480\n", "not an ini file\n"}) {
        std::ofstream(platform::ProfilePath()) << text;
        CSetupDlg s;
        EXPECT_EQ(s.m_strFtpHostname, "ftp") << text;
        EXPECT_EQ(s.m_bFtpUpload, 1) << text;
    }
}

TEST_F(SettingsTest, SaveWritesEveryValueInOrderAndReloads)
{
    {
        CSetupDlg s;
        s.m_strLogoFilename = "/logos/brand.png";
        s.m_nLogoLocation = 3;
        s.m_bMakeTrans = 1;
        s.m_nCaptionLocation = 1;
        s.m_bAddDate = 1;
        s.m_strCaptionText = "  Café \"front\" door\\ ; 東京\n";
        s.m_strFtpDirectory = "pub/cam";
        s.m_strFtpUsername = "cam";
        s.m_strFtpPassword = "s3cr=t p@ss";
        s.m_strFtpHostname = "127.0.0.1:2121";
        s.m_strFtpFilename = "now.jpg";
        s.m_nUploadInterval = 5;
        s.m_nJpegQuality = 75;
        s.m_strSize = "640 x 480";
        s.m_strDevice = "Virtual Camera 1";
        s.m_bAutoBrite = 1;
        s.m_bSaveFile = 1;
        s.m_bWorkaroundPause = 1;
        s.m_bFtpUpload = 0;
        s.m_strLocalFilename = "/srv/cam/grab.jpg";
        s.m_bFileArchive = 1;
        s.m_bFtpPassive = 1;
        s.m_strFtpSecurity = "sftp";
        s.m_strFtpCAFile = "/etc/cam/ca.pem";
        s.m_strFtpKeyFile = "/home/cam/.ssh/id_ed25519";
        s.m_nArchiveDays = 14;
        s.m_nArchiveMaxMB = 2048;
        s.SaveSettings();
        EXPECT_EQ(s.m_applied.nJpegQuality, 75) << "saving applies";
    }
    const std::string ini = ReadFile(platform::ProfilePath());
    const char* order[] = {"[Logo]", "Filename=", "Location=3", "MakeTrans=1", "[Caption]", "Location=1",
                           "AddDate=1", "Text=", "[FTP]", "Directory=pub/cam", "Username=cam", "Password=",
                           "Hostname=127.0.0.1:2121", "Filename=now.jpg", "UploadInterval=5", "Passive=1",
                           "Security=sftp", "CAFile=/etc/cam/ca.pem", "KeyFile=/home/cam/.ssh/id_ed25519", "[Grabber]",
                           "JPEG Quality=75", "Size=640 x 480", "Device=Virtual Camera 1", "AutoBrite=1",
                           "WorkaroundPause=1", "[Upload]", "SaveFile=1", "FTPUpload=0",
                           "LocalFilename=/srv/cam/grab.jpg", "FileArchive=1", "ArchiveDays=14",
                           "ArchiveMaxMB=2048"};
    size_t at = 0;
    for (const char* key : order) {
        size_t found = ini.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in\n" << ini;
        at = found;
    }
    EXPECT_EQ(ini.find("s3cr=t"), std::string::npos) << "the password is never stored in the clear";
    EXPECT_NE(ini.find(std::string("Password=") + platform::kProtectedPrefix), std::string::npos);

    struct stat st{};
    ASSERT_EQ(stat(platform::SecretKeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CSetupDlg again;
    EXPECT_EQ(again.m_strCaptionText, "  Café \"front\" door\\ ; 東京\n");
    EXPECT_EQ(again.m_strFtpPassword, "s3cr=t p@ss");
    EXPECT_EQ(again.m_applied.strFtpPassword, "s3cr=t p@ss");
    EXPECT_EQ(again.m_nLogoLocation, 3);
    EXPECT_EQ(again.m_strDevice, "Virtual Camera 1");
    EXPECT_EQ(again.m_nJpegQuality, 75);
    EXPECT_EQ(again.m_nUploadInterval, 5u);
    EXPECT_EQ(again.m_bFtpUpload, 0);
    EXPECT_EQ(again.m_applied.bFtpPassive, 1);
    EXPECT_EQ(again.m_applied.strFtpSecurity, "sftp");
    EXPECT_EQ(again.m_applied.strFtpKeyFile, "/home/cam/.ssh/id_ed25519");
    EXPECT_EQ(again.m_applied.nArchiveDays, 14u);
    EXPECT_EQ(again.m_applied.nArchiveMaxMB, 2048u);
}

// The example the package installs (data/examples/vornetcam.ini) is a settings
// file the programs read without a warning, and its values are the defaults
// that vornetcam.ini(5) states.
TEST_F(SettingsTest, TheShippedExampleHoldsTheDefaults)
{
    auto values = [](const Settings& s) {
        return std::make_tuple(s.m_strLogoFilename, s.m_nLogoLocation, s.m_bMakeTrans, s.m_nCaptionLocation,
                               s.m_bAddDate, s.m_strCaptionText, s.m_strFtpDirectory, s.m_strFtpUsername,
                               s.m_strFtpPassword, s.m_strFtpHostname, s.m_strFtpFilename, s.m_nUploadInterval,
                               s.m_nJpegQuality, s.m_strSize, s.m_strDevice, s.m_bAutoBrite, s.m_bSaveFile,
                               s.m_bWorkaroundPause, s.m_strDeviceId, s.m_nSettleMs, s.m_bFtpUpload,
                               s.m_strLocalFilename, s.m_bFileArchive, s.m_bFtpPassive, s.m_strFtpSecurity,
                               s.m_strFtpCAFile, s.m_strFtpKeyFile, s.m_nArchiveDays, s.m_nArchiveMaxMB);
    };
    CSetupDlg defaults;
    const std::string example = ReadFile(VORNETCAM_SOURCE_DIR "/data/examples/vornetcam.ini");
    ASSERT_FALSE(example.empty());
    WriteFile(platform::ProfilePath(), example);
    CSetupDlg fromExample;
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_EQ(values(fromExample), values(defaults));
}

TEST_F(SettingsTest, HandWrittenIniWithPlainNamesIsRead)
{
    WriteFile(platform::ProfilePath(),
              "; written by hand\n"
              "[Grabber]\n"
              "JPEG Quality = 90\n"
              "AutoBrite=1\n"
              "[caption]\n"
              "Text=Hello, world\n"
              "[FTP]\n"
              "UploadInterval=100000\n"
              "Password=plain-secret\n"
              "Hostname=abc\n"
              "[Upload]\n"
              "FTPUpload=7\n");
    CSetupDlg s;
    EXPECT_EQ(s.m_nJpegQuality, 90);
    EXPECT_EQ(s.m_bAutoBrite, 1);
    EXPECT_EQ(s.m_strCaptionText, "Hello, world");
    EXPECT_EQ(s.m_nUploadInterval, 60000u) << "the largest the Setup dialog takes";
    EXPECT_EQ(s.m_strFtpPassword, "plain-secret") << "a value without the prefix is the plain password";
    EXPECT_TRUE(s.m_bFtpUpload) << "any non-zero flag is on";

    // The plain password is stored protected at the next save.
    s.SaveSettings();
    const std::string ini = ReadFile(platform::ProfilePath());
    EXPECT_EQ(ini.find("plain-secret"), std::string::npos);
    CSetupDlg again;
    EXPECT_EQ(again.m_strFtpPassword, "plain-secret");
}

TEST_F(SettingsTest, NumbersThatDoNotParseGiveTheirDefaults)
{
    WriteFile(platform::ProfilePath(),
              "[Grabber]\nJPEG Quality=high\nAutoBrite=\n[FTP]\nUploadInterval=12abc\n"
              "[Logo]\nLocation=99999999999\n");
    CSetupDlg s;
    EXPECT_EQ(s.m_nJpegQuality, 40);
    EXPECT_EQ(s.m_bAutoBrite, 0);
    EXPECT_EQ(s.m_nUploadInterval, 60u);
    EXPECT_EQ(s.m_nLogoLocation, 1);
}

// Hand-written numbers are decimal; anything else is the default (60).
TEST_F(SettingsTest, HandWrittenNumbersAreDecimal)
{
    const struct {
        const char* written;
        uint32_t expected;
    } cases[] = {
        {"010", 10},       {"08", 8},         {"0x1", 60},       {" 12 ", 12},    {"\" 12 \"", 12},
        {"+5", 5},         {"1e3", 60},       {"-1", 60},         {"+", 60},       {"- 5", 60},
        {"4294967295", 60000}, {"4294967296", 60}, {"12 3", 60},  {"\"\t7\t\"", 7},
    };
    for (const auto& c : cases) {
        WriteFile(platform::ProfilePath(), std::string("[FTP]\nUploadInterval=") + c.written + "\n");
        CSetupDlg s;
        EXPECT_EQ(s.m_nUploadInterval, c.expected) << "UploadInterval=" << c.written;
    }
    WriteFile(platform::ProfilePath(), "[Grabber]\nJPEG Quality=08\nAutoBrite=0x1\n");
    CSetupDlg s;
    EXPECT_EQ(s.m_nJpegQuality, 8);
    EXPECT_EQ(s.m_bAutoBrite, 0);
}

TEST_F(SettingsTest, CorruptFileGivesDefaultsAndIsKeptAsideAtTheNextSave)
{
    static const char binary[] = "[Grabber]\nJPEG Quality=77\n\x01\x02\xff\xfe binary junk\n";
    static const char withNul[] = "[Grabber]\nJPEG Quality=77\nJunkKey=\0zz\n";
    const std::string garbage[] = {
        std::string(binary, sizeof binary - 1),
        "[Grabber]\nJPEG Quality=77\nthis line is no setting\n",
        "JPEG Quality=77\n[Grabber]\n",
        std::string(withNul, sizeof withNul - 1),
    };
    const std::string path = platform::ProfilePath();
    for (const auto& text : garbage) {
        warnings.clear();
        WriteFile(path, text);
        CSetupDlg s;
        EXPECT_EQ(s.m_nJpegQuality, 40) << "corrupt file must give defaults";
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].rfind(path + " is not a valid settings file; using defaults (line ", 0), 0u) << warnings[0];
        s.SaveSettings();
        const std::string ini = ReadFile(path);
        EXPECT_EQ(ini.find("junk"), std::string::npos) << ini;
        EXPECT_EQ(ini.find("JunkKey"), std::string::npos) << ini;
        EXPECT_EQ(ini.find("no setting"), std::string::npos) << ini;
        EXPECT_EQ(ReadFile(path + ".bad"), text) << "the user's file is kept as it was";
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[1], "Kept the settings file that could not be read as " + path + ".bad");
        CSetupDlg again;
        EXPECT_EQ(again.m_nJpegQuality, 40);
        EXPECT_EQ(warnings.size(), 2u) << "the saved file reads cleanly";
    }
}

// Devices, FIFOs and huge files are never read: start-up neither hangs nor
// eats memory. The next save keeps whatever was there beside the new file.
TEST_F(SettingsTest, OnlyARegularFileUpTo1MBIsRead)
{
    const std::string path = platform::ProfilePath();
    const std::string oversized = "[Grabber]\nJPEG Quality=77\n" + std::string(1024 * 1024, ';') + "\n";
    const struct {
        const char* name;
        std::function<void()> make;
        const char* why;
        mode_t keptType;
    } cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file", S_IFIFO},
        {"link to /dev/zero", [&] { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }, "not a regular file", S_IFLNK},
        {"link to /dev/urandom", [&] { ASSERT_EQ(::symlink("/dev/urandom", path.c_str()), 0); }, "not a regular file", S_IFLNK},
        {"folder", [&] { std::filesystem::create_directory(path); }, "not a regular file", S_IFDIR},
        {"over 1 MB", [&] { WriteFile(path, oversized); }, "larger than 1 MB", S_IFREG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(platform::ProfileFolder());
        std::filesystem::create_directories(platform::ProfileFolder());
        warnings.clear();
        c.make();
        CSetupDlg s;
        EXPECT_EQ(s.m_nJpegQuality, 40);
        EXPECT_EQ(warnings, std::vector<std::string>{path + " is not a valid settings file; using defaults (" + c.why + ")"});

        s.m_nJpegQuality = 66;
        s.SaveSettings();
        EXPECT_EQ(warnings.size(), 2u);
        struct stat st{};
        ASSERT_EQ(::lstat((path + ".bad").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.keptType);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        CSetupDlg again;
        EXPECT_EQ(again.m_nJpegQuality, 66);
        EXPECT_EQ(warnings.size(), 2u);
    }
    struct stat dev{};
    ASSERT_EQ(::stat("/dev/zero", &dev), 0);
    EXPECT_TRUE(S_ISCHR(dev.st_mode)) << "nothing was written through the link";

    // The cap itself is still read.
    warnings.clear();
    std::filesystem::remove_all(platform::ProfileFolder());
    const std::string header = "[Grabber]\nJPEG Quality=77\n";
    WriteFile(path, header + std::string(1024 * 1024 - header.size() - 1, ';') + "\n");
    CSetupDlg atCap;
    EXPECT_EQ(atCap.m_nJpegQuality, 77);
    EXPECT_TRUE(warnings.empty());
}

// A link to a regular file (settings kept elsewhere) stays a link.
TEST_F(SettingsTest, ALinkToARegularFileIsWrittenThrough)
{
    TempDir elsewhere;
    const std::string target = elsewhere.file("cam.ini");
    WriteFile(target, "[Grabber]\nJPEG Quality=77\n");
    std::filesystem::create_directories(platform::ProfileFolder());
    ASSERT_EQ(::symlink(target.c_str(), platform::ProfilePath().c_str()), 0);
    CSetupDlg s;
    EXPECT_EQ(s.m_nJpegQuality, 77);
    s.m_nJpegQuality = 55;
    s.SaveSettings();
    EXPECT_TRUE(std::filesystem::is_symlink(platform::ProfilePath()));
    EXPECT_NE(ReadFile(target).find("JPEG Quality=55"), std::string::npos);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SettingsTest, Latin1ValuesAreReadAndSavedAsUtf8)
{
    WriteFile(platform::ProfilePath(), "[Caption]\nText=Caf\xE9\n[Grabber]\nJPEG Quality=77\n");
    CSetupDlg s;
    EXPECT_EQ(s.m_strCaptionText, "Café");
    EXPECT_EQ(s.m_nJpegQuality, 77);
    EXPECT_TRUE(warnings.empty());
    s.SaveSettings();
    EXPECT_NE(ReadFile(platform::ProfilePath()).find("Text=Café\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(platform::ProfilePath() + ".bad"));
}

// Where the settings cannot be saved, the user is told why; the values
// still apply for this run.
TEST_F(SettingsTest, ASaveThatFailsIsReported)
{
    WriteFile(home.path() + "/Vornet Technologies", "a file where the settings folder belongs");
    CSetupDlg s;
    s.m_nJpegQuality = 66;
    s.SaveSettings();
    EXPECT_EQ(s.m_applied.nJpegQuality, 66);
    const std::vector<std::string> expected = {
        "cannot create " + platform::SecretKeyPath() + "; the FTP password is not saved",
        "Couldn't save settings file " + platform::ProfilePath() + " (20: Not a directory)",
    };
    EXPECT_EQ(warnings, expected);
}

// The settings folder the user cannot write. Root ignores file modes, so the
// save runs in a child process that drops to nobody; only the profile calls
// (plain file system work) run there.
TEST_F(SettingsTest, ASaveIntoAReadOnlyFolderIsReported)
{
    const std::string folder = platform::ProfileFolder();
    WriteFile(platform::ProfilePath(), "[Grabber]\nJPEG Quality=77\n");
    ::chmod(home.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    ::chmod(platform::ProfilePath().c_str(), 0644);
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        if (::getuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            ::_exit(2);
        platform::SetSettingsWarningSink([&](const std::string& text) {
            [[maybe_unused]] ssize_t n = ::write(out[1], (text + "\n").data(), text.size() + 1);
        });
        platform::ReloadProfile();
        platform::WriteProfileInt("Grabber", "JPEG Quality", 66);
        ::_exit(platform::FlushProfile() ? 1 : 0);
    }
    ::close(out[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "Couldn't save settings file " + platform::ProfilePath() + " (13: Permission denied)\n");
    EXPECT_NE(ReadFile(platform::ProfilePath()).find("JPEG Quality=77"), std::string::npos);
}

TEST(SettingsWarnings, WaitForTheirSinkInOrder)
{
    platform::ReportSettingsWarning("first");
    platform::ReportSettingsWarning("second");
    std::vector<std::string> got;
    platform::SetSettingsWarningSink([&](const std::string& text) { got.push_back(text); });
    platform::ReportSettingsWarning("third");
    platform::SetSettingsWarningSink(nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
}

// A value with the protected prefix that cannot be decrypted here is never
// used as the password nor wrapped again: it is kept until a new password is
// typed, and decrypts again when its key comes back.
TEST_F(SettingsTest, ProtectedPasswordThatCannotBeDecryptedIsUnavailable)
{
    std::string genuine;
    {
        CSetupDlg s;
        s.m_strFtpPassword = "s3cret";
        s.SaveSettings();
        genuine = ReadFile(platform::ProfilePath());
    }
    const std::string key = ReadFile(platform::SecretKeyPath());
    ASSERT_EQ(key.size(), 32u);
    const size_t at = genuine.find("Password=") + 9;
    const std::string stored = genuine.substr(at, genuine.find('\n', at) - at);
    const std::string prefix = platform::kProtectedPrefix;

    struct Row {
        const char* name;
        std::string value;
        std::string keyFile; // empty: no key file
    } rows[] = {
        {"key file lost", stored, ""},
        {"another account's key", stored, std::string(32, 'k')},
        {"forged", prefix + std::string(56, 'A'), key},
        {"not base64", prefix + "%%%", key},
        {"prefix alone", prefix, key},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(platform::SecretKeyPath());
        if (!row.keyFile.empty())
            WriteFile(platform::SecretKeyPath(), row.keyFile);
        WriteFile(platform::ProfilePath(), "[FTP]\nPassword=" + row.value + "\n");
        CSetupDlg s;
        EXPECT_EQ(s.m_strFtpPassword, "");
        EXPECT_EQ(s.m_applied.strFtpPassword, "");
        EXPECT_TRUE(s.m_applied.bFtpPasswordLost);

        s.SaveSettings();
        EXPECT_NE(ReadFile(platform::ProfilePath()).find("Password=" + row.value + "\n"), std::string::npos)
            << "kept unchanged while nothing new is typed";
        EXPECT_TRUE(s.m_applied.bFtpPasswordLost);

        s.m_strFtpPassword = "typed again";
        s.SaveSettings();
        EXPECT_FALSE(s.m_applied.bFtpPasswordLost);
        CSetupDlg again;
        EXPECT_EQ(again.m_strFtpPassword, "typed again");
        EXPECT_FALSE(again.m_applied.bFtpPasswordLost);
    }

    // The key comes back: the kept value decrypts again.
    WriteFile(platform::SecretKeyPath(), key);
    WriteFile(platform::ProfilePath(), "[FTP]\nPassword=" + stored + "\n");
    CSetupDlg restored;
    EXPECT_EQ(restored.m_strFtpPassword, "s3cret");
    EXPECT_FALSE(restored.m_applied.bFtpPasswordLost);
}

TEST_F(SettingsTest, CommandLineSetsAreKeptApart)
{
    platform::SetRegistryKey("Vornet Technologies", "kitchen");
    {
        CSetupDlg s;
        s.m_strCaptionText = "Kitchen";
        s.SaveSettings();
    }
    EXPECT_EQ(platform::ProfilePath(), home.path() + "/Vornet Technologies/kitchen/vornetcam.ini");
    platform::SetRegistryKey("Vornet Technologies", "");
    {
        CSetupDlg s;
        EXPECT_EQ(s.m_strCaptionText, "");
        s.m_strCaptionText = "Default";
        s.SaveSettings();
    }
    platform::SetRegistryKey("Vornet Technologies", "kitchen");
    CSetupDlg k;
    EXPECT_EQ(k.m_strCaptionText, "Kitchen");
}

struct EscapeCase {
    const char* name;
    std::string commandLine;
    std::string folder;
};

class CommandLineEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(CommandLineEscapeTest, BecomesOneFolderInsideTheRoot)
{
    TempConfigHome home;
    const EscapeCase& c = GetParam();
    platform::SetRegistryKey("Vornet Technologies", c.commandLine);
    const std::string root = home.path() + "/Vornet Technologies";
    EXPECT_EQ(platform::ProfileFolder(), root + "/" + c.folder);
    // Saving really lands there, one level below the root.
    CSetupDlg s;
    s.SaveSettings();
    auto canonical = std::filesystem::canonical(platform::ProfilePath());
    EXPECT_EQ(canonical.parent_path().parent_path(), std::filesystem::canonical(root));
    platform::SetRegistryKey("Vornet Technologies", "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineEscapeTest,
    ::testing::Values(EscapeCase{"plain", "kitchen", "kitchen"},
                      EscapeCase{"spaces", "front door", "front door"},
                      EscapeCase{"dotdot", "..", "%2E."},
                      EscapeCase{"climb", "../../etc", "%2E.%2F..%2Fetc"},
                      EscapeCase{"slash", "a/b", "a%2Fb"},
                      EscapeCase{"absolute", "/etc/passwd", "%2Fetc%2Fpasswd"},
                      EscapeCase{"backslash", "a\\b", "a%5Cb"},
                      EscapeCase{"hidden", ".config", "%2Econfig"},
                      EscapeCase{"control", "cam\n1\t", "cam%0A1%09"},
                      EscapeCase{"percent", "100%", "100%25"},
                      EscapeCase{"utf8", "Küche", "Küche"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLineEscape, LongTextsStayDistinctAndShort)
{
    std::string a(600, 'x'), b(600, 'x');
    b.back() = 'y';
    const std::string ea = platform::EscapeFolderName(a), eb = platform::EscapeFolderName(b);
    EXPECT_LE(ea.size(), 255u);
    EXPECT_NE(ea, eb);
    EXPECT_EQ(ea.find('/'), std::string::npos);
}

} // namespace

namespace {

// ------------------------------------------------------------ hand-typed numbers

struct RangeCase {
    const char* name;
    const char* ini;          // the [FTP]/[Grabber] lines
    uint32_t interval;
    int quality;
    std::vector<std::string> warnings;
};

class RangeTest : public SettingsTest, public ::testing::WithParamInterface<RangeCase> {};

// A grab every second or a JPEG that always fails is never what was meant:
// above the range the largest value, below it the default, with a warning.
TEST_P(RangeTest, NumbersOutsideTheirRangeAreBroughtBackWithAWarning)
{
    const RangeCase& c = GetParam();
    WriteFile(platform::ProfilePath(), c.ini);
    platform::ReloadProfile();
    CSetupDlg s;
    EXPECT_EQ(s.m_applied.nUploadInterval, c.interval);
    EXPECT_EQ(s.m_applied.nJpegQuality, c.quality);
    EXPECT_EQ(warnings, c.warnings);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RangeTest,
    ::testing::Values(
        RangeCase{"in_range", "[FTP]\nUploadInterval=60000\n[Grabber]\nJPEG Quality=1\n", 60000, 1, {}},
        RangeCase{"minus_one", "[FTP]\nUploadInterval=-1\n", 60, 40,
                  {"FTP/UploadInterval -1 is outside 1 to 60000; using 60"}},
        RangeCase{"zero", "[FTP]\nUploadInterval=0\n", 1, 40, {"FTP/UploadInterval 0 is outside 1 to 60000; using 1"}},
        RangeCase{"three_billion", "[FTP]\nUploadInterval=3000000000\n", 60000, 40,
                  {"FTP/UploadInterval 3000000000 is outside 1 to 60000; using 60000"}},
        RangeCase{"dword_max", "[FTP]\nUploadInterval=4294967295\n", 60000, 40,
                  {"FTP/UploadInterval 4294967295 is outside 1 to 60000; using 60000"}},
        RangeCase{"quality_minus_5", "[Grabber]\nJPEG Quality=-5\n", 60, 40,
                  {"Grabber/JPEG Quality -5 is outside 1 to 99; using 40"}},
        RangeCase{"quality_1000", "[Grabber]\nJPEG Quality=1000\n", 60, 99,
                  {"Grabber/JPEG Quality 1000 is outside 1 to 99; using 99"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The other numbers with a range, and numbers past 32 bits, which read as
// the default: each is a WARNING too, never brought back in silence.
TEST_F(SettingsTest, EveryNumberOutsideItsRangeIsAWarning)
{
    const struct {
        const char* name;
        const char* ini;
        int64_t (*used)(const CSetupDlg&);
        int64_t expected;
        const char* warning;
    } rows[] = {
        {"settle_above", "[Grabber]\nSettleMs=70000\n", [](const CSetupDlg& s) -> int64_t { return s.m_applied.nSettleMs; },
         60000, "Grabber/SettleMs 70000 is outside 0 to 60000; using 60000"},
        {"settle_negative", "[Grabber]\nSettleMs=-5\n", [](const CSetupDlg& s) -> int64_t { return s.m_applied.nSettleMs; },
         0, "Grabber/SettleMs -5 is outside 0 to 60000; using 0"},
        {"days_negative", "[Upload]\nArchiveDays=-3\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nArchiveDays; }, 0,
         "Upload/ArchiveDays -3 is outside 0 to 2147483647; using 0"},
        {"days_wrapped", "[Upload]\nArchiveDays=3000000000\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nArchiveDays; }, 2147483647,
         "Upload/ArchiveDays 3000000000 is outside 0 to 2147483647; using 2147483647"},
        {"max_mb_negative", "[Upload]\nArchiveMaxMB=-1\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nArchiveMaxMB; }, 0,
         "Upload/ArchiveMaxMB -1 is outside 0 to 2147483647; using 0"},
        {"max_mb_past_32_bits", "[Upload]\nArchiveMaxMB=99999999999\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nArchiveMaxMB; }, 0,
         "Upload/ArchiveMaxMB 99999999999 is outside 0 to 2147483647; using 0"},
        {"interval_past_32_bits", "[FTP]\nUploadInterval=4294967297\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nUploadInterval; }, 60,
         "FTP/UploadInterval 4294967297 is outside 1 to 60000; using 60"},
        {"quality_past_64_bits", "[Grabber]\nJPEG Quality=-99999999999999999999\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nJpegQuality; }, 40,
         "Grabber/JPEG Quality -99999999999999999999 is outside 1 to 99; using 40"},
        {"settle_at_the_default", "[Grabber]\nSettleMs=1000\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nSettleMs; }, 1000, nullptr},
        {"no_number_is_no_warning", "[Grabber]\nSettleMs=soon\n",
         [](const CSetupDlg& s) -> int64_t { return s.m_applied.nSettleMs; }, 1000, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(platform::ProfilePath(), row.ini);
        platform::ReloadProfile();
        warnings.clear();
        CSetupDlg s;
        EXPECT_EQ(row.used(s), row.expected);
        EXPECT_EQ(warnings, row.warning ? std::vector<std::string>{row.warning} : std::vector<std::string>{});
    }
}

// ------------------------------------------------------------ settings folders

// Folders are made private whatever the umask; one that another user could
// write is refused and nothing is saved there.
TEST_F(SettingsTest, SettingsFoldersArePrivateAndOthersFoldersAreRefused)
{
    const mode_t old = ::umask(0);
    platform::SetRegistryKey("Vornet Technologies", "kitchen");
    std::string folder, problem;
    EXPECT_TRUE(platform::PrepareSettingsFolders(&folder, &problem)) << problem;
    ::umask(old);
    for (const std::string& dir : {platform::SettingsRoot(), platform::ProfileFolder()}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    ::chmod(platform::ProfileFolder().c_str(), 0757);
    EXPECT_FALSE(platform::PrepareSettingsFolders(&folder, &problem));
    EXPECT_EQ(folder, platform::ProfileFolder());
    EXPECT_EQ(problem, "writable by every user");
    platform::WriteProfileInt("Grabber", "JPEG Quality", 50);
    EXPECT_FALSE(platform::FlushProfile());
    EXPECT_FALSE(std::filesystem::exists(platform::ProfilePath()));
    EXPECT_EQ(warnings.back(), "Couldn't save settings file " + platform::ProfilePath() + " (settings folder "
                                   + platform::ProfileFolder() + " is writable by every user)");
    platform::SetRegistryKey("Vornet Technologies", "");
}

// Without HOME the home is the password database's, never /tmp.
TEST(SettingsHome, WithoutHomeTheHomeComesFromThePasswordDatabase)
{
    const char* had = std::getenv("HOME");
    const std::string old = had ? had : "";
    ::unsetenv("HOME");
    const std::string home = platform::HomeFolder();
    if (had)
        ::setenv("HOME", old.c_str(), 1);
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(home, me->pw_dir);
}

} // namespace
