/*
 * Tests the advanced upload dialog by driving its controls, and follows its values through two
 * stages. The dialog's OK puts them into Setup's m_values; Setup's own OK then writes them to the
 * settings store and applies them to the settings object. Stored values are seeded before Open(),
 * because the tests expect the opened dialog to show them. RunAdvanced() takes a callback that
 * works on the open dialog and finishes by clicking OK or Cancel. The last tests also cover how
 * Setup checks the server field, which depends on the chosen transport.
 */
#include "SetupFixture.h"

#include "res/ResourceIds.h"
#include "app/CAdvancedUploadDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {

using platform::DluToPxX;
using platform::DluToPxY;
using namespace res;

// Adds nothing to the fixture; it gives these tests their own suite name. The shared dlg, settings
// and messages come from SetupFixture.
class AdvancedUploadTest : public SetupFixture {};

TEST_F(AdvancedUploadTest, TemplateBuildsEveryControl)
{
    Open();
    // Built directly instead of through RunAdvanced(), so the layout can be inspected without a
    // callback or a closing click.
    CAdvancedUploadDlg adv(dlg->m_values, dlg.get());
    adv.Create();
    EXPECT_EQ(adv.windowTitle(), "Advanced upload settings");
    // Expected sizes and positions are in dialog units and go through the platform conversion, so
    // no pixel counts are fixed here.
    EXPECT_EQ(adv.size(), QSize(DluToPxX(260), DluToPxY(178)));
    struct Row {
        int id;
        const char* text;
        int x, y;
    } rows[] = {
        {IDC_FTP_PASSIVE, "Passive mode", 70, 20},
        {IDC_SECURITY_NONE, "None", 70, 35},
        {IDC_SECURITY_TLS, "FTP over TLS", 106, 35},
        {IDC_SECURITY_SFTP, "SFTP", 166, 35},
        {IDC_SECURITY_WEBDAV, "WebDAV", 200, 35},
        {IDC_CA_FILE, "", 70, 52},
        {IDC_CA_FILE_BROWSE, "...", 230, 52},
        {IDC_KEY_FILE, "", 70, 74},
        {IDC_KEY_FILE_BROWSE, "...", 230, 74},
        {IDC_ARCHIVE_DAYS, "", 70, 116},
        {IDC_ARCHIVE_MAX_MB, "", 70, 134},
        {IDOK, "OK", 152, 159},
        {IDCANCEL, "Cancel", 205, 159},
    };
    for (const Row& r : rows) {
        QWidget* w = adv.GetDlgItem(r.id);
        // An assertion rather than an expectation: the next lines dereference w, so a missing
        // control has to end the test.
        ASSERT_NE(w, nullptr) << r.id;
        EXPECT_EQ(w->pos(), QPoint(DluToPxX(r.x), DluToPxY(r.y))) << r.id;
        // Only buttons, check boxes and radio buttons have their text compared. Line edits fail
        // this cast, so the text column of their rows is not used.
        if (auto* b = qobject_cast<QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), r.text) << r.id;
        }
    }
    QStringList groups;
    for (auto* g : adv.findChildren<QGroupBox*>())
        groups << g->title();
    // Sorting makes the comparison independent of the order in which the group boxes were created.
    groups.sort();
    EXPECT_EQ(groups, QStringList({"Archive retention", "Connection"}));
    // Defaults: active plain FTP, every archive copy kept.
    EXPECT_FALSE(qobject_cast<QCheckBox*>(adv.GetDlgItem(IDC_FTP_PASSIVE))->isChecked());
    EXPECT_TRUE(qobject_cast<QRadioButton*>(adv.GetDlgItem(IDC_SECURITY_NONE))->isChecked());
    EXPECT_EQ(qobject_cast<QLineEdit*>(adv.GetDlgItem(IDC_ARCHIVE_DAYS))->text(), "0");
    EXPECT_EQ(qobject_cast<QLineEdit*>(adv.GetDlgItem(IDC_ARCHIVE_MAX_MB))->text(), "0");
    // The button in Setup's upload group leaves every other control in place.
    EXPECT_EQ(Item(IDC_ADVANCED)->pos(), QPoint(DluToPxX(203), DluToPxY(189)));
    EXPECT_EQ(qobject_cast<QPushButton*>(Item(IDC_ADVANCED))->text(), "Advanced...");
}

TEST_F(AdvancedUploadTest, ButtonFollowsTheUploadCheckBox)
{
    // Stored before Open() so that the upload box starts unticked; the single click below then
    // ticks it.
    StoreInt("Upload", "FTPUpload", 0);
    Open();
    EXPECT_FALSE(Item(IDC_ADVANCED)->isEnabled());
    Click(IDC_FTP_UPLOAD);
    EXPECT_TRUE(Item(IDC_ADVANCED)->isEnabled());
}

