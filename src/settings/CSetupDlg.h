#pragma once

#include "platform/ui/CDialogBase.h"

#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDibImage;
class QComboBox;
class QPainter;

// The settings record and the Setup dialog (template IDD_SETUP) that edits it. One
// object lives for the whole run; the main window reaches it through m_pSetup
// and runs the dialog with DoModal. The record works without the dialog ever
// being shown: construction loads the settings.
//
// Every setting has a working value (bound to the dialog's controls); 14 of
// them also have an applied value, copied by ApplySettings. Other parts read
// the applied value where one exists, else the working value.
class CSetupDlg : public platform::CDialogBase {
    Q_OBJECT
public:
    explicit CSetupDlg(QWidget* parent = nullptr);
    ~CSetupDlg() override;

    void LoadSettings();
    void ApplySettings();
    // Writes every working value in the fixed order, then applies them.
    void SaveSettings();

    // Runs the dialog modally; QDialog::Accepted (IDOK) or Rejected. A
    // cancelled run (Esc, the close box) puts every working value back as it
    // was when the dialog opened: edits the handlers had read, and those
    // confirmed in the Advanced dialog, are dropped with it.
    int DoModal();
    // The start of each run without the modal loop: builds the controls the
    // first time, fills them from the working values, initialises the dialog
    // and remembers the working values for a cancel. Tests call it and show()
    // the dialog to drive it.
    void OpenDialog();

    // The logo preview area: the hidden frame IDC_LOGO_PREVIEW's rectangle in the
    // dialog's coordinates; where the preview image is drawn within it.
    QRect PreviewArea() const;
    QRect PreviewImageRect() const;

    // ---- working values, in load order ----
    std::string m_strLogoFilename;            // Logo/Filename
    int32_t m_nLogoLocation = 1;              // Logo/Location: bit 0 right, bit 1 bottom
    int32_t m_bMakeTrans = 0;                 // Logo/MakeTrans
    int32_t m_nCaptionLocation = 0;           // Caption/Location: 0 bottom, else top
    int32_t m_bAddDate = 0;                   // Caption/AddDate
    std::string m_strCaptionText;             // Caption/Text
    std::string m_strFtpDirectory;            // FTP/Directory
    std::string m_strFtpUsername;             // FTP/Username
    std::string m_strFtpPassword;             // FTP/Password (plain in memory only)
    std::string m_strFtpHostname;             // FTP/Hostname
    std::string m_strFtpFilename;             // FTP/Filename
    uint32_t m_nUploadInterval = 60;          // FTP/UploadInterval
    int32_t m_nJpegQuality = 40;              // Grabber/JPEG Quality
    std::string m_strSize;                    // Grabber/Size
    std::string m_strDevice;                  // Grabber/Device
    int32_t m_bAutoBrite = 0;                 // Grabber/AutoBrite
    int32_t m_bSaveFile = 0;                  // Upload/SaveFile
    int32_t m_bWorkaroundPause = 0;           // Grabber/WorkaroundPause
    std::string m_strDeviceId;                // Grabber/DeviceId: the chosen camera's stable id
    int32_t m_nSettleMs = 1000;               // Grabber/SettleMs: frames skipped after a camera starts
    int32_t m_bFtpUpload = 1;                 // Upload/FTPUpload
    std::string m_strLocalFilename;           // Upload/LocalFilename
    int32_t m_bFileArchive = 0;               // Upload/FileArchive
    // Advanced upload settings (their own dialog, reached from the upload group).
    int32_t m_bFtpPassive = 0;                // FTP/Passive
    std::string m_strFtpSecurity = "none";    // FTP/Security: none, tls, sftp or webdav
    std::string m_strFtpCAFile;               // FTP/CAFile: certificate(s) trusted for tls
    std::string m_strFtpKeyFile;              // FTP/KeyFile: private key for sftp
    uint32_t m_nArchiveDays = 0;              // Upload/ArchiveDays: 0 keeps every archive copy
    uint32_t m_nArchiveMaxMB = 0;             // Upload/ArchiveMaxMB: 0 sets no cap

