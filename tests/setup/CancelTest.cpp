// Escape, the close box and Cancel leave every setting as it was when the
// dialog opened: the working values, the applied values and the INI file;
// the next run starts from them again. In Setup and in the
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

// Every value, one per line, so that a failure names it.
std::string Describe(const SettingsValues& v)
{
    // Everything goes into one text, so two snapshots can be compared as strings and a failure
    // prints both. A field missing here would slip through that comparison, which is why the test
    // also compares the whole structs with ==.
    std::ostringstream o;
    o << "Logo/Filename=" << v.logoFilename << "\nLogo/Location=" << static_cast<int>(v.logoLocation)
      << "\nLogo/MakeTrans=" << v.makeTrans << "\nCaption/Location=" << static_cast<int>(v.captionLocation)
      << "\nCaption/AddDate=" << v.addDate << "\nCaption/Text=" << v.captionText
      << "\nFTP/Directory=" << v.upload.directory << "\nFTP/Username=" << v.upload.username
      << "\nFTP/Password=" << v.upload.password.view() << " lost=" << v.upload.lostPassword
      << "\nFTP/Hostname=" << v.upload.hostname << "\nFTP/Filename=" << v.upload.filename
      << "\nFTP/UploadInterval=" << v.uploadInterval << "\nGrabber/JPEG Quality=" << v.jpegQuality
      << "\nGrabber/Size=" << v.size << "\nGrabber/Device=" << v.device << "\nGrabber/DeviceId=" << v.deviceId
      << "\nGrabber/AutoBrite=" << v.autoBrite << "\nUpload/SaveFile=" << v.saveFile
      << "\nGrabber/WorkaroundPause=" << v.workaroundPause << "\nGrabber/SettleMs=" << v.settleMs
      << "\nGrabber/CameraUsername=" << v.cameraUsername << "\nGrabber/CameraPassword="
      << v.cameraPassword.view() << " lost=" << v.lostCameraPassword << "\nUpload/FTPUpload=" << v.ftpUpload
      << "\nUpload/LocalFilename=" << v.localFilename << "\nUpload/FileArchive=" << v.fileArchive
      << "\nFTP/Passive=" << v.upload.passive << "\nFTP/Security=" << v.upload.TransportWord()
      << "\nFTP/CAFile=" << v.upload.caFile << "\nFTP/KeyFile=" << v.upload.keyFile
      << "\nFTP/Region=" << v.upload.region << "\nFTP/KeepPasswordFile=" << v.keepPasswordFile
      << "\nUpload/ArchiveDays=" << v.archiveDays << "\nUpload/ArchiveMaxMB=" << v.archiveMaxMB;
    return o.str();
}

// The settings record, working and applied.
std::string Record(const Settings& s)
{
    // Holding both halves means that a cancel which restores the working values but has already
    // touched the applied ones still makes the strings differ.
    return "working:\n" + Describe(s.working) + "\napplied:\n" + Describe(s.applied);
}

// What the dialog's run edits.
std::string Edited(const CSetupDlg& d)
{
    // The echo number is a member of the dialog beside m_values, so it has to be added by hand.
    // Without it, a number left over from a cancelled slider move would go unnoticed.
    return Describe(d.m_values) + "\necho=" + std::to_string(d.m_nQualityEcho);
}

// How a dialog is left without confirming it.
enum class Ending { Escape, CloseBox, CancelButton };

// Takes the common base class, so that the same three endings serve Setup and the Advanced dialog.
// The callers read visibility and result directly after it.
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
        // The lookup decides between a real click and a direct call. Calling reject() through
        // QDialog uses its public, virtual form, so an override in the dialog still runs.
        if (QWidget* cancel = d.GetDlgItem(IDCANCEL))
            QTest::mouseClick(cancel, Qt::LeftButton);
        else
            static_cast<QDialog&>(d).reject(); // no Cancel button in Setup: what a shut-down signal uses
        break;
    }
}

// Becomes part of the generated test names, so the words may hold only letters, digits and
// underscores, as gtest demands.
const char* EndingName(Ending e)
{
    switch (e) {
    case Ending::Escape: return "Escape";
    case Ending::CloseBox: return "CloseBox";
    case Ending::CancelButton: return "Cancel";
    }
    // Reached only by a value outside the enum. As the switch has no default, a compiler can warn
    // when a new ending is not handled.
    return "";
}

// Needed ahead of its definition: CancelCase has function pointers that take a CancelTest, and
// CancelTest names CancelCase in its parameter type.
class CancelTest;

// One row of the table. The hooks are plain function pointers, so their lambdas can capture
// nothing and reach the dialog through the fixture passed in.
struct CancelCase {
    const char* name;
    // May be null, in which case the INI holds just the caption that the test itself stores.
    void (*stored)(CancelTest&); // the INI before the settings load
    // Called without a null check, so each row needs one. It must also end in something that reads
    // the controls, or the test stops at its own assertion.
    void (*change)(CancelTest&); // what the user does before cancelling
};

// The parameter pairs a table row with an ending. The using lines make the fixture's members
// public here, because the lambdas in the table stand outside the class and could not call
// protected ones.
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

    // Must run before Make(), since the settings are loaded from the INI as the hook leaves it.
    void Prepare(void (*f)(CancelTest&))
    {
        if (f)
            f(*this);
    }
};

// Has the prefix of a protected password but cannot be decrypted, so the settings treat it as
// lost.
const std::string kLostPassword = std::string(platform::kProtectedPrefix) + std::string(56, 'A');