TEST_F(AdvancedUploadTest, OkKeepsWorkingValuesThatSetupsOkSavesAndApplies)
{
    Open();
    const std::string before = IniText();
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        // Passive is ticked before TLS is chosen, because choosing TLS disables the box. The 1
        // expected in m_values is therefore the user's own tick, not the one TLS displays.
        ClickIn(adv, IDC_FTP_PASSIVE);
        ClickIn(adv, IDC_SECURITY_TLS);
        TypeInto(adv, IDC_CA_FILE, "/etc/cam/ca.pem");
        TypeInto(adv, IDC_ARCHIVE_DAYS, "30");
        TypeInto(adv, IDC_ARCHIVE_MAX_MB, "500");
        ClickIn(adv, IDOK);
    }));
    EXPECT_EQ(dlg->m_values.upload.passive, 1);
    EXPECT_EQ(dlg->m_values.upload.TransportWord(), "tls");
    EXPECT_EQ(dlg->m_values.upload.caFile, "/etc/cam/ca.pem");
    EXPECT_EQ(dlg->m_values.archiveDays, 30u);
    EXPECT_EQ(dlg->m_values.archiveMaxMB, 500u);
    // The first stage must stop at m_values: the whole ini text is compared, so a stray write to
    // any key would show up.
    EXPECT_EQ(IniText(), before) << "nothing saved before Setup's OK";
    EXPECT_EQ(settings->applied.upload.TransportWord(), "none") << "nothing applied before Setup's OK";

    Click(IDOK);
    EXPECT_EQ(Stored("FTP", "Passive"), "1");
    EXPECT_EQ(Stored("FTP", "Security"), "tls");
    EXPECT_EQ(Stored("FTP", "CAFile"), "/etc/cam/ca.pem");
    EXPECT_EQ(Stored("FTP", "KeyFile"), "");
    EXPECT_EQ(Stored("Upload", "ArchiveDays"), "30");
    EXPECT_EQ(Stored("Upload", "ArchiveMaxMB"), "500");
    EXPECT_EQ(settings->applied.upload.TransportWord(), "tls");
    EXPECT_EQ(settings->applied.archiveMaxMB, 500u);

    // A new settings object reads them back; the next opening shows them.
    Make();
    Open();
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        EXPECT_TRUE(qobject_cast<QCheckBox*>(adv.GetDlgItem(IDC_FTP_PASSIVE))->isChecked());
        EXPECT_TRUE(qobject_cast<QRadioButton*>(adv.GetDlgItem(IDC_SECURITY_TLS))->isChecked());
        EXPECT_EQ(qobject_cast<QLineEdit*>(adv.GetDlgItem(IDC_ARCHIVE_DAYS))->text(), "30");
        ClickIn(adv, IDCANCEL);
    }));
}

TEST_F(AdvancedUploadTest, CancelAndABadNumberChangeNothing)
{
    // Mixed case on purpose: "SFTP" in the store has to come back from TransportWord() as "sftp".
    StoreString("FTP", "Security", "SFTP");
    StoreString("FTP", "KeyFile", "/home/cam/.ssh/id_ed25519");
    Open();
    EXPECT_EQ(dlg->m_values.upload.TransportWord(), "sftp") << "a known word in any case";
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        // Both edits differ from the stored values, so the checks after Cancel would catch either
        // one leaking into m_values.
        ClickIn(adv, IDC_SECURITY_NONE);
        TypeInto(adv, IDC_KEY_FILE, "");
        ClickIn(adv, IDCANCEL);
    }));
    EXPECT_EQ(dlg->m_values.upload.TransportWord(), "sftp");
    EXPECT_EQ(dlg->m_values.upload.keyFile, "/home/cam/.ssh/id_ed25519");

    // Captures this to reach the fixture's messages. The refused OK adds one message and leaves
    // the dialog open, so the callback still has to click Cancel to close it; archiveDays then
    // stays at 0, not 99999.
    ASSERT_TRUE(RunAdvanced([this](CAdvancedUploadDlg& adv) {
        TypeInto(adv, IDC_ARCHIVE_DAYS, "99999");
        ClickIn(adv, IDOK);
        EXPECT_TRUE(adv.isVisible()) << "a bad number keeps the dialog open";
        EXPECT_EQ(messages.size(), 1);
        ClickIn(adv, IDCANCEL);
    }));
    EXPECT_EQ(dlg->m_values.archiveDays, 0u);
}

