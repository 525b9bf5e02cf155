/*
 * Drives the settings store end to end through real files: a test puts bytes at the profile path,
 * constructs a Settings, then checks the loaded values, the reported warnings and what a save
 * leaves on disk. Two copies of the values matter: a test edits working, and a load or a save
 * brings applied into line with it. The registry key that picks the folder and the warning sink
 * belong to the whole process, so the SettingsTest fixture sets both anew before its tests.
 * Warnings pile up in one vector, and tests that load several files clear it between rounds. Tests
 * without the fixture manage home, key and sink themselves.
 */
#include "common/TempDir.h"
#include "platform/store/Profile.h"
#include "platform/store/Secret.h"
#include "platform/store/SettingsWarnings.h"
#include "settings/Settings.h"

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

// Gives the file's bytes unchanged. A file that cannot be opened gives an empty string rather than
// an error, so a test that depends on the file being there has to check for that itself.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes the parent folders first, because an ofstream does not create them. The stream is a
// temporary that closes at the end of its statement, so the text is on disk before the next
// Settings is constructed. Old content is cut off, and a link at the path is followed.
void WriteFile(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Gives a test its own configuration home and a record of its warnings. GoogleTest builds a new
// fixture for each test, so neither files nor warnings carry over from one test to the next.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetRegistryKey("Vornet Technologies", "");
        // The sink holds a pointer to this fixture, which is why TearDown has to take it away
        // before the fixture is destroyed.
        platform::SetSettingsWarningSink([this](const std::string& text) { warnings.push_back(text); });
    }
    void TearDown() override { platform::SetSettingsWarningSink(nullptr); }

    TempConfigHome home;
    std::vector<std::string> warnings;
};

// Nothing has been written to the temporary home, so the values below come from the defaults
// alone.
TEST_F(SettingsTest, FirstRunYieldsTheDefaults)
{
    Settings s;
    EXPECT_EQ(s.working.logoFilename, "");
    EXPECT_EQ(s.working.logoLocation, LogoCorner::TopRight);
    EXPECT_EQ(s.working.makeTrans, 0);
    EXPECT_EQ(s.working.captionLocation, CaptionPlace::Bottom);
    EXPECT_EQ(s.working.addDate, 0);
    EXPECT_EQ(s.working.captionText, "");
    EXPECT_EQ(s.working.upload.directory, "");
    EXPECT_EQ(s.working.upload.username, "anonymous");
    EXPECT_EQ(s.working.upload.password, "guest@example.com");
    // A first run publishes nowhere until somebody names a server.
    EXPECT_EQ(s.working.upload.hostname, "");
    EXPECT_EQ(s.working.upload.filename, "grab.jpg");
    EXPECT_EQ(s.working.uploadInterval, 60u);
    EXPECT_EQ(s.working.jpegQuality, 40);
    EXPECT_EQ(s.working.size, "");
    EXPECT_EQ(s.working.device, "");
    EXPECT_EQ(s.working.autoBrite, 0);
    EXPECT_EQ(s.working.saveFile, 0);
    EXPECT_EQ(s.working.workaroundPause, 0);
    EXPECT_EQ(s.working.ftpUpload, 0);
    // This default depends on the user's home, so the expected path is built from HOME at run
    // time.
    EXPECT_EQ(s.working.localFilename, std::string(getenv("HOME")) + "/grab.jpg");
    EXPECT_EQ(s.working.fileArchive, 0);
    EXPECT_EQ(s.working.upload.passive, 0);
    EXPECT_EQ(s.working.upload.TransportWord(), "none");
    EXPECT_EQ(s.working.upload.caFile, "");
    EXPECT_EQ(s.working.upload.keyFile, "");
    EXPECT_EQ(s.working.archiveDays, 0u);
    EXPECT_EQ(s.working.archiveMaxMB, 0u);
    // Applied copies and the quality echo follow the load.
    EXPECT_EQ(s.applied.upload.username, "anonymous");
    EXPECT_EQ(s.applied.uploadInterval, 60u);
    EXPECT_EQ(s.applied.jpegQuality, 40);
    EXPECT_TRUE(s.m_deviceList.empty());
    EXPECT_TRUE(s.m_sizeList.empty());
    EXPECT_FALSE(std::filesystem::exists(platform::ProfilePath())) << "loading writes nothing";
    EXPECT_EQ(platform::ProfilePath(), home.path() + "/Vornet Technologies/vornetcam.ini");
}