    // The stored FTP/Password when it is in the protected form but cannot be
    // decrypted here (key file lost, settings copied from another account);
    // empty when the password is available. While set, the password box
    // starts empty and no login is attempted; a save keeps this value
    // unchanged until a new password has been typed.
    std::string m_strLostFtpPassword;

    // ---- applied values (copies made by ApplySettings) ----
    struct Applied {
        std::string strLogoFilename;
        std::string strCaptionText;
        std::string strFtpDirectory;
        std::string strFtpUsername;
        std::string strFtpPassword;
        std::string strFtpHostname;
        std::string strFtpFilename;
        uint32_t nUploadInterval = 60;
        int32_t nJpegQuality = 40;
        int32_t bAddDate = 0;
        int32_t bAutoBrite = 0;
        int32_t bWorkaroundPause = 0;
        int32_t nSettleMs = 1000;
        int32_t bMakeTrans = 0;
        int32_t bFileArchive = 0;
        int32_t bFtpPassive = 0;
        std::string strFtpSecurity = "none";
        std::string strFtpCAFile;
        std::string strFtpKeyFile;
        uint32_t nArchiveDays = 0;
        uint32_t nArchiveMaxMB = 0;
        bool bFtpPasswordLost = false; // the stored password cannot be decrypted
    } m_applied;

    // Filled by device discovery and the graph build; offered by the dialog.
    std::vector<std::string> m_deviceList;
    std::vector<std::string> m_sizeList;

    // Echo of the JPEG quality shown beside the slider.
    int32_t m_nQualityEcho = 40;

    // ---- dialog state ----
    QComboBox* m_cbSize = nullptr;    // IDC_SIZE
    QComboBox* m_cbDevice = nullptr;  // IDC_DEVICE
    // The logo preview and the transparent index it had when it was loaded.
    std::unique_ptr<CDibImage> m_pPreview;
    int m_nPreviewTransIndex = -1;

    // The default FTP/Password: the placeholder anonymous logins use.
    static const char* const kDefaultPassword;
    // FTP/Security as read from a file: a known word in lower case, anything
    // else unchanged.
    static std::string NormalisedSecurity(const std::string& text);
    // The default Upload/LocalFilename: grab.jpg in the home folder.
    static std::string DefaultLocalFilename();
    // FTP/Hostname in the form uploads take: a host name or address with an
    // optional port, no URL.
    static bool ValidFtpHost(const std::string& hostname);

    // The logo file filter of the "..." button.
    static const char* const kLogoFilter;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(platform::CDataExchange* pDX) override;
    bool OnCommand(int id) override;
    void OnOK() override;
    void OnCancel() override;

    void OnSaveFile();     // IDC_SAVE_FILE
    void OnFtpUpload();    // IDC_FTP_UPLOAD
    void OnBrowse();       // IDC_LOGO_BROWSE "..."
    void OnLogoCorner();   // the four IDC_LOGO_ corner buttons
    void OnMakeTrans();    // IDC_MAKE_TRANS
    void OnAdvanced();     // IDC_ADVANCED "Advanced..."
    // Every user move of the slider: keeps the echo IDC_QUALITY_ECHO in step.
    void OnQualitySlider();

private:
    class PreviewPane;
    // Draws the preview area (dialog coordinates) and repaints it.
    void PaintPreview(QPainter& dc) const;
    void InvalidatePreview();

    bool IsChecked(int id) const;
    // Takes Logo/Location from the corner radio buttons.
    void ReadLogoCorner();
    void FillCombo(QComboBox* combo, const std::vector<std::string>& list, const std::string& selected);

    // Every working value, in one tuple of references.
    auto WorkingValues();
    // Puts back the working values remembered when the dialog opened.
    std::function<void()> m_restoreWorkingValues;

    bool m_bInSliderHandler = false;
    PreviewPane* m_pPreviewPane = nullptr;
};
