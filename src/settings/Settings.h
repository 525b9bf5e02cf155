#pragma once

#include "platform/secret/SecretString.h"

#include <cstdint>
#include <string>
#include <vector>

// The settings record of one settings set. One object lives for the whole
// run; construction loads the settings. The still camera reads it; the Setup
// dialog edits it.
//
// Every setting has a working value (the one Setup edits); 14 of them also
// have an applied value, copied by ApplySettings. Other parts read the
// applied value where one exists, else the working value.
class Settings {
public:
    // Whether the upload password may live in the desktop's keyring. The
    // window keeps it there when a keyring is usable; the service only
    // reads it from there, once at start, when the settings say it is
    // there, and then keeps an encrypted copy in the file for the starts to
    // come, which may find no keyring. Set before the first Settings; it
    // also forgets that a fall-back to the file was already said.
    enum class KeyringUse { None, Window, Service };
    static void UseKeyring(KeyringUse use);

    Settings();
    virtual ~Settings();

    void LoadSettings();
    void ApplySettings();
    // Writes every working value in the fixed order, then applies them.
    void SaveSettings();

    // ---- working values, in load order ----
    std::string m_strLogoFilename;            // Logo/Filename
    int32_t m_nLogoLocation = 1;              // Logo/Location: bit 0 right, bit 1 bottom
    int32_t m_bMakeTrans = 0;                 // Logo/MakeTrans
    int32_t m_nCaptionLocation = 0;           // Caption/Location: 0 bottom, else top
    int32_t m_bAddDate = 0;                   // Caption/AddDate
    std::string m_strCaptionText;             // Caption/Text
    std::string m_strFtpDirectory;            // FTP/Directory
    std::string m_strFtpUsername;             // FTP/Username
    platform::SecretString m_strFtpPassword;  // FTP/Password (plain in guarded memory only)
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
    // FTP/KeepPasswordFile: the encrypted copy of the password stays in the
    // file even when the keyring holds it, for the service. The service sets
    // it on a settings set it runs on; never written by a save.
    int32_t m_bKeepPasswordFile = 0;

    // The stored FTP/Password when it is in the protected form but cannot be
    // decrypted here (key file lost, settings copied from another account),
    // or when it is in a keyring that cannot be read now (locked, absent);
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
        platform::SecretString strFtpPassword;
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

    // The default FTP/Password: the placeholder anonymous logins use.
    static const char* const kDefaultPassword;
    // FTP/Password when the password is in the keyring only.
    static const char* const kPasswordInKeyring;
    // FTP/Security as read from a file: a known word in lower case, anything
    // else unchanged.
    static std::string NormalisedSecurity(const std::string& text);
    // The default Upload/LocalFilename: grab.jpg in the home folder.
    static std::string DefaultLocalFilename();
    // FTP/Hostname in the form uploads take: a host name or address with an
    // optional port, no URL.
    static bool ValidFtpHost(const std::string& hostname);

private:
    // After a load: the window moves a password found in the file into a
    // usable keyring; the service keeps an encrypted copy in the file.
    void MovePassword(const std::string& stored);

};
