#include "common/TempDir.h"
#include "platform/store/Profile.h"
#include "platform/store/Secret.h"
#include "settings/CSetupDlg.h"

#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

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
    void SetUp() override { platform::SetRegistryKey("Vornet Technologies", ""); }
    TempConfigHome home;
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
    EXPECT_EQ(s.m_strFtpHostname, "ftp");
    EXPECT_EQ(s.m_strFtpFilename, "grab.jpg");
    EXPECT_EQ(s.m_nUploadInterval, 60u);
    EXPECT_EQ(s.m_nJpegQuality, 40);
    EXPECT_EQ(s.m_strSize, "");
    EXPECT_EQ(s.m_strDevice, "");
    EXPECT_EQ(s.m_bAutoBrite, 0);
    EXPECT_EQ(s.m_bSaveFile, 0);
    EXPECT_EQ(s.m_bWorkaroundPause, 0);
    EXPECT_EQ(s.m_bFtpUpload, 1);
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
    EXPECT_EQ(s.m_nUploadInterval, 100000u) << "no range check at load";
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

TEST_F(SettingsTest, CorruptFileGivesDefaultsAndItsGarbageIsNotSavedAgain)
{
    static const char binary[] = "[Grabber]\nJPEG Quality=77\n\x01\x02\xff\xfe binary junk\n";
    static const char withNul[] = "[Grabber]\nJPEG Quality=77\nJunkKey=\0zz\n";
    const std::string garbage[] = {
        std::string(binary, sizeof binary - 1),
        "[Grabber]\nJPEG Quality=77\nthis line is no setting\n",
        "JPEG Quality=77\n[Grabber]\n",
        std::string(withNul, sizeof withNul - 1),
    };
    for (const auto& text : garbage) {
        WriteFile(platform::ProfilePath(), text);
        CSetupDlg s;
        EXPECT_EQ(s.m_nJpegQuality, 40) << "corrupt file must give defaults";
        s.SaveSettings();
        const std::string ini = ReadFile(platform::ProfilePath());
        EXPECT_EQ(ini.find("junk"), std::string::npos) << ini;
        EXPECT_EQ(ini.find("JunkKey"), std::string::npos) << ini;
        EXPECT_EQ(ini.find("no setting"), std::string::npos) << ini;
        CSetupDlg again;
        EXPECT_EQ(again.m_nJpegQuality, 40);
    }
}

TEST_F(SettingsTest, ProtectedPasswordThatDoesNotAuthenticateIsTakenAsPlain)
{
    std::string forged = std::string(platform::kProtectedPrefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    WriteFile(platform::ProfilePath(), "[FTP]\nPassword=" + forged + "\n");
    CSetupDlg s;
    EXPECT_EQ(s.m_strFtpPassword, forged);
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
