/*
 * Edits a working copy of the setup dialog's transfer security and archive limits. The constructor
 * copies the values in, DoDataExchange ties them to the controls, and OnOK copies them back once
 * the controls have been read successfully, so leaving the dialog any other way changes nothing in
 * the setup dialog. The security choice stays outside DoDataExchange: OnInitDialog checks the
 * matching button and ReadSecurity reads it back.
 */
#include "settings/CAdvancedUploadDlg.h"

#include "platform/ui/DataExchange.h"
#include "settings/CKSFileDialog.h"
#include "settings/CSetupDlg.h"

#include <QAbstractButton>

const char* const CAdvancedUploadDlg::kCertificateFilter =
    "Certificates (*.pem;*.crt;*.cer)|*.pem; *.crt; *.cer|All files (*)|*||";
const char* const CAdvancedUploadDlg::kKeyFilter = "All files (*)|*||";

namespace {

struct SecurityButton {
    int id;
    const char* value;
};
constexpr SecurityButton kSecurityButtons[] = {{1102, "none"}, {1103, "tls"}, {1104, "sftp"}};

} // namespace

// The setup dialog is held by reference for OnOK to write to, so it must outlive this one.
CAdvancedUploadDlg::CAdvancedUploadDlg(CSetupDlg& setup, QWidget* parent)
    : platform::CDialogBase(131, parent), m_setup(setup)
{
    m_bPassive = setup.m_bFtpPassive;
    m_strSecurity = setup.m_strFtpSecurity;
    m_strCAFile = setup.m_strFtpCAFile;
    m_strKeyFile = setup.m_strFtpKeyFile;
    m_nArchiveDays = setup.m_nArchiveDays;
    m_nArchiveMaxMB = setup.m_nArchiveMaxMB;
}

void CAdvancedUploadDlg::DoDataExchange(platform::CDataExchange* pDX)
{
    using namespace platform;
    DDX_Check(pDX, GetDlgItem(1101), m_bPassive);
    DDX_Text(pDX, GetDlgItem(1105), m_strCAFile);
    DDX_Text(pDX, GetDlgItem(1107), m_strKeyFile);
    DDX_Text(pDX, GetDlgItem(1109), m_nArchiveDays);
    // The range check follows the transfer of the same control, because it tests the value that
    // transfer has just read.
    DDV_MinMaxUInt(pDX, GetDlgItem(1109), m_nArchiveDays, 0, 36500);
    DDX_Text(pDX, GetDlgItem(1110), m_nArchiveMaxMB);
    DDV_MinMaxUInt(pDX, GetDlgItem(1110), m_nArchiveMaxMB, 0, 1000000);
}

bool CAdvancedUploadDlg::OnInitDialog()
{
    // An unknown word from a hand-written file checks no button and stays
    // as it is unless the user picks one.
    for (const auto& b : kSecurityButtons)
        SetChecked(b.id, m_strSecurity == b.value);
    return platform::CDialogBase::OnInitDialog();
}

bool CAdvancedUploadDlg::OnCommand(int id)
{
    switch (id) {
    case 1106: Browse(1105, kCertificateFilter); return true;
    case 1108: Browse(1107, kKeyFilter); return true;
    default: return platform::CDialogBase::OnCommand(id);
    }
}

void CAdvancedUploadDlg::Browse(int editId, const char* filter)
{
    // Takes in what the user has typed so far; the UpdateData(false) at the end refills the
    // controls from the members and would otherwise undo those edits.
    if (!UpdateData(true))
        return;
    // Any id but 1105 selects the key file, so a third Browse button needs its own case here.
    std::string& value = editId == 1105 ? m_strCAFile : m_strKeyFile;
    CKSFileDialog dlg(true, QString(), QString::fromStdString(value), CKSFileDialog::OFN_FILEMUSTEXIST,
                      QString::fromUtf8(filter));
    dlg.SetParentWnd(this);
    if (dlg.DoModal() != CKSFileDialog::IDOK)
        return;
    value = dlg.GetPathName().toStdString();
    UpdateData(false);
}

// With no button checked, m_strSecurity keeps the word it had.
void CAdvancedUploadDlg::ReadSecurity()
{
    for (const auto& b : kSecurityButtons)
        if (auto* button = Item<QAbstractButton>(b.id); button && button->isChecked())
            m_strSecurity = b.value;
}

void CAdvancedUploadDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    // Runs after UpdateData has succeeded, so a rejected number leaves both the members of the
    // setup dialog and the security word untouched.
    ReadSecurity();
    m_setup.m_bFtpPassive = m_bPassive;
    m_setup.m_strFtpSecurity = m_strSecurity;
    m_setup.m_strFtpCAFile = m_strCAFile;
    m_setup.m_strFtpKeyFile = m_strKeyFile;
    m_setup.m_nArchiveDays = m_nArchiveDays;
    m_setup.m_nArchiveMaxMB = m_nArchiveMaxMB;
    EndDialog(QDialog::Accepted);
}
