#include "settings/Settings.h"

#include "platform/SafeText.h"
#include "platform/net/FtpSession.h"
#include "platform/store/Profile.h"
#include "platform/store/Secret.h"
#include "platform/store/SettingsWarnings.h"
#include "platform/secret/Keyring.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

using platform::GetProfileInt;
using platform::GetProfileString;
using platform::WriteProfileInt;
using platform::WriteProfileString;

// The placeholder anonymous FTP logins use; a setting like any other.
const char* const Settings::kDefaultPassword = "guest@example.com";
const char* const Settings::kPasswordInKeyring = "keyring:v1";
// The counterpart of a file in the root of the system drive: the home folder.
std::string Settings::DefaultLocalFilename()
{
    return platform::HomeFolder() + "/grab.jpg";
}

namespace {

// Blanks, an optional sign and digits: what reads as a number when it fits.
bool IsDecimalNumber(const std::string& text)
{
    const size_t b = text.find_first_not_of(" \t");
    const size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return false;
    const size_t digits = b + (text[b] == '+' || text[b] == '-' ? 1 : 0);
    return digits <= e && text.find_first_not_of("0123456789", digits) > e;
}

// A hand-typed number outside what Setup can store: above the range (or
// wrapped past 32 bits) it is the largest allowed, 0 the smallest, a
// negative one `negativeUsed`, one past 32 bits the default; either way
// with a WARNING line, never a grab every second or a JPEG that cannot be
// made.
int32_t ProfileIntInRange(const char* section, const char* value, int32_t def, int32_t low, int32_t high,
                          int32_t negativeUsed)
{
    const int32_t n = GetProfileInt(section, value, def);
    const std::string text = GetProfileString(section, value, "");
    // A number past 32 bits is read as the default, as if it were no
    // number; it is one all the same, written by hand, and is said so.
    const bool tooLong = n == def && GetProfileInt(section, value, ~def) == ~def && IsDecimalNumber(text);
    if (n >= low && n <= high && !tooLong)
        return n;
    const size_t first = text.find_first_not_of(" \t");
    const bool negative = first != std::string::npos && text[first] == '-';
    const int32_t used = tooLong ? def : (n > high || (n < 0 && !negative)) ? high : negative ? negativeUsed : low;
    platform::ReportSettingsWarning(std::string(section) + "/" + value + " " + ReplaceControlCharacters(text)
                                    + " is outside " + std::to_string(low) + " to " + std::to_string(high)
                                    + "; using " + std::to_string(used));
    return used;
}

Settings::KeyringUse g_keyringUse = Settings::KeyringUse::None;

// The keyring's name for the upload password; camera and MQTT passwords
// get names of their own.
const char* const kUploadSecret = "upload";

// Said once, whatever the number of loads and saves, until the keyring
// works again.
bool g_saidFallback = false;

void NoteKeyringFallback(const platform::KeyringAnswer& answer)
{
    if (g_saidFallback)
        return;
    g_saidFallback = true;
    const char* what = answer.status == platform::KeyringStatus::Locked ? "locked" : "absent";
    platform::ReportSettingsWarning(std::string("The keyring is ") + what + " (" + answer.detail
                                    + "): the password is kept in the encrypted file");
}

// Where the password goes at a save: the keyring when the window has a
// usable one, and the encrypted file unless the keyring took it and no
// service needs the copy. Returns the value for FTP/Password.
std::optional<std::string> StoredPassword(const platform::SecretString& password, bool keepFileCopy)
{
    if (g_keyringUse == Settings::KeyringUse::Window) {
        const platform::KeyringAnswer answer =
            platform::StoreKeyringSecret(platform::SettingsSetName(), kUploadSecret, password);
        if (answer.status == platform::KeyringStatus::Ok) {
            g_saidFallback = false;
            if (!keepFileCopy)
                return Settings::kPasswordInKeyring;
        } else {
            NoteKeyringFallback(answer);
        }
    }
    return platform::ProtectSecret(password);
}

} // namespace

