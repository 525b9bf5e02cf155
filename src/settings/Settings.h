#pragma once

#include "platform/secret/SecretString.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

// How an upload travels: [FTP] Security.
enum class Transport : int32_t {
    Ftp,     // "none": plain FTP
    FtpTls,  // "tls": FTP over TLS
    Sftp,    // "sftp"
    WebDav,  // "webdav"
    S3,      // "s3": S3-compatible object storage
    Unknown, // any other word in the file, kept as written (UploadSettings::transportWord)
};

// [Logo] Location: bit 0 right, bit 1 bottom. Another number written by
// hand is kept as it is: stamping reads its two low bits, Setup checks no
// corner until one is chosen.
enum class LogoCorner : int32_t { TopLeft = 0, TopRight = 1, BottomLeft = 2, BottomRight = 3 };
// [Caption] Location. Another number written by hand is kept as it is:
// stamping puts any non-zero one at the top, Setup checks neither button.
enum class CaptionPlace : int32_t { Bottom = 0, Top = 1 };

// What an upload reads. A snapshot of it travels with each upload; a new one
// is taken whenever any of it changed.
struct UploadSettings {
    Transport transport = Transport::Ftp;
    std::string transportWord;         // the word as the file has it, for Transport::Unknown
    std::string hostname;              // FTP/Hostname
    std::string username;              // FTP/Username
    platform::SecretString password;   // FTP/Password (plain in guarded memory only)
    // The stored FTP/Password when it is in the protected form but cannot be
    // decrypted here (key file lost, settings copied from another account),
    // or when it is in a keyring that cannot be read now (locked, absent);
    // empty when the password is available. While set, the password box
    // starts empty and no login is attempted; a save keeps this value
    // unchanged until a new password has been typed.
    std::string lostPassword;
    std::string directory;             // FTP/Directory
    std::string filename;              // FTP/Filename
    bool passive = false;              // FTP/Passive
    std::string caFile;                // FTP/CAFile: certificate(s) trusted for tls
    std::string keyFile;               // FTP/KeyFile: private key for sftp
    std::string region;                // FTP/Region: object storage region

    bool PasswordLost() const { return !lostPassword.empty(); }
    // FTP/Security as the file says it.
    std::string TransportWord() const;
    // FTP/Security as read from a file: a known word in any case; any other
    // word is Transport::Unknown and kept as written.
    void SetTransport(const std::string& word);
    bool operator==(const UploadSettings&) const = default;
};

// Every setting of a settings set, with its real type. The defaults are the
// declarations' (Settings::Declarations()), not these initialisers.
struct SettingsValues {
    // [Logo]
    std::string logoFilename;
    LogoCorner logoLocation = LogoCorner::TopLeft;
    bool makeTrans = false;
    // [Caption]
    CaptionPlace captionLocation = CaptionPlace::Bottom;
    bool addDate = false;
    std::string captionText;
    // [FTP]
    UploadSettings upload;
    uint32_t uploadInterval = 0;       // seconds between grabs
    // The encrypted copy of the password stays in the file even when the
    // keyring holds it, for the service. The service sets it on a settings
    // set it runs on; never written by a save.
    bool keepPasswordFile = false;
    // [Grabber]
    int32_t jpegQuality = 0;
    std::string size;
    std::string device;
    std::string deviceId;              // the chosen camera's stable id (written by device discovery)
    bool autoBrite = false;
    bool workaroundPause = false;
    int32_t settleMs = 0;              // frames skipped after a camera starts
    std::string cameraUsername;        // a network camera's login
    platform::SecretString cameraPassword;
    std::string lostCameraPassword;    // as UploadSettings::lostPassword, for the camera's
    // [Upload]
    bool saveFile = false;
    bool ftpUpload = false;
    std::string localFilename;
    bool fileArchive = false;
    uint32_t archiveDays = 0;          // 0 keeps every archive copy
    uint32_t archiveMaxMB = 0;         // 0 sets no cap

