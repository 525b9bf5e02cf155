#pragma once

#include <QDialog>
#include <QStringList>
#include <cstdint>
#include <string>
#include <vector>

// The settings record and (later) the Setup dialog that edits it. One object
// lives for the whole run; the main window reaches it through m_pSetup.
//
// Every setting has a working value (bound to the dialog's controls); 14 of
// them also have an applied value, copied by ApplySettings. Other parts read
// the applied value where one exists, else the working value.
class CSetupDlg : public QDialog {
    Q_OBJECT
public:
    explicit CSetupDlg(QWidget* parent = nullptr);
    ~CSetupDlg() override;

    void LoadSettings();
    void ApplySettings();
    // Writes all 21 working values in the fixed order, then applies them.
    void SaveSettings();

    // Runs the dialog modally; QDialog::Accepted or QDialog::Rejected.
    virtual int DoModal();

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
    int32_t m_bFtpUpload = 1;                 // Upload/FTPUpload
    std::string m_strLocalFilename;           // Upload/LocalFilename
    int32_t m_bFileArchive = 0;               // Upload/FileArchive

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
        int32_t bMakeTrans = 0;
        int32_t bFileArchive = 0;
    } m_applied;

    // Filled by device discovery and the graph build; offered by the dialog.
    std::vector<std::string> m_deviceList;
    std::vector<std::string> m_sizeList;

    // Echo of the JPEG quality shown beside the slider.
    int32_t m_nQualityEcho = 40;

    // The default FTP/Password: the placeholder anonymous logins use.
    static const char* const kDefaultPassword;
    // The default Upload/LocalFilename: grab.jpg in the home folder.
    static std::string DefaultLocalFilename();
};