// Upper case from a hand-written file is accepted; any other word is kept as
// it stands, and the upload refuses it rather than fall back to plain FTP.
std::string Settings::NormalisedSecurity(const std::string& text)
{
    std::string lower;
    for (char c : text)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    for (const char* known : {"none", "tls", "sftp", "webdav"})
        if (lower == known)
            return lower;
    return text;
}

void Settings::UseKeyring(KeyringUse use)
{
    g_keyringUse = use;
    g_saidFallback = false;
}

Settings::Settings()
{
    m_strFtpUsername = "anonymous";
    m_strFtpPassword = kDefaultPassword;
    m_strFtpHostname = "ftp";
    m_strFtpFilename = "grab.jpg";
    m_strLocalFilename = DefaultLocalFilename();
    LoadSettings();
}

Settings::~Settings() = default;

void Settings::LoadSettings()
{
    platform::ReloadProfile();
    // A first run (no settings file yet) publishes nowhere until somebody
    // names a server: the old defaults, an anonymous upload to the host
    // "ftp", sent a DNS query off the machine at every grab. A file that
    // exists keeps the old defaults for what it leaves out.
    const bool firstRun = !platform::ProfileFound();
    m_strLogoFilename = GetProfileString("Logo", "Filename", "");
    m_nLogoLocation = GetProfileInt("Logo", "Location", 1);
    m_bMakeTrans = GetProfileInt("Logo", "MakeTrans", 0);
    m_nCaptionLocation = GetProfileInt("Caption", "Location", 0);
    m_bAddDate = GetProfileInt("Caption", "AddDate", 0);
    m_strCaptionText = GetProfileString("Caption", "Text", "");
    m_strFtpDirectory = GetProfileString("FTP", "Directory", "");
    m_strFtpUsername = GetProfileString("FTP", "Username", "anonymous");
    // A value without the protected prefix is the plain password; it is
    // written protected at the next save. One with the prefix that does not
    // decrypt is unavailable: sending the ciphertext as the password would
    // only fail at the server, and saving it again would wrap it twice. So
    // is one in a keyring that cannot be read now; the marker stays.
    const std::string stored = GetProfileString("FTP", "Password", kDefaultPassword);
    const bool passwordInFile = GetProfileString("FTP", "Password", "\n") != "\n";
    m_bKeepPasswordFile = GetProfileInt("FTP", "KeepPasswordFile", 0) != 0;
    m_strLostFtpPassword.clear();
    if (stored == kPasswordInKeyring) {
        platform::KeyringAnswer answer{platform::KeyringStatus::Absent, "not used by this program"};
        if (g_keyringUse != KeyringUse::None)
            answer = platform::ReadKeyringSecret(platform::SettingsSetName(), kUploadSecret, m_strFtpPassword);
        if (answer.status != platform::KeyringStatus::Ok) {
            m_strFtpPassword.clear();
            m_strLostFtpPassword = stored;
            platform::ReportSettingsWarning("The FTP password is in the keyring, which can't be read now ("
                                            + answer.detail + "); no login is tried until it can");
        }
    } else if (!platform::IsProtectedSecret(stored)) {
        m_strFtpPassword = stored;
    } else if (auto plain = platform::UnprotectSecret(stored)) {
        m_strFtpPassword = std::move(*plain);
    } else {
        m_strFtpPassword.clear();
        m_strLostFtpPassword = stored;
    }
    m_strFtpHostname = GetProfileString("FTP", "Hostname", firstRun ? "" : "ftp");
    m_strFtpFilename = GetProfileString("FTP", "Filename", "grab.jpg");
    m_nUploadInterval = static_cast<uint32_t>(ProfileIntInRange("FTP", "UploadInterval", 60, 1, 60000, 60));
    m_nJpegQuality = ProfileIntInRange("Grabber", "JPEG Quality", 40, 1, 99, 40);
    m_strSize = GetProfileString("Grabber", "Size", "");
    m_strDevice = GetProfileString("Grabber", "Device", "");
    m_bAutoBrite = GetProfileInt("Grabber", "AutoBrite", 0);
    m_bSaveFile = GetProfileInt("Upload", "SaveFile", 0);
    m_bWorkaroundPause = GetProfileInt("Grabber", "WorkaroundPause", 0);
    m_strDeviceId = GetProfileString("Grabber", "DeviceId", "");
    // Up to a minute: longer would hold a grab back for more than any camera needs.
    m_nSettleMs = ProfileIntInRange("Grabber", "SettleMs", 1000, 0, 60000, 0);
    m_bFtpUpload = GetProfileInt("Upload", "FTPUpload", firstRun ? 0 : 1);
    m_strLocalFilename = GetProfileString("Upload", "LocalFilename", DefaultLocalFilename());
    m_bFileArchive = GetProfileInt("Upload", "FileArchive", 0);
    m_bFtpPassive = GetProfileInt("FTP", "Passive", 0) != 0;
    m_strFtpSecurity = NormalisedSecurity(GetProfileString("FTP", "Security", "none"));
    m_strFtpCAFile = GetProfileString("FTP", "CAFile", "");
    m_strFtpKeyFile = GetProfileString("FTP", "KeyFile", "");
    m_nArchiveDays = static_cast<uint32_t>(ProfileIntInRange("Upload", "ArchiveDays", 0, 0, INT32_MAX, 0));
    m_nArchiveMaxMB = static_cast<uint32_t>(ProfileIntInRange("Upload", "ArchiveMaxMB", 0, 0, INT32_MAX, 0));

    if (passwordInFile && m_strLostFtpPassword.empty())
        MovePassword(stored);
    ApplySettings();
    m_nQualityEcho = m_nJpegQuality;
}

