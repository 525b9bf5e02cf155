// Escape, the close box and Cancel leave every setting as it was when the
// dialog opened: the working values (which the program reads directly, some
// of them), the applied values and the INI file. In Setup and in the
// Advanced dialog, whatever handler had already read the edited controls.
#include "SetupFixture.h"

#include "platform/store/Secret.h"
#include "res/ResourceIds.h"

#include <QApplication>
#include <QSlider>
#include <QTest>
#include <sstream>

namespace {

using namespace res;

// Every setting the object holds, one per line, so that a failure names it.
std::string Settings(const CSetupDlg& d)
{
    std::ostringstream o;
    o << "Logo/Filename=" << d.m_strLogoFilename << "\nLogo/Location=" << d.m_nLogoLocation
      << "\nLogo/MakeTrans=" << d.m_bMakeTrans << "\nCaption/Location=" << d.m_nCaptionLocation
      << "\nCaption/AddDate=" << d.m_bAddDate << "\nCaption/Text=" << d.m_strCaptionText
      << "\nFTP/Directory=" << d.m_strFtpDirectory << "\nFTP/Username=" << d.m_strFtpUsername
      << "\nFTP/Password=" << d.m_strFtpPassword.view() << " lost=" << d.m_strLostFtpPassword
      << "\nFTP/Hostname=" << d.m_strFtpHostname << "\nFTP/Filename=" << d.m_strFtpFilename
      << "\nFTP/UploadInterval=" << d.m_nUploadInterval << "\nGrabber/JPEG Quality=" << d.m_nJpegQuality
      << " echo=" << d.m_nQualityEcho << "\nGrabber/Size=" << d.m_strSize << "\nGrabber/Device=" << d.m_strDevice
      << "\nGrabber/AutoBrite=" << d.m_bAutoBrite << "\nUpload/SaveFile=" << d.m_bSaveFile
      << "\nGrabber/WorkaroundPause=" << d.m_bWorkaroundPause << "\nUpload/FTPUpload=" << d.m_bFtpUpload
      << "\nUpload/LocalFilename=" << d.m_strLocalFilename << "\nUpload/FileArchive=" << d.m_bFileArchive
      << "\nFTP/Passive=" << d.m_bFtpPassive << "\nFTP/Security=" << d.m_strFtpSecurity
      << "\nFTP/CAFile=" << d.m_strFtpCAFile << "\nFTP/KeyFile=" << d.m_strFtpKeyFile
      << "\nUpload/ArchiveDays=" << d.m_nArchiveDays << "\nUpload/ArchiveMaxMB=" << d.m_nArchiveMaxMB;
    const auto& a = d.m_applied;
    o << "\napplied: " << a.strLogoFilename << '|' << a.strCaptionText << '|' << a.strFtpDirectory << '|'
      << a.strFtpUsername << '|' << a.strFtpPassword.view() << '|' << a.strFtpHostname << '|' << a.strFtpFilename << '|'
      << a.nUploadInterval << '|' << a.nJpegQuality << '|' << a.bAddDate << '|' << a.bAutoBrite << '|'
      << a.bWorkaroundPause << '|' << a.bMakeTrans << '|' << a.bFileArchive << '|' << a.bFtpPassive << '|'
      << a.strFtpSecurity << '|' << a.strFtpCAFile << '|' << a.strFtpKeyFile << '|' << a.nArchiveDays << '|'
      << a.nArchiveMaxMB << '|' << a.bFtpPasswordLost;
    return o.str();
}

// How a dialog is left without confirming it.
enum class Ending { Escape, CloseBox, CancelButton };

void End(platform::CDialogBase& d, Ending how)
{
    switch (how) {
    case Ending::Escape:
        // Where the user's key goes: the focused field passes it on.
        QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, Qt::Key_Escape);
        break;
    case Ending::CloseBox:
        d.close();
        break;
    case Ending::CancelButton:
        if (QWidget* cancel = d.GetDlgItem(IDCANCEL))
            QTest::mouseClick(cancel, Qt::LeftButton);
        else
            static_cast<QDialog&>(d).reject(); // no Cancel button in Setup: what a shut-down signal uses
        break;
    }
}

