#pragma once

#include "platform/ui/CDialogBase.h"

#include <cstdint>
#include <string>

class CSetupDlg;

// "Advanced upload settings" (template IDD_ADVANCED_UPLOAD), opened from Setup's upload
// group: transfer mode, security, the files it needs, and how long archive
// copies are kept. It edits copies of Setup's working values and hands them
// back only on OK; saving and applying stay with Setup's own OK.
class CAdvancedUploadDlg : public platform::CDialogBase {
    Q_OBJECT
public:
    CAdvancedUploadDlg(CSetupDlg& setup, QWidget* parent = nullptr);

    // The dialog's values while it runs.
    int32_t m_bPassive = 0;
    std::string m_strSecurity;
    std::string m_strCAFile;
    std::string m_strKeyFile;
    uint32_t m_nArchiveDays = 0;
    uint32_t m_nArchiveMaxMB = 0;

    static const char* const kCertificateFilter;
    static const char* const kKeyFilter;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    bool OnCommand(int id) override;
    void OnOK() override;

private:
    void Browse(int editId, const char* filter);
    void ReadSecurity();
    // FTP over TLS runs in passive mode only: while it is chosen, Passive
    // shows ticked and cannot be changed; the user's own choice comes back
    // with another security.
    void ShowPassiveForSecurity();
    bool m_passiveChoice = false;

    CSetupDlg& m_setup;
};