void Settings::MovePassword(const std::string& stored)
{
    if (g_keyringUse == KeyringUse::Window) {
        // Into the keyring, out of the file only once the keyring has it.
        if (stored == kPasswordInKeyring || m_bKeepPasswordFile)
            return;
        const platform::KeyringAnswer answer =
            platform::StoreKeyringSecret(platform::SettingsSetName(), kUploadSecret, m_strFtpPassword);
        if (answer.status != platform::KeyringStatus::Ok)
            return NoteKeyringFallback(answer);
        g_saidFallback = false;
        WriteProfileString("FTP", "Password", kPasswordInKeyring);
        platform::FlushProfile();
    } else if (g_keyringUse == KeyringUse::Service) {
        // The service's later starts may find no keyring (a boot without a
        // login): a password it read from the keyring goes into the
        // encrypted file, and the window keeps a file copy from now on. A
        // password already in the file is left as it is.
        if (stored == kPasswordInKeyring) {
            const std::optional<std::string> protectedForm = platform::ProtectSecret(m_strFtpPassword);
            if (!protectedForm)
                return;
            WriteProfileString("FTP", "Password", *protectedForm);
        } else if (m_bKeepPasswordFile) {
            return;
        }
        m_bKeepPasswordFile = 1;
        WriteProfileInt("FTP", "KeepPasswordFile", 1);
        platform::FlushProfile();
    }
}