const char* EndingName(Ending e)
{
    switch (e) {
    case Ending::Escape: return "Escape";
    case Ending::CloseBox: return "CloseBox";
    case Ending::CancelButton: return "Cancel";
    }
    return "";
}

class CancelTest;

struct CancelCase {
    const char* name;
    void (*stored)(CancelTest&); // the INI before the settings load
    void (*change)(CancelTest&); // what the user does before cancelling
};

class CancelTest : public SetupFixture, public ::testing::WithParamInterface<std::tuple<CancelCase, Ending>> {
public:
    using SetupFixture::Click;
    using SetupFixture::ClickIn;
    using SetupFixture::RunAdvanced;
    using SetupFixture::StoreInt;
    using SetupFixture::StoreString;
    using SetupFixture::Type;
    using SetupFixture::TypeInto;
    using SetupFixture::dlg;
    using SetupFixture::files;

    void Prepare(void (*f)(CancelTest&))
    {
        if (f)
            f(*this);
    }
};

const std::string kLostPassword = std::string(platform::kProtectedPrefix) + std::string(56, 'A');

const CancelCase kSetupCases[] = {
    {"SaveFileUnticked", [](CancelTest& t) { t.StoreInt("Upload", "SaveFile", 1); },
     [](CancelTest& t) { t.Click(IDC_SAVE_FILE); }},
    {"FtpUploadTicked", [](CancelTest& t) { t.StoreInt("Upload", "FTPUpload", 0); },
     [](CancelTest& t) { t.Click(IDC_FTP_UPLOAD); }},
    {"TypedFieldsReadByAHandler", nullptr,
     [](CancelTest& t) {
         t.Type(IDC_CAPTION_TEXT, "Front door");
         t.Type(IDC_FTP_HOSTNAME, "ftp.example.org");
         t.Type(IDC_FTP_USERNAME, "camera");
         t.Type(IDC_FTP_DIRECTORY, "pub/cam");
         t.Type(IDC_FTP_FILENAME, "door.jpg");
         t.Type(IDC_UPLOAD_INTERVAL, "15");
         t.Type(IDC_LOCAL_FILENAME, "/tmp/door.jpg");
         t.Type(IDC_LOGO_FILENAME, "/tmp/logo.png");
         t.Click(IDC_ADD_DATE);
         t.Click(IDC_AUTO_BRITE);
         t.Click(IDC_WORKAROUND_PAUSE);
         t.Click(IDC_SAVE_FILE); // reads every control
         t.Click(IDC_FILE_ARCHIVE);
     }},
    {"LogoCorner", [](CancelTest& t) { t.StoreInt("Logo", "Location", 1); },
     [](CancelTest& t) { t.Click(IDC_LOGO_BOTTOM_LEFT); }},
    {"QualitySlider", nullptr,
     [](CancelTest& t) { qobject_cast<QSlider*>(t.dlg->GetDlgItem(IDC_JPEG_QUALITY))->setSliderPosition(75); }},
    {"MakeTrans", nullptr, [](CancelTest& t) { t.Click(IDC_MAKE_TRANS); }},
    {"PasswordTypedOverALostOne", [](CancelTest& t) { t.StoreString("FTP", "Password", kLostPassword); },
     [](CancelTest& t) {
         t.Type(IDC_FTP_PASSWORD, "n3w pass");
         t.Click(IDC_FTP_UPLOAD);
     }},
    {"AdvancedConfirmed", nullptr,
     [](CancelTest& t) {
         EXPECT_TRUE(t.RunAdvanced([](CAdvancedUploadDlg& adv) {
             CancelTest::ClickIn(adv, IDC_FTP_PASSIVE);
             CancelTest::ClickIn(adv, IDC_SECURITY_SFTP);
             CancelTest::TypeInto(adv, IDC_KEY_FILE, "/root/.ssh/id_ed25519");
             CancelTest::TypeInto(adv, IDC_ARCHIVE_DAYS, "30");
             CancelTest::TypeInto(adv, IDC_ARCHIVE_MAX_MB, "500");
             CancelTest::ClickIn(adv, IDOK);
         }));
         EXPECT_EQ(t.dlg->m_strFtpSecurity, "sftp") << "taken by Setup until Setup itself ends";
     }},
};