// A file that exists keeps the old defaults for what it leaves out, even one
// that is not valid settings: only a missing file is a first run.
TEST_F(SettingsTest, AnExistingFileKeepsTheOldUploadDefaults)
{
    // The stream in the loop opens the path directly and would not create this folder.
    std::filesystem::create_directories(home.path() + "/Vornet Technologies");
    for (const char* text : {"[Grabber]\nSize=640 x 480\n", "not an ini file\n"}) {
        std::ofstream(platform::ProfilePath()) << text;
        Settings s;
        // Neither text names the host or the upload flag. On a first run they are empty and 0, so
        // the values here can come only from the file being present.
        EXPECT_EQ(s.working.upload.hostname, "ftp") << text;
        EXPECT_EQ(s.working.ftpUpload, 1) << text;
    }
}

// Sets the values, saves, checks the text of the file, then loads it into a second object, so that
// both the stored form and the way back are covered.
TEST_F(SettingsTest, SaveWritesEveryValueInOrderAndReloads)
{
    {
        Settings s;
        s.working.logoFilename = "/logos/brand.png";
        s.working.logoLocation = LogoCorner::BottomRight;
        s.working.makeTrans = 1;
        s.working.captionLocation = CaptionPlace::Top;
        s.working.addDate = 1;
        // Leading blanks, quotes, a backslash, a semicolon and a line break would be lost or
        // misread if written bare into a line of the file. The order list below therefore names
        // just the key, and the reloaded value is compared instead.
        s.working.captionText = "  Café \"front\" door\\ ; 東京\n";
        s.working.upload.directory = "pub/cam";
        s.working.upload.username = "cam";
        s.working.upload.password = "s3cr=t p@ss";
        s.working.upload.hostname = "127.0.0.1:2121";
        s.working.upload.filename = "now.jpg";
        s.working.uploadInterval = 5;
        s.working.jpegQuality = 75;
        s.working.size = "640 x 480";
        s.working.device = "Virtual Camera 1";
        s.working.autoBrite = 1;
        s.working.saveFile = 1;
        s.working.workaroundPause = 1;
        // This equals the first-run default, yet it still tests something: once a file exists, a
        // missing FTPUpload reads as 1, so getting 0 back shows that the key was written.
        s.working.ftpUpload = 0;
        s.working.localFilename = "/srv/cam/grab.jpg";
        s.working.fileArchive = 1;
        s.working.upload.passive = 1;
        s.working.upload.SetTransport("sftp");
        s.working.upload.caFile = "/etc/cam/ca.pem";
        s.working.upload.keyFile = "/home/cam/.ssh/id_ed25519";
        s.working.archiveDays = 14;
        s.working.archiveMaxMB = 2048;
        s.SaveSettings();
        EXPECT_EQ(s.applied.jpegQuality, 75) << "saving applies";
    }
    const std::string ini = ReadFile(platform::ProfilePath());
    // Corners and places are stored as numbers: BottomRight is 3 and Top is 1. Several names occur
    // in more than one section, such as Filename and Location, so their position in this list
    // matters as much as their text.
    const char* order[] = {"[Logo]", "Filename=", "Location=3", "MakeTrans=1", "[Caption]", "Location=1",
                           "AddDate=1", "Text=", "[FTP]", "Directory=pub/cam", "Username=cam", "Password=",
                           "Hostname=127.0.0.1:2121", "Filename=now.jpg", "UploadInterval=5", "Passive=1",
                           "Security=sftp", "CAFile=/etc/cam/ca.pem", "KeyFile=/home/cam/.ssh/id_ed25519", "[Grabber]",
                           "JPEG Quality=75", "Size=640 x 480", "Device=Virtual Camera 1", "AutoBrite=1",
                           "WorkaroundPause=1", "[Upload]", "SaveFile=1", "FTPUpload=0",
                           "LocalFilename=/srv/cam/grab.jpg", "FileArchive=1", "ArchiveDays=14",
                           "ArchiveMaxMB=2048"};
    // Each search starts where the previous match began, so a key that stands too early in the
    // file is not found. That also makes the second Location entry match the one under [Caption]
    // rather than the one under [Logo].
    size_t at = 0;
    for (const char* key : order) {
        size_t found = ini.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " missing or out of order in\n" << ini;
        at = found;
    }
    EXPECT_EQ(ini.find("s3cr=t"), std::string::npos) << "the password is never stored in the clear";
    // The prefix is what tells an encrypted value from a plain one when the file is read again.
    EXPECT_NE(ini.find(std::string("Password=") + platform::kProtectedPrefix), std::string::npos);

    struct stat st{};
    ASSERT_EQ(stat(platform::SecretKeyPath().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new object has to take its values from the file, so these checks do not merely see what
    // the first object still held.
    Settings again;
    EXPECT_EQ(again.working.captionText, "  Café \"front\" door\\ ; 東京\n");
    EXPECT_EQ(again.working.upload.password, "s3cr=t p@ss");
    EXPECT_EQ(again.applied.upload.password, "s3cr=t p@ss");
    EXPECT_EQ(again.working.logoLocation, LogoCorner::BottomRight);
    EXPECT_EQ(again.working.device, "Virtual Camera 1");
    EXPECT_EQ(again.working.jpegQuality, 75);
    EXPECT_EQ(again.working.uploadInterval, 5u);
    EXPECT_EQ(again.working.ftpUpload, 0);
    EXPECT_EQ(again.applied.upload.passive, 1);
    EXPECT_EQ(again.applied.upload.TransportWord(), "sftp");
    EXPECT_EQ(again.applied.upload.keyFile, "/home/cam/.ssh/id_ed25519");
    EXPECT_EQ(again.applied.archiveDays, 14u);
    EXPECT_EQ(again.applied.archiveMaxMB, 2048u);
}

// The example the package installs (data/examples/vornetcam.ini) is a settings
// file the programs read without a warning, and its values are the defaults
// that vornetcam.ini(5) states.
TEST_F(SettingsTest, TheShippedExampleHoldsTheDefaults)
{
    // Must be constructed before the example is written, while there is no file, so that it holds
    // the first-run defaults. The example then has to state the host and the upload flag itself,
    // since leaving them out of an existing file gives other values.
    Settings defaults;
    const std::string example = ReadFile(VORNETCAM_SOURCE_DIR "/data/examples/vornetcam.ini");
    // ReadFile gives an empty string for a missing file, so this stops the test at a wrong path
    // instead of going on with nothing.
    ASSERT_FALSE(example.empty());
    WriteFile(platform::ProfilePath(), example);
    Settings fromExample;
    EXPECT_TRUE(warnings.empty()) << warnings.front();
    EXPECT_TRUE(fromExample.working == defaults.working) << "every value, compared by the compiler";
}

TEST_F(SettingsTest, HandWrittenIniWithPlainNamesIsRead)
{
    // Covers what people type: a comment line, blanks around the equals sign, a section name in
    // lower case and unquoted text with a comma. UploadInterval is above its range and FTPUpload
    // is neither 0 nor 1, to show how each is brought to a usable value.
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
    Settings s;
    EXPECT_EQ(s.working.jpegQuality, 90);
    EXPECT_EQ(s.working.autoBrite, 1);
    EXPECT_EQ(s.working.captionText, "Hello, world");
    EXPECT_EQ(s.working.uploadInterval, 60000u) << "the largest the Setup dialog takes";
    EXPECT_EQ(s.working.upload.password, "plain-secret") << "a value without the prefix is the plain password";
    EXPECT_TRUE(s.working.ftpUpload) << "any non-zero flag is on";

    // The plain password is stored protected at the next save.
    s.SaveSettings();
    const std::string ini = ReadFile(platform::ProfilePath());
    EXPECT_EQ(ini.find("plain-secret"), std::string::npos);
    // The plain text is gone from the file, so this load has to decrypt the stored value to get
    // the same password.
    Settings again;
    EXPECT_EQ(again.working.upload.password, "plain-secret");
}

TEST_F(SettingsTest, NumbersThatDoNotParseGiveTheirDefaults)
{
    // Four ways to fail: a word, nothing at all, digits followed by letters, and a number too
    // large for 32 bits. 12abc is not cut down to 12, and the oversized Location gives the default
    // corner, not the last one.
    WriteFile(platform::ProfilePath(),
              "[Grabber]\nJPEG Quality=high\nAutoBrite=\n[FTP]\nUploadInterval=12abc\n"
              "[Logo]\nLocation=99999999999\n");
    Settings s;
    EXPECT_EQ(s.working.jpegQuality, 40);
    EXPECT_EQ(s.working.autoBrite, 0);
    EXPECT_EQ(s.working.uploadInterval, 60u);
    EXPECT_EQ(s.working.logoLocation, LogoCorner::TopRight);
}

// Hand-written numbers are decimal; anything else is the default (60).
TEST_F(SettingsTest, HandWrittenNumbersAreDecimal)
{
    // A leading zero does not mean octal, so 010 is 10, and 0x1 is no number. Blanks or tabs
    // around the digits are ignored, inside quotes too, but a blank after the sign or between
    // digits spoils the number. 4294967295 still fits 32 bits and is lowered to 60000, while
    // 4294967296 does not fit and gives the default 60.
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
        Settings s;
        EXPECT_EQ(s.working.uploadInterval, c.expected) << "UploadInterval=" << c.written;
    }
    // The same decimal rule holds for other keys. 08, which is not valid octal, is 8, and 0x1
    // leaves the flag at its default 0 although a non-zero decimal number would switch it on.
    WriteFile(platform::ProfilePath(), "[Grabber]\nJPEG Quality=08\nAutoBrite=0x1\n");
    Settings s;
    EXPECT_EQ(s.working.jpegQuality, 8);
    EXPECT_EQ(s.working.autoBrite, 0);
}

TEST_F(SettingsTest, CorruptFileGivesDefaultsAndIsKeptAsideAtTheNextSave)
{
    // Both arrays are turned into strings with sizeof less one, which drops the closing NUL but
    // keeps one in the middle. Built from the bare pointer, the second text would end right after
    // "JunkKey=".
    static const char binary[] = "[Grabber]\nJPEG Quality=77\n\x01\x02\xff\xfe binary junk\n";
    static const char withNul[] = "[Grabber]\nJPEG Quality=77\nJunkKey=\0zz\n";
    // Each text holds a quality of 77, so reading 40 shows that the whole file was refused and not
    // just the bad line. The faults are control bytes, a line without an equals sign, a key before
    // the first section and a NUL inside a value.
    const std::string garbage[] = {
        std::string(binary, sizeof binary - 1),
        "[Grabber]\nJPEG Quality=77\nthis line is no setting\n",
        "JPEG Quality=77\n[Grabber]\n",
        std::string(withNul, sizeof withNul - 1),
    };
    const std::string path = platform::ProfilePath();
    for (const auto& text : garbage) {
        // The vector still holds the previous round's two warnings, and the counts below start
        // from zero.
        warnings.clear();
        WriteFile(path, text);
        Settings s;
        EXPECT_EQ(s.working.jpegQuality, 40) << "corrupt file must give defaults";
        ASSERT_EQ(warnings.size(), 1u);
        // rfind with position 0 matches only at the start of the string, so it checks the
        // beginning of the message and leaves out the line number, which differs between the
        // texts.
        EXPECT_EQ(warnings[0].rfind(path + " is not a valid settings file; using defaults (line ", 0), 0u) << warnings[0];
        // Nothing was edited, so this writes the defaults to a new file. The refused file has to
        // be moved aside first, or its content would be lost.
        s.SaveSettings();
        const std::string ini = ReadFile(path);
        EXPECT_EQ(ini.find("junk"), std::string::npos) << ini;
        EXPECT_EQ(ini.find("JunkKey"), std::string::npos) << ini;
        EXPECT_EQ(ini.find("no setting"), std::string::npos) << ini;
        // Compared byte for byte. The name is the same in every round, so a later save replaces
        // the copy kept by an earlier one.
        EXPECT_EQ(ReadFile(path + ".bad"), text) << "the user's file is kept as it was";
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_EQ(warnings[1], "Kept the settings file that could not be read as " + path + ".bad");
        Settings again;
        EXPECT_EQ(again.working.jpegQuality, 40);
        EXPECT_EQ(warnings.size(), 2u) << "the saved file reads cleanly";
    }
}

// Devices, FIFOs and huge files are never read: start-up neither hangs nor
// eats memory. The next save keeps whatever was there beside the new file.
TEST_F(SettingsTest, OnlyARegularFileUpTo1MBIsRead)
{
    const std::string path = platform::ProfilePath();
    // The filler is one long comment line, so the text would be valid if it were read. Only its
    // size, 26 + 1048576 + 1 bytes, puts it over the limit.
    const std::string oversized = "[Grabber]\nJPEG Quality=77\n" + std::string(1024 * 1024, ';') + "\n";
    const struct {
        const char* name;
        // An ASSERT inside one of these functions returns from that function only; the rest of the
        // round still runs.
        std::function<void()> make;
        const char* why;
        // The type that must be found under the .bad name. For the links it is the link itself, so
        // the device it points to is not what gets moved.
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
        // Clears what the last round left, including the .bad entry. For a link this removes the
        // link and leaves its target alone. The folder is then made again, because the functions
        // in the table create their entry directly in it.
        std::filesystem::remove_all(platform::ProfileFolder());
        std::filesystem::create_directories(platform::ProfileFolder());
        warnings.clear();
        c.make();
        Settings s;
        EXPECT_EQ(s.working.jpegQuality, 40);
        EXPECT_EQ(warnings, std::vector<std::string>{path + " is not a valid settings file; using defaults (" + c.why + ")"});

        // 66 is neither the default 40 nor the 77 of the oversized file, so reading it back below
        // proves that the value came from this save.
        s.working.jpegQuality = 66;
        s.SaveSettings();
        EXPECT_EQ(warnings.size(), 2u);
        struct stat st{};
        // lstat does not follow links. With stat, a kept link would show up as the character
        // device behind it.
        ASSERT_EQ(::lstat((path + ".bad").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.keptType);
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        Settings again;
        EXPECT_EQ(again.working.jpegQuality, 66);
        EXPECT_EQ(warnings.size(), 2u);
    }
    struct stat dev{};
    ASSERT_EQ(::stat("/dev/zero", &dev), 0);
    EXPECT_TRUE(S_ISCHR(dev.st_mode)) << "nothing was written through the link";

    // The cap itself is still read.
    warnings.clear();
    std::filesystem::remove_all(platform::ProfileFolder());
    const std::string header = "[Grabber]\nJPEG Quality=77\n";
    // The header is 26 bytes and the last line break is one, so 1048549 semicolons bring the file
    // to exactly 1048576 bytes, the largest size accepted.
    WriteFile(path, header + std::string(1024 * 1024 - header.size() - 1, ';') + "\n");
    Settings atCap;
    EXPECT_EQ(atCap.working.jpegQuality, 77);
    EXPECT_TRUE(warnings.empty());
}

// A link to a regular file (settings kept elsewhere) stays a link.
TEST_F(SettingsTest, ALinkToARegularFileIsWrittenThrough)
{
    // The target lives outside the configuration home, as it would for someone who keeps settings
    // in another folder.
    TempDir elsewhere;
    const std::string target = elsewhere.file("cam.ini");
    WriteFile(target, "[Grabber]\nJPEG Quality=77\n");
    std::filesystem::create_directories(platform::ProfileFolder());
    ASSERT_EQ(::symlink(target.c_str(), platform::ProfilePath().c_str()), 0);
    Settings s;
    EXPECT_EQ(s.working.jpegQuality, 77);
    s.working.jpegQuality = 55;
    s.SaveSettings();
    // A save that renamed a new file over this path would replace the link with a plain file and
    // leave the target at 77.
    EXPECT_TRUE(std::filesystem::is_symlink(platform::ProfilePath()));
    EXPECT_NE(ReadFile(target).find("JPEG Quality=55"), std::string::npos);
    EXPECT_TRUE(warnings.empty());
}

TEST_F(SettingsTest, Latin1ValuesAreReadAndSavedAsUtf8)
{
    // E9 is é in Latin-1, but followed by a line break it is not valid UTF-8. The file must still
    // count as readable, with no warning and no .bad copy, and the next save stores the letter as
    // UTF-8.
    WriteFile(platform::ProfilePath(), "[Caption]\nText=Caf\xE9\n[Grabber]\nJPEG Quality=77\n");
    Settings s;
    EXPECT_EQ(s.working.captionText, "Café");
    EXPECT_EQ(s.working.jpegQuality, 77);
    EXPECT_TRUE(warnings.empty());
    s.SaveSettings();
    EXPECT_NE(ReadFile(platform::ProfilePath()).find("Text=Café\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(platform::ProfilePath() + ".bad"));
}

// Where the settings cannot be saved, the user is told why; the values
// still apply for this run.
TEST_F(SettingsTest, ASaveThatFailsIsReported)
{
    // With a plain file in the folder's place, nothing can be created beneath it, so both the key
    // file and the settings file fail.
    WriteFile(home.path() + "/Vornet Technologies", "a file where the settings folder belongs");
    Settings s;
    s.working.jpegQuality = 66;
    s.SaveSettings();
    EXPECT_EQ(s.applied.jpegQuality, 66);
    // The order matters. The password needs its key before the settings text can be written, so
    // that failure is reported first. 20 is the system's error number for a path whose parent is
    // not a folder.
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
    // Looked up before the fork, so the child already has the ids when it gives up its rights.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // The child works on a copy of this process's memory, so warnings it added to the vector would
    // never be seen here. The pipe carries their text back.
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths. Returning from the test instead would run the
    // teardown, and the tests that follow, a second time in the copied process.
    if (child == 0) {
        ::close(out[0]);
        // The group has to be changed first, because after setuid the process no longer has the
        // right to do so. When not run as root the user stays the same, and the folder mode 0555
        // already stops the owner from writing.
        if (::getuid() == 0 && (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0))
            ::_exit(2);
        // Replaces the fixture's sink in the child alone. The added line break is counted in the
        // length, so the parent can compare whole lines.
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
    // read gives 0 only when every write end is closed, which is why the parent closes its own
    // copy first. Emptying the pipe before waiting also means the child cannot block on a full
    // one.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(folder.c_str(), 0755);
    // The child exits with 0 when the save failed as it should, 1 when it went through and 2 when
    // it could not change user. The folder is writable again by now, so the temporary home can be
    // removed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(got, "Couldn't save settings file " + platform::ProfilePath() + " (13: Permission denied)\n");
    EXPECT_NE(ReadFile(platform::ProfilePath()).find("JPEG Quality=77"), std::string::npos);
}

// Warnings reported while no sink is set are held back and handed over when one arrives; later
// ones go straight through. The test relies on no warning still waiting from before, since it
// would come first in the list.
TEST(SettingsWarnings, WaitForTheirSinkInOrder)
{
    platform::ReportSettingsWarning("first");
    platform::ReportSettingsWarning("second");
    std::vector<std::string> got;
    platform::SetSettingsWarningSink([&](const std::string& text) { got.push_back(text); });
    platform::ReportSettingsWarning("third");
    // The sink refers to a local vector, so it has to be removed before the test returns.
    platform::SetSettingsWarningSink(nullptr);
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "third"}));
}

// A value with the protected prefix that cannot be decrypted here is never
// used as the password nor wrapped again: it is kept until a new password is
// typed, and decrypts again when its key comes back.
TEST_F(SettingsTest, ProtectedPasswordThatCannotBeDecryptedIsUnavailable)
{
    // First makes a real encrypted password and its key, then combines them with wrong partners in
    // the table. Every value there starts with the prefix, so none may be taken for a plain
    // password.
    std::string genuine;
    {
        Settings s;
        s.working.upload.password = "s3cret";
        s.SaveSettings();
        genuine = ReadFile(platform::ProfilePath());
    }
    const std::string key = ReadFile(platform::SecretKeyPath());
    ASSERT_EQ(key.size(), 32u);
    // 9 is the length of "Password=". What follows, up to the end of the line, is the stored value
    // with its prefix.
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
        // The save at the end of the previous round needs a key and may have made one, so it is
        // removed before the row decides whether there is a key file and what it holds.
        std::filesystem::remove(platform::SecretKeyPath());
        if (!row.keyFile.empty())
            WriteFile(platform::SecretKeyPath(), row.keyFile);
        WriteFile(platform::ProfilePath(), "[FTP]\nPassword=" + row.value + "\n");
        Settings s;
        EXPECT_EQ(s.working.upload.password, "");
        EXPECT_EQ(s.applied.upload.password, "");
        EXPECT_TRUE(s.applied.upload.PasswordLost());

        // The password in memory is empty at this point. The save must not write that emptiness
        // out but has to put back the very text it read.
        s.SaveSettings();
        EXPECT_NE(ReadFile(platform::ProfilePath()).find("Password=" + row.value + "\n"), std::string::npos)
            << "kept unchanged while nothing new is typed";
        EXPECT_TRUE(s.applied.upload.PasswordLost());

        // A newly typed password ends the lost state: it replaces the kept value and is encrypted
        // with a key that works, so the next load can read it.
        s.working.upload.password = "typed again";
        s.SaveSettings();
        EXPECT_FALSE(s.applied.upload.PasswordLost());
        Settings again;
        EXPECT_EQ(again.working.upload.password, "typed again");
        EXPECT_FALSE(again.applied.upload.PasswordLost());
    }

    // The key comes back: the kept value decrypts again.
    WriteFile(platform::SecretKeyPath(), key);
    // Both files are written again, because the rounds above replaced the stored value and could
    // have replaced the key.
    WriteFile(platform::ProfilePath(), "[FTP]\nPassword=" + stored + "\n");
    Settings restored;
    EXPECT_EQ(restored.working.upload.password, "s3cret");
    EXPECT_FALSE(restored.applied.upload.PasswordLost());
}

// Switches between two sets within one process, so a store that went on using the file it had
// already loaded would show the wrong caption.
TEST_F(SettingsTest, CommandLineSetsAreKeptApart)
{
    platform::SetRegistryKey("Vornet Technologies", "kitchen");
    {
        Settings s;
        s.working.captionText = "Kitchen";
        s.SaveSettings();
    }
    // The command-line text becomes a folder of its own between the root and the file.
    EXPECT_EQ(platform::ProfilePath(), home.path() + "/Vornet Technologies/kitchen/vornetcam.ini");
    platform::SetRegistryKey("Vornet Technologies", "");
    {
        Settings s;
        EXPECT_EQ(s.working.captionText, "");
        s.working.captionText = "Default";
        s.SaveSettings();
    }
    platform::SetRegistryKey("Vornet Technologies", "kitchen");
    Settings k;
    EXPECT_EQ(k.working.captionText, "Kitchen");
}

// One command-line text and the folder name it must turn into. The name also labels the test, so
// it has to be unique and made of letters, digits or underscores.
struct EscapeCase {
    const char* name;
    std::string commandLine;
    std::string folder;
};

class CommandLineEscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Checks the computed name first and then the place a save really reaches, since a name that looks
// right could still lead elsewhere once the system resolves it.
TEST_P(CommandLineEscapeTest, BecomesOneFolderInsideTheRoot)
{
    TempConfigHome home;
    const EscapeCase& c = GetParam();
    platform::SetRegistryKey("Vornet Technologies", c.commandLine);
    const std::string root = home.path() + "/Vornet Technologies";
    EXPECT_EQ(platform::ProfileFolder(), root + "/" + c.folder);
    // Saving really lands there, one level below the root.
    Settings s;
    s.SaveSettings();
    // canonical resolves dots and links and fails when the file does not exist, so it also proves
    // that the save took place. Going up two parents, past the file and its folder, must give the
    // root.
    auto canonical = std::filesystem::canonical(platform::ProfilePath());
    EXPECT_EQ(canonical.parent_path().parent_path(), std::filesystem::canonical(root));
    platform::SetRegistryKey("Vornet Technologies", "");
}

// A slash, a backslash, a control character and the percent sign itself become % and two hex
// digits, and so does a dot at the start. Two dots therefore give "%2E.", which no longer names
// the parent folder. Blanks and UTF-8 letters stay as typed.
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
    // 600 bytes are more than the 255 that common file systems allow for a name. The texts differ
    // in their last character alone, so simply cutting them short would send two sets to the same
    // folder.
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

// Combines the fixture's temporary home and warning record with a row of the table.
class RangeTest : public SettingsTest, public ::testing::WithParamInterface<RangeCase> {};

// A grab every second or a JPEG that always fails is never what was meant:
// above the range the largest value, below it the default, with a warning.
TEST_P(RangeTest, NumbersOutsideTheirRangeAreBroughtBackWithAWarning)
{
    const RangeCase& c = GetParam();
    WriteFile(platform::ProfilePath(), c.ini);
    platform::ReloadProfile();
    Settings s;
    EXPECT_EQ(s.applied.uploadInterval, c.interval);
    EXPECT_EQ(s.applied.jpegQuality, c.quality);
    EXPECT_EQ(warnings, c.warnings);
}

// Below the range there are two outcomes for the interval: -1 gives the default 60, but 0 gives
// the lowest value, 1. Numbers above the range give the highest, 60000 or 99. The first row sits
// on two limits, 60000 and 1, which are still allowed and bring no warning.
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
    // The fallback differs by key and by size. SettleMs=-5 gives 0 although its default is 1000.
    // ArchiveDays=3000000000 fits an unsigned 32-bit number and is lowered to 2147483647, while
    // ArchiveMaxMB=99999999999 does not fit and gives its default 0. UploadInterval=4294967297
    // would become 1 if cut to 32 bits, so 60 shows that it is not.
    const struct {
        const char* name;
        const char* ini;
        // Picks the field a row checks. Widening to 64 bits lets signed and unsigned fields share
        // one table without a changed value.
        int64_t (*used)(const Settings&);
        int64_t expected;
        // Null means that no warning may appear, as for a value in range or a word that is no
        // number.
        const char* warning;
    } rows[] = {
        {"settle_above", "[Grabber]\nSettleMs=70000\n", [](const Settings& s) -> int64_t { return s.applied.settleMs; },
         60000, "Grabber/SettleMs 70000 is outside 0 to 60000; using 60000"},
        {"settle_negative", "[Grabber]\nSettleMs=-5\n", [](const Settings& s) -> int64_t { return s.applied.settleMs; },
         0, "Grabber/SettleMs -5 is outside 0 to 60000; using 0"},
        {"days_negative", "[Upload]\nArchiveDays=-3\n",
         [](const Settings& s) -> int64_t { return s.applied.archiveDays; }, 0,
         "Upload/ArchiveDays -3 is outside 0 to 2147483647; using 0"},
        {"days_wrapped", "[Upload]\nArchiveDays=3000000000\n",
         [](const Settings& s) -> int64_t { return s.applied.archiveDays; }, 2147483647,
         "Upload/ArchiveDays 3000000000 is outside 0 to 2147483647; using 2147483647"},
        {"max_mb_negative", "[Upload]\nArchiveMaxMB=-1\n",
         [](const Settings& s) -> int64_t { return s.applied.archiveMaxMB; }, 0,
         "Upload/ArchiveMaxMB -1 is outside 0 to 2147483647; using 0"},
        {"max_mb_past_32_bits", "[Upload]\nArchiveMaxMB=99999999999\n",
         [](const Settings& s) -> int64_t { return s.applied.archiveMaxMB; }, 0,
         "Upload/ArchiveMaxMB 99999999999 is outside 0 to 2147483647; using 0"},
        {"interval_past_32_bits", "[FTP]\nUploadInterval=4294967297\n",
         [](const Settings& s) -> int64_t { return s.applied.uploadInterval; }, 60,
         "FTP/UploadInterval 4294967297 is outside 1 to 60000; using 60"},
        {"quality_past_64_bits", "[Grabber]\nJPEG Quality=-99999999999999999999\n",
         [](const Settings& s) -> int64_t { return s.applied.jpegQuality; }, 40,
         "Grabber/JPEG Quality -99999999999999999999 is outside 1 to 99; using 40"},
        {"settle_at_the_default", "[Grabber]\nSettleMs=1000\n",
         [](const Settings& s) -> int64_t { return s.applied.settleMs; }, 1000, nullptr},
        {"no_number_is_no_warning", "[Grabber]\nSettleMs=soon\n",
         [](const Settings& s) -> int64_t { return s.applied.settleMs; }, 1000, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFile(platform::ProfilePath(), row.ini);
        platform::ReloadProfile();
        warnings.clear();
        Settings s;
        EXPECT_EQ(row.used(s), row.expected);
        EXPECT_EQ(warnings, row.warning ? std::vector<std::string>{row.warning} : std::vector<std::string>{});
    }
}

// ------------------------------------------------------------ settings folders

// Folders are made private whatever the umask; one that another user could
// write is refused and nothing is saved there.
TEST_F(SettingsTest, SettingsFoldersArePrivateAndOthersFoldersAreRefused)
{
    // With no umask every permission a call asks for takes effect, so the 0700 found below must be
    // what the code itself set. The old mask is put back before any check.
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
    // The folder was just given write permission for others. The call must refuse it, name it in
    // folder and give the reason in problem.
    EXPECT_FALSE(platform::PrepareSettingsFolders(&folder, &problem));
    EXPECT_EQ(folder, platform::ProfileFolder());
    EXPECT_EQ(problem, "writable by every user");
    // A save goes through the same check: it fails, leaves no file behind and repeats the reason
    // in its warning.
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
    // Copied before unsetenv, after which the pointer from getenv may no longer be used.
    const std::string old = had ? had : "";
    ::unsetenv("HOME");
    // The result is kept and HOME put back before anything is checked, so a failure here cannot
    // leave later tests without it.
    const std::string home = platform::HomeFolder();
    if (had)
        ::setenv("HOME", old.c_str(), 1);
    // Looks up the effective user, the one whose rights the process runs with.
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(home, me->pw_dir);
}

} // namespace
