#include "SetupFixture.h"

#include "res/ResourceIds.h"
#include "settings/CAdvancedUploadDlg.h"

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

class AdvancedUploadTest : public SetupFixture {};

TEST_F(AdvancedUploadTest, ButtonFollowsTheUploadCheckBox)
{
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
        ClickIn(adv, IDC_FTP_PASSIVE);
        ClickIn(adv, IDC_SECURITY_TLS);
        TypeInto(adv, IDC_CA_FILE, "/etc/cam/ca.pem");
        TypeInto(adv, IDC_ARCHIVE_DAYS, "30");
        TypeInto(adv, IDC_ARCHIVE_MAX_MB, "500");
        ClickIn(adv, IDOK);
    }));
    EXPECT_EQ(dlg->m_bFtpPassive, 1);
    EXPECT_EQ(dlg->m_strFtpSecurity, "tls");
    EXPECT_EQ(dlg->m_strFtpCAFile, "/etc/cam/ca.pem");
    EXPECT_EQ(dlg->m_nArchiveDays, 30u);
    EXPECT_EQ(dlg->m_nArchiveMaxMB, 500u);
    EXPECT_EQ(IniText(), before) << "nothing saved before Setup's OK";
    EXPECT_EQ(dlg->m_applied.strFtpSecurity, "none") << "nothing applied before Setup's OK";

    Click(IDOK);
    EXPECT_EQ(Stored("FTP", "Passive"), "1");
    EXPECT_EQ(Stored("FTP", "Security"), "tls");
    EXPECT_EQ(Stored("FTP", "CAFile"), "/etc/cam/ca.pem");
    EXPECT_EQ(Stored("FTP", "KeyFile"), "");
    EXPECT_EQ(Stored("Upload", "ArchiveDays"), "30");
    EXPECT_EQ(Stored("Upload", "ArchiveMaxMB"), "500");
    EXPECT_EQ(dlg->m_applied.strFtpSecurity, "tls");
    EXPECT_EQ(dlg->m_applied.nArchiveMaxMB, 500u);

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
    StoreString("FTP", "Security", "SFTP");
    StoreString("FTP", "KeyFile", "/home/cam/.ssh/id_ed25519");
    Open();
    EXPECT_EQ(dlg->m_strFtpSecurity, "sftp") << "a known word in any case";
    ASSERT_TRUE(RunAdvanced([](CAdvancedUploadDlg& adv) {
        ClickIn(adv, IDC_SECURITY_NONE);
        TypeInto(adv, IDC_KEY_FILE, "");
        ClickIn(adv, IDCANCEL);
    }));
    EXPECT_EQ(dlg->m_strFtpSecurity, "sftp");
    EXPECT_EQ(dlg->m_strFtpKeyFile, "/home/cam/.ssh/id_ed25519");

    ASSERT_TRUE(RunAdvanced([this](CAdvancedUploadDlg& adv) {
        TypeInto(adv, IDC_ARCHIVE_DAYS, "99999");
        ClickIn(adv, IDOK);
        EXPECT_TRUE(adv.isVisible()) << "a bad number keeps the dialog open";
        EXPECT_EQ(messages.size(), 1);
        ClickIn(adv, IDCANCEL);
    }));
    EXPECT_EQ(dlg->m_nArchiveDays, 0u);
}

} // namespace