// The rows cover the different ways in which an edit reaches the dialog's values: check box, radio
// button, slider, text picked up by another control's handler, and a confirmed Advanced dialog.
// Text typed into Setup is not read by itself, so a row that types there has to click something
// afterwards.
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
         // Has to lie between 1 and 60000. With a bad number the read would stop at this box, and
         // those exchanged after it, such as the caption, would stay unread.
         t.Type(IDC_UPLOAD_INTERVAL, "15");
         t.Type(IDC_LOCAL_FILENAME, "/tmp/door.jpg");
         t.Type(IDC_LOGO_FILENAME, "/tmp/logo.png");
         t.Click(IDC_ADD_DATE);
         t.Click(IDC_AUTO_BRITE);
         t.Click(IDC_WORKAROUND_PAUSE);
         t.Click(IDC_SAVE_FILE); // reads every control
         // Comes after the Save click because this box is enabled only while saving is ticked.
         t.Click(IDC_FILE_ARCHIVE);
     }},
    {"LogoCorner", [](CancelTest& t) { t.StoreInt("Logo", "Location", 1); },
     [](CancelTest& t) { t.Click(IDC_LOGO_BOTTOM_LEFT); }},
    {"QualitySlider", nullptr,
     [](CancelTest& t) { qobject_cast<QSlider*>(t.dlg->GetDlgItem(IDC_JPEG_QUALITY))->setSliderPosition(75); }},
    {"MakeTrans", nullptr, [](CancelTest& t) { t.Click(IDC_MAKE_TRANS); }},
    {"PasswordTypedOverALostOne", [](CancelTest& t) { t.StoreString("FTP", "Password", kLostPassword); },
     [](CancelTest& t) {
         // Typed before the click on the FTP check box. That click reads the new password into the
         // dialog's values, and the cancel then has to bring the lost one back.
         t.Type(IDC_FTP_PASSWORD, "n3w pass");
         t.Click(IDC_FTP_UPLOAD);
     }},
    {"AdvancedConfirmed", nullptr,
     [](CancelTest& t) {
         // OK in the Advanced dialog hands its values to Setup's run and not to the settings, so
         // cancelling Setup must still drop them.
         EXPECT_TRUE(t.RunAdvanced([](CAdvancedUploadDlg& adv) {
             CancelTest::ClickIn(adv, IDC_FTP_PASSIVE);
             CancelTest::ClickIn(adv, IDC_SECURITY_SFTP);
             CancelTest::TypeInto(adv, IDC_KEY_FILE, "/root/.ssh/id_ed25519");
             CancelTest::TypeInto(adv, IDC_ARCHIVE_DAYS, "30");
             CancelTest::TypeInto(adv, IDC_ARCHIVE_MAX_MB, "500");
             CancelTest::ClickIn(adv, IDOK);
         }));
         EXPECT_EQ(t.dlg->m_values.upload.TransportWord(), "sftp") << "taken by Setup until Setup itself ends";
     }},
};

TEST_P(CancelTest, SetupLeavesEverySettingAsItWasAtOpening)
{
    const auto& [c, ending] = GetParam();
    // A stored caption differs from the empty default, so a cancel that fell back to defaults
    // instead of the opening values would be caught.
    StoreString("Caption", "Text", "Back door");
    Prepare(c.stored);
    Make();
    // Set between the two calls: the list belongs to the settings object, which exists after
    // Make(), and the combo box is filled from it by Open().
    settings->m_deviceList = {"Cam A", "Cam B"};
    Open();
    // The snapshots are taken after Open(), so that nothing done by opening itself is blamed on
    // the cancel.
    const std::string before = Record(*settings);
    const SettingsValues working = settings->working, applied = settings->applied;
    const std::string edited = Edited(*dlg);
    const std::string ini = IniText();

    c.change(*this);
    ASSERT_NE(Edited(*dlg), edited) << "the change was not read: the case shows nothing";
    End(*dlg, ending);

    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Record(*settings), before);
    EXPECT_TRUE(settings->working == working && settings->applied == applied) << "a value the listing misses";
    EXPECT_EQ(IniText(), ini);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // The next opening shows the settings as they were.
    Open();
    // The same dialog object is opened again, so values left from the cancelled run would show up
    // here.
    EXPECT_EQ(Edited(*dlg), edited);
    // Reads the controls back into m_values. The check before it covers the members alone; this
    // one proves that the boxes on screen were refreshed as well.
    dlg->UpdateData(true);
    EXPECT_EQ(Edited(*dlg), edited) << "the controls show other values than the settings";
}

// Eight rows times three endings make 24 tests, with names such as SaveFileUnticked_Escape.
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
    // Each stored value differs from what the edits below enter: passive 1 is clicked off, tls
    // becomes sftp, the CA path is emptied and 7 days become 30. A value that leaks through is
    // therefore visible.
    StoreInt("FTP", "Passive", 1);
    StoreString("FTP", "Security", "tls");
    StoreString("FTP", "CAFile", "/etc/cam/ca.pem");
    StoreInt("Upload", "ArchiveDays", 7);
    Open();
    const std::string before = Record(*settings);
    const std::string edited = Edited(*dlg);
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
        // Read while the dialog is still at hand, as its reference is valid only inside the
        // callback; the flag carries the outcome out.
        ended = !adv.isVisible() && adv.result() == QDialog::Rejected;
    }));
    EXPECT_TRUE(ended);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(Record(*settings), before);
    // Setup's own run must be untouched too, because its OK would save whatever a cancelled
    // Advanced dialog had left there.
    EXPECT_EQ(Edited(*dlg), edited);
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