// FTP over TLS runs in passive mode only: the box shows it and cannot be
// changed while TLS is chosen; the user's own choice is what is kept.
TEST_F(AdvancedUploadTest, TlsShowsPassiveTickedAndDisabled)
{
    Open();
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        auto* passive = qobject_cast<QCheckBox*>(adv.GetDlgItem(IDC_FTP_PASSIVE));
        EXPECT_FALSE(passive->isChecked());
        EXPECT_TRUE(passive->isEnabled());
        ClickIn(adv, IDC_SECURITY_TLS);
        EXPECT_TRUE(passive->isChecked());
        EXPECT_FALSE(passive->isEnabled());
        // Leaving TLS brings back the unticked state from before, which shows that the forced tick
        // did not overwrite the user's choice.
        ClickIn(adv, IDC_SECURITY_SFTP);
        EXPECT_FALSE(passive->isChecked());
        EXPECT_TRUE(passive->isEnabled());
        // Ends on TLS so that OK is clicked while the box shows a tick; passive must still come
        // out as 0.
        ClickIn(adv, IDC_SECURITY_TLS);
        ClickIn(adv, IDOK);
    }));
    EXPECT_EQ(dlg->m_values.upload.TransportWord(), "tls");
    EXPECT_EQ(dlg->m_values.upload.passive, 0);
    // Reopening starts from passive 0 with "tls" already set, so the forced tick must also appear
    // on opening, not just on a click.
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        auto* passive = qobject_cast<QCheckBox*>(adv.GetDlgItem(IDC_FTP_PASSIVE));
        EXPECT_TRUE(passive->isChecked());
        EXPECT_FALSE(passive->isEnabled());
        ClickIn(adv, IDCANCEL);
    }));
}

// A URL typed as the server would fail at every upload: Setup's OK refuses
// it and says what form is expected.
TEST_F(AdvancedUploadTest, UrlAsServerIsRefusedAtOkWithTheExpectedForm)
{
    Open();
    // Three shapes to refuse: scheme with port and trailing slash, scheme with a bare host, and a
    // path without a scheme.
    for (const char* url : {"ftp://127.0.0.1:2321/", "sftp://camera.example", "ftp.example.com/cams"}) {
        // Emptied on each pass so that the count of one belongs to this URL alone.
        messages.clear();
        Type(IDC_FTP_HOSTNAME, url);
        Click(IDOK);
        ASSERT_EQ(messages.size(), 1) << url;
        EXPECT_TRUE(messages[0].contains(QString("\"") + url + "\"")) << messages[0].toStdString();
        EXPECT_TRUE(messages[0].contains("without ftp:// or a path")) << messages[0].toStdString();
        EXPECT_NE(Stored("FTP", "Hostname"), url);
    }
    messages.clear();
    // Host and port without scheme or path is accepted, so the colon by itself is no reason to
    // refuse.
    Type(IDC_FTP_HOSTNAME, "127.0.0.1:2321");
    Click(IDOK);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Stored("FTP", "Hostname"), "127.0.0.1:2321");
}

TEST_F(AdvancedUploadTest, WebDavIsOneMoreSecurityChoice)
{
    StoreString("FTP", "Security", "WebDAV");
    Open();
    EXPECT_EQ(dlg->m_values.upload.TransportWord(), "webdav") << "a known word in any case";
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        EXPECT_TRUE(qobject_cast<QRadioButton*>(adv.GetDlgItem(IDC_SECURITY_WEBDAV))->isChecked());
        // Goes away to TLS and back, to show that WebDAV excludes the other radio buttons in both
        // directions.
        ClickIn(adv, IDC_SECURITY_TLS);
        ClickIn(adv, IDC_SECURITY_WEBDAV);
        EXPECT_FALSE(qobject_cast<QRadioButton*>(adv.GetDlgItem(IDC_SECURITY_TLS))->isChecked());
        ClickIn(adv, IDOK);
    }));
    Click(IDOK);
    // The word is saved in its lower-case form: "WebDAV" was read, "webdav" is written.
    EXPECT_EQ(Stored("FTP", "Security"), "webdav");
    EXPECT_EQ(settings->applied.upload.TransportWord(), "webdav");
}

// WebDAV's server is a base URL: Setup's OK takes one and refuses what the
// WebDAV upload could not use.
TEST_F(AdvancedUploadTest, WebDavServerIsCheckedAsAnAddress)
{
    StoreString("FTP", "Security", "webdav");
    Open();
    messages.clear();
    Type(IDC_FTP_HOSTNAME, "ftp://cloud.example.org/");
    Click(IDOK);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("The WebDAV server")) << messages[0].toStdString();
    messages.clear();
    Type(IDC_FTP_HOSTNAME, "https://cloud.example.org/remote.php/dav/files/anna/");
    Click(IDOK);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Stored("FTP", "Hostname"), "https://cloud.example.org/remote.php/dav/files/anna/");
}

} // namespace