TEST_P(CancelTest, SetupLeavesEverySettingAsItWasAtOpening)
{
    const auto& [c, ending] = GetParam();
    StoreString("Caption", "Text", "Back door");
    Prepare(c.stored);
    Make();
    dlg->m_deviceList = {"Cam A", "Cam B"};
    Open();
    const std::string before = Settings(*dlg);
    const std::string ini = IniText();

    c.change(*this);
    ASSERT_NE(Settings(*dlg), before) << "the change was not read: the case shows nothing";
    End(*dlg, ending);

    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Settings(*dlg), before);
    EXPECT_EQ(IniText(), ini);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // The next opening shows the settings as they were.
    Open();
    EXPECT_EQ(Settings(*dlg), before);
    dlg->UpdateData(true);
    EXPECT_EQ(Settings(*dlg), before) << "the controls show other values than the settings";
}

INSTANTIATE_TEST_SUITE_P(Changes, CancelTest,
                         ::testing::Combine(::testing::ValuesIn(kSetupCases),
                                            ::testing::Values(Ending::Escape, Ending::CloseBox,
                                                              Ending::CancelButton)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_"
                                 + EndingName(std::get<1>(info.param));
                         });

class AdvancedCancelTest : public SetupFixture, public ::testing::WithParamInterface<Ending> {};

TEST_P(AdvancedCancelTest, LeavesSetupAsItWasAndSetupStaysOpen)
{
    StoreInt("FTP", "Passive", 1);
    StoreString("FTP", "Security", "tls");
    StoreString("FTP", "CAFile", "/etc/cam/ca.pem");
    StoreInt("Upload", "ArchiveDays", 7);
    Open();
    const std::string before = Settings(*dlg);
    const std::string ini = IniText();
    bool ended = false;
    ASSERT_TRUE(RunAdvanced([&](CAdvancedUploadDlg& adv) {
        ClickIn(adv, IDC_FTP_PASSIVE);
        ClickIn(adv, IDC_SECURITY_SFTP);
        TypeInto(adv, IDC_CA_FILE, "");
        TypeInto(adv, IDC_KEY_FILE, "/root/.ssh/id_ed25519");
        TypeInto(adv, IDC_ARCHIVE_DAYS, "30");
        TypeInto(adv, IDC_ARCHIVE_MAX_MB, "500");
        End(adv, GetParam());
        ended = !adv.isVisible() && adv.result() == QDialog::Rejected;
    }));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Settings(*dlg), before);
    EXPECT_EQ(IniText(), ini);

    // Setup's OK then saves the settings from before the Advanced dialog.
    ClickIn(*dlg, IDOK);
    ASSERT_EQ(dlg->result(), QDialog::Accepted);
    EXPECT_EQ(Stored("FTP", "Passive"), "1");
    EXPECT_EQ(Stored("FTP", "Security"), "tls");
    EXPECT_EQ(Stored("FTP", "CAFile"), "/etc/cam/ca.pem");
    EXPECT_EQ(Stored("Upload", "ArchiveDays"), "7");
}

INSTANTIATE_TEST_SUITE_P(Endings, AdvancedCancelTest,
                         ::testing::Values(Ending::Escape, Ending::CloseBox, Ending::CancelButton),
                         [](const auto& info) { return std::string(EndingName(info.param)); });

} // namespace
