/*
 * Edits a working copy of Setup's values and writes it back only when OK gets through the data
 * exchange. DoDataExchange moves the plain fields between widgets and m_values; the security
 * buttons go through kSecurityButtons instead, shown in OnInitDialog and read in ReadSecurity.
 * While TLS forces the Passive tick, m_passiveChoice carries the user's own choice until OnOK puts
 * it back over what the exchange read.
 */
#include "app/CAdvancedUploadDlg.h"

#include "platform/ui/DataExchange.h"
#include "res/ResourceIds.h"
#include "app/CKSFileDialog.h"

#include <QAbstractButton>

using namespace res;

// Description and pattern fields alternate, and the empty field from the closing bars ends the
// list in CKSFileDialog::NameFilters. The first pair becomes "Certificates (*.pem *.crt *.cer)".
// The description without its parenthesis is the translation key, so a change here needs the same
// one in kFilterNames.
const char* const CAdvancedUploadDlg::kCertificateFilter =
    "Certificates (*.pem;*.crt;*.cer)|*.pem; *.crt; *.cer|All files (*)|*||";
const char* const CAdvancedUploadDlg::kKeyFilter = "All files (*)|*||";

namespace {

// The filters' descriptions, for lupdate: the file dialog translates them.
[[maybe_unused]] const char* const kFilterNames[] = {QT_TRANSLATE_NOOP("CKSFileDialog", "Certificates"),
                                                     QT_TRANSLATE_NOOP("CKSFileDialog", "All files")};

struct SecurityButton {
    int id;
    Transport value;
};
constexpr SecurityButton kSecurityButtons[] = {{IDC_SECURITY_NONE, Transport::Ftp},
                                               {IDC_SECURITY_TLS, Transport::FtpTls},
                                               {IDC_SECURITY_SFTP, Transport::Sftp},
                                               {IDC_SECURITY_WEBDAV, Transport::WebDav}};

} // namespace

CAdvancedUploadDlg::CAdvancedUploadDlg(SettingsValues& setupValues, QWidget* parent)
    : platform::CDialogBase(IDD_ADVANCED_UPLOAD, parent), m_values(setupValues), m_setupValues(setupValues)
{
}

void CAdvancedUploadDlg::DoDataExchange(platform::CDataExchange* pDX)
{
    using namespace platform;
    DDX_Check(pDX, GetDlgItem(IDC_FTP_PASSIVE), m_values.upload.passive);
    DDX_Text(pDX, GetDlgItem(IDC_CA_FILE), m_values.upload.caFile);
    DDX_Text(pDX, GetDlgItem(IDC_KEY_FILE), m_values.upload.keyFile);
    DDX_Text(pDX, GetDlgItem(IDC_ARCHIVE_DAYS), m_values.archiveDays);
    DDV_MinMaxUInt(pDX, GetDlgItem(IDC_ARCHIVE_DAYS), m_values.archiveDays, 0, 36500);
    DDX_Text(pDX, GetDlgItem(IDC_ARCHIVE_MAX_MB), m_values.archiveMaxMB);
    DDV_MinMaxUInt(pDX, GetDlgItem(IDC_ARCHIVE_MAX_MB), m_values.archiveMaxMB, 0, 1000000);
}

bool CAdvancedUploadDlg::OnInitDialog()
{
    // An unknown word from a hand-written file checks no button and stays
    // as it is unless the user picks one.
    for (const auto& b : kSecurityButtons)
        SetChecked(b.id, m_values.upload.transport == b.value);
    const bool result = platform::CDialogBase::OnInitDialog();
    m_passiveChoice = m_values.upload.passive;
    if (auto* tls = Item<QAbstractButton>(IDC_SECURITY_TLS))
        connect(tls, &QAbstractButton::toggled, this, [this] { ShowPassiveForSecurity(); });
    // The buttons were checked before the connection existed, so the starting state has to be
    // applied by hand.
    ShowPassiveForSecurity();
    return result;
}

void CAdvancedUploadDlg::ShowPassiveForSecurity()
{
    auto* passive = Item<QAbstractButton>(IDC_FTP_PASSIVE);
    auto* tls = Item<QAbstractButton>(IDC_SECURITY_TLS);
    if (!passive || !tls)
        return;
    const bool isTls = tls->isChecked();
    // The box's enabled state tells whether the user's choice is already set aside, so a repeated
    // call cannot save the forced tick over it. With Passive unticked, choosing TLS stores false,
    // then ticks and disables the box; choosing SFTP unticks and enables it again.
    if (isTls && passive->isEnabled()) {
        m_passiveChoice = passive->isChecked();
        passive->setChecked(true);
    } else if (!isTls && !passive->isEnabled()) {
        passive->setChecked(m_passiveChoice);
    }
    passive->setEnabled(!isTls);
    passive->setToolTip(isTls ? tr("FTP over TLS always uses passive mode: libcurl cannot protect the data "
                                   "connection in active mode")
                              : QString());
}

bool CAdvancedUploadDlg::OnCommand(int id)
{
    switch (id) {
    case IDC_CA_FILE_BROWSE: Browse(IDC_CA_FILE, kCertificateFilter); return true;
    case IDC_KEY_FILE_BROWSE: Browse(IDC_KEY_FILE, kKeyFilter); return true;
    default: return platform::CDialogBase::OnCommand(id);
    }
}

void CAdvancedUploadDlg::Browse(int editId, const char* filter)
{
    // Takes in what has been typed first, or the UpdateData(false) below would replace edits in
    // the other fields with older values.
    if (!UpdateData(true))
        return;
    std::string& value = editId == IDC_CA_FILE ? m_values.upload.caFile : m_values.upload.keyFile;
    CKSFileDialog dlg(true, QString(), QString::fromStdString(value), CKSFileDialog::OFN_FILEMUSTEXIST,
                      QString::fromUtf8(filter));
    dlg.SetParentWnd(this);
    if (dlg.DoModal() != CKSFileDialog::IDOK)
        return;
    value = dlg.GetPathName().toStdString();
    UpdateData(false);
}

// With no button checked, transport and transportWord both stay as loaded, which lets an unknown
// word survive OK.
void CAdvancedUploadDlg::ReadSecurity()
{
    for (const auto& b : kSecurityButtons)
        if (auto* button = Item<QAbstractButton>(b.id); button && button->isChecked()) {
            m_values.upload.transport = b.value;
            m_values.upload.transportWord.clear();
        }
}

void CAdvancedUploadDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    ReadSecurity();
    // The box shows passive mode while TLS is chosen; the user's own choice
    // is what is kept.
    if (auto* passive = Item<QAbstractButton>(IDC_FTP_PASSIVE); passive && !passive->isEnabled())
        m_values.upload.passive = m_passiveChoice;
    // Comes last, so an exchange that fails above leaves Setup's values untouched and the dialog
    // open.
    m_setupValues = m_values;
    EndDialog(QDialog::Accepted);
}