void Settings::ApplySettings()
{
    m_applied.strLogoFilename = m_strLogoFilename;
    m_applied.strCaptionText = m_strCaptionText;
    m_applied.strFtpDirectory = m_strFtpDirectory;
    m_applied.strFtpUsername = m_strFtpUsername;
    m_applied.strFtpPassword = m_strFtpPassword;
    m_applied.strFtpHostname = m_strFtpHostname;
    m_applied.strFtpFilename = m_strFtpFilename;
    m_applied.nUploadInterval = m_nUploadInterval;
    m_applied.nJpegQuality = m_nJpegQuality;
    m_applied.bAddDate = m_bAddDate;
    m_applied.bAutoBrite = m_bAutoBrite;
    m_applied.bWorkaroundPause = m_bWorkaroundPause;
    m_applied.nSettleMs = m_nSettleMs;
    m_applied.bMakeTrans = m_bMakeTrans;
    m_applied.bFileArchive = m_bFileArchive;
    m_applied.bFtpPassive = m_bFtpPassive;
    m_applied.strFtpSecurity = m_strFtpSecurity;
    m_applied.strFtpCAFile = m_strFtpCAFile;
    m_applied.strFtpKeyFile = m_strFtpKeyFile;
    m_applied.nArchiveDays = m_nArchiveDays;
    m_applied.nArchiveMaxMB = m_nArchiveMaxMB;
    m_applied.bFtpPasswordLost = !m_strLostFtpPassword.empty();
}

void Settings::SaveSettings()
{
    WriteProfileString("Logo", "Filename", m_strLogoFilename);
    WriteProfileInt("Logo", "Location", m_nLogoLocation);
    WriteProfileInt("Logo", "MakeTrans", m_bMakeTrans);
    WriteProfileInt("Caption", "Location", m_nCaptionLocation);
    WriteProfileInt("Caption", "AddDate", m_bAddDate);
    WriteProfileString("Caption", "Text", m_strCaptionText);
    WriteProfileString("FTP", "Directory", m_strFtpDirectory);
    WriteProfileString("FTP", "Username", m_strFtpUsername);
    // A password typed in place of one that could not be decrypted replaces
    // it; with nothing typed, the stored value is kept as it was, so that it
    // decrypts again if the key file comes back.
    if (!m_strFtpPassword.empty())
        m_strLostFtpPassword.clear();
    if (!m_strLostFtpPassword.empty()) {
        WriteProfileString("FTP", "Password", m_strLostFtpPassword);
    } else if (auto value = StoredPassword(m_strFtpPassword, m_bKeepPasswordFile)) {
        WriteProfileString("FTP", "Password", *value);
    } else {
        // Never store the password in the clear: without a key, drop it.
        WriteProfileString("FTP", "Password", "");
        platform::ReportSettingsWarning("cannot create " + platform::SecretKeyPath()
                                        + "; the FTP password is not saved");
    }
    WriteProfileString("FTP", "Hostname", m_strFtpHostname);
    WriteProfileString("FTP", "Filename", m_strFtpFilename);
    WriteProfileInt("FTP", "UploadInterval", static_cast<int32_t>(m_nUploadInterval));
    WriteProfileInt("FTP", "Passive", m_bFtpPassive);
    WriteProfileString("FTP", "Security", m_strFtpSecurity);
    WriteProfileString("FTP", "CAFile", m_strFtpCAFile);
    WriteProfileString("FTP", "KeyFile", m_strFtpKeyFile);
    WriteProfileInt("Grabber", "JPEG Quality", m_nJpegQuality);
    WriteProfileString("Grabber", "Size", m_strSize);
    WriteProfileString("Grabber", "Device", m_strDevice);
    WriteProfileInt("Grabber", "AutoBrite", m_bAutoBrite);
    WriteProfileInt("Grabber", "WorkaroundPause", m_bWorkaroundPause);
    WriteProfileInt("Upload", "SaveFile", m_bSaveFile);
    WriteProfileInt("Upload", "FTPUpload", m_bFtpUpload);
    WriteProfileString("Upload", "LocalFilename", m_strLocalFilename);
    WriteProfileInt("Upload", "FileArchive", m_bFileArchive);
    WriteProfileInt("Upload", "ArchiveDays", static_cast<int32_t>(m_nArchiveDays));
    WriteProfileInt("Upload", "ArchiveMaxMB", static_cast<int32_t>(m_nArchiveMaxMB));
    platform::FlushProfile();
    ApplySettings();
}

bool Settings::ValidFtpHost(const std::string& hostname)
{
    std::string host;
    int port = 0;
    return platform::FtpSession::SplitHost(hostname, host, port);
}