    bool operator==(const SettingsValues&) const = default;
};

// One setting: where it lives in the INI file, its type, its default, its
// bounds, and which dialog edits it. Loading, saving, clamping and the
// warnings all follow these; Settings::Declarations() lists them in the
// order a save writes them.
struct SettingDeclaration {
    // The dialog that edits it; None: only the file (or the program itself).
    enum class Face { Setup, AdvancedUpload, None };
    // When a save writes it.
    enum class Write {
        Always,
        // Not empty, or already in the file: files that never used it stay as they were.
        WhenSet,
        // Never by a save: written by hand or by the program where it learns it.
        Never,
    };

    struct Text {
        std::string& (*field)(SettingsValues&);
        const char* def;
        const char* firstRunDef = nullptr; // the default while there is no file yet; nullptr: `def`
        std::string (*computedDef)() = nullptr; // replaces `def` when set
    };
    // A password: encrypted in the file, or in the keyring when the window
    // has a usable one; a clear value typed into the file is read as it is.
    struct Secret {
        platform::SecretString& (*field)(SettingsValues&);
        std::string& (*lost)(SettingsValues&);
        const char* def;
        const char* keyringName; // the keyring item's "secret" attribute
        const char* what;        // for the warnings: "FTP password"
    };
    // A decimal number. Out of [low, high] (or past 32 bits) with a WARNING:
    // above it `high`, 0 `low`, a negative one `negativeUsed`, past 32 bits `def`.
    struct Number {
        int64_t (*get)(const SettingsValues&);
        void (*set)(SettingsValues&, int64_t);
        int32_t def, low, high, negativeUsed;
    };
    // 0 is off, any other number on.
    struct Flag {
        bool& (*field)(SettingsValues&);
        bool def;
        bool firstRunDef;
    };
    // An enumeration stored as its number.
    struct Choice {
        int32_t (*get)(const SettingsValues&);
        void (*set)(SettingsValues&, int32_t);
        int32_t def;
    };
    // The transport, stored as its word.
    struct TransportWord {};

    const char* section;
    const char* key;
    Face face;
    Write write;
    std::variant<Text, Secret, Number, Flag, Choice, TransportWord> rule;
};

// The settings record of one settings set. One object lives for the whole
// run; construction loads the settings. The still camera reads it; the Setup
// dialog edits a copy of `working` and hands it back on OK.
//
// `working` is what the file holds (and what a save writes); `applied` is
// what grabs and uploads use, a copy made by ApplySettings.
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
    void ApplySettings() { applied = working; }
    // Writes every working value in the fixed order, then applies them.
    void SaveSettings();
    // Takes the values a dialog edited (what no dialog edits stays as the
    // settings have it now), then saves and applies them.
    void SaveEdited(const SettingsValues& edited);

    SettingsValues working;
    SettingsValues applied;

    // Filled by device discovery and the graph build; offered by the dialog.
    std::vector<std::string> m_deviceList;
    std::vector<std::string> m_sizeList;

    // Every setting, in the order a save writes them.
    static std::span<const SettingDeclaration> Declarations();
    // The values a first run (no file) or an existing file starts from.
    static SettingsValues Defaults(bool firstRun);

    // The default FTP/Password: the placeholder anonymous logins use.
    static const char* const kDefaultPassword;
    // FTP/Password when the password is in the keyring only.
    static const char* const kPasswordInKeyring;
    // The default Upload/LocalFilename: grab.jpg in the home folder.
    static std::string DefaultLocalFilename();
    // FTP/Hostname in the form uploads take: a host name or address with an
    // optional port, no URL.
    static bool ValidFtpHost(const std::string& hostname);

private:
    // After a load: the window moves a password found in the file into a
    // usable keyring; the service keeps an encrypted copy in the file.
    void MovePassword(const SettingDeclaration& d, const SettingDeclaration::Secret& secret,
                      const std::string& stored);
};
