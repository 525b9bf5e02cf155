#pragma once

#include "platform/ui/CDialogBase.h"
#include "settings/Settings.h"

// "Advanced upload settings" (template IDD_ADVANCED_UPLOAD), opened from Setup's upload
// group: transfer mode, security, the files it needs, and how long archive
// copies are kept. It edits a copy of Setup's values and hands it back only
// on OK; saving and applying stay with Setup's own OK.
class CAdvancedUploadDlg : public platform::CDialogBase {
    Q_OBJECT
public:
    CAdvancedUploadDlg(SettingsValues& setupValues, QWidget* parent = nullptr);

    // The dialog's values while it runs.
    SettingsValues m_values;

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

    SettingsValues& m_setupValues;
};
