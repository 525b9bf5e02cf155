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
#include <type_traits>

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
// service needs the copy. Returns the value for the file.
std::optional<std::string> StoredPassword(const char* keyringName, const platform::SecretString& password,
                                          bool keepFileCopy)
{
    if (g_keyringUse == Settings::KeyringUse::Window) {
        const platform::KeyringAnswer answer =
            platform::StoreKeyringSecret(platform::SettingsSetName(), keyringName, password);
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

using Decl = SettingDeclaration;

// Reaches a field through a path of member pointers (`upload`, `hostname`).
template <auto... Path, class V>
auto& At(V& v)
{
    return (v .* ... .* Path);
}

template <auto... Path>
Decl Text(const char* section, const char* key, Decl::Face face, const char* def,
          Decl::Write write = Decl::Write::Always, const char* firstRunDef = nullptr,
          std::string (*computedDef)() = nullptr)
{
    return {section, key, face, write,
            Decl::Text{[](SettingsValues& v) -> std::string& { return At<Path...>(v); }, def, firstRunDef,
                       computedDef}};
}

Decl Secret(const char* section, const char* key, Decl::Face face, const char* def, const char* keyringName,
            const char* what, Decl::Write write, platform::SecretString& (*field)(SettingsValues&),
            std::string& (*lost)(SettingsValues&))
{
    return {section, key, face, write, Decl::Secret{field, lost, def, keyringName, what}};
}

template <auto Field>
Decl Number(const char* section, const char* key, Decl::Face face, int32_t def, int32_t low, int32_t high,
            int32_t negativeUsed, Decl::Write write = Decl::Write::Always)
{
    return {section, key, face, write,
            Decl::Number{[](const SettingsValues& v) -> int64_t { return At<Field>(v); },
                         [](SettingsValues& v, int64_t n) {
                             At<Field>(v) = static_cast<std::remove_reference_t<decltype(At<Field>(v))>>(n);
                         },
                         def, low, high, negativeUsed}};
}

template <auto... Path>
Decl Flag(const char* section, const char* key, Decl::Face face, bool def, Decl::Write write = Decl::Write::Always)
{
    return {section, key, face, write, Decl::Flag{[](SettingsValues& v) -> bool& { return At<Path...>(v); }, def, def}};
}

// A flag whose default differs while there is no file yet.
template <auto... Path>
Decl Flag(const char* section, const char* key, Decl::Face face, bool def, bool firstRunDef)
{
    Decl d = Flag<Path...>(section, key, face, def);
    std::get<Decl::Flag>(d.rule).firstRunDef = firstRunDef;
    return d;
}

template <auto Field>
Decl Choice(const char* section, const char* key, Decl::Face face, int32_t def)
{
    return {section, key, face, Decl::Write::Always,
            Decl::Choice{[](const SettingsValues& v) -> int32_t { return static_cast<int32_t>(At<Field>(v)); },
                         [](SettingsValues& v, int32_t n) {
                             At<Field>(v) = static_cast<std::remove_reference_t<decltype(At<Field>(v))>>(n);
                         },
                         def}};
}

using V = SettingsValues;
using U = UploadSettings;
using enum Decl::Face;
using enum Decl::Write;

// Every setting once, in the order a save writes them (and a new file
// lists them). A new setting is one line here plus, when the user edits
// it, its row in the dialog that the face names.
const Decl kDeclarations[] = {
    Text<&V::logoFilename>("Logo", "Filename", Setup, ""),
    Choice<&V::logoLocation>("Logo", "Location", Setup, 1),
    Flag<&V::makeTrans>("Logo", "MakeTrans", Setup, false),
    Choice<&V::captionLocation>("Caption", "Location", Setup, 0),
    Flag<&V::addDate>("Caption", "AddDate", Setup, false),
    Text<&V::captionText>("Caption", "Text", Setup, ""),
    Text<&V::upload, &U::directory>("FTP", "Directory", Setup, ""),
    Text<&V::upload, &U::username>("FTP", "Username", Setup, "anonymous"),
    Secret("FTP", "Password", Setup, Settings::kDefaultPassword, "upload", "FTP password", Always,
           [](V& v) -> platform::SecretString& { return v.upload.password; },
           [](V& v) -> std::string& { return v.upload.lostPassword; }),
    // A first run (no settings file yet) publishes nowhere until somebody
    // names a server: the old defaults, an anonymous upload to the host
    // "ftp", sent a DNS query off the machine at every grab. A file that
    // exists keeps the old defaults for what it leaves out.
    Text<&V::upload, &U::hostname>("FTP", "Hostname", Setup, "ftp", Always, ""),
    Text<&V::upload, &U::filename>("FTP", "Filename", Setup, "grab.jpg"),
    Number<&V::uploadInterval>("FTP", "UploadInterval", Setup, 60, 1, 60000, 60),
    Flag<&V::upload, &U::passive>("FTP", "Passive", AdvancedUpload, false),
    {"FTP", "Security", AdvancedUpload, Always, Decl::TransportWord{}},
    Text<&V::upload, &U::caFile>("FTP", "CAFile", AdvancedUpload, ""),
    Text<&V::upload, &U::keyFile>("FTP", "KeyFile", AdvancedUpload, ""),
    Text<&V::upload, &U::region>("FTP", "Region", None, "", WhenSet),
    Flag<&V::keepPasswordFile>("FTP", "KeepPasswordFile", None, false, Never),
    Number<&V::jpegQuality>("Grabber", "JPEG Quality", Setup, 40, 1, 99, 40),
    Text<&V::size>("Grabber", "Size", Setup, ""),
    Text<&V::device>("Grabber", "Device", Setup, ""),
    Flag<&V::autoBrite>("Grabber", "AutoBrite", Setup, false),
    Flag<&V::workaroundPause>("Grabber", "WorkaroundPause", Setup, false),
    Text<&V::deviceId>("Grabber", "DeviceId", None, "", Never),
    // Up to a minute: longer would hold a grab back for more than any camera needs.
    Number<&V::settleMs>("Grabber", "SettleMs", None, 1000, 0, 60000, 0, Never),
    Text<&V::cameraUsername>("Grabber", "CameraUsername", None, "", WhenSet),
    Secret("Grabber", "CameraPassword", None, "", "camera", "camera password", WhenSet,
           [](V& v) -> platform::SecretString& { return v.cameraPassword; },
           [](V& v) -> std::string& { return v.lostCameraPassword; }),
    Flag<&V::saveFile>("Upload", "SaveFile", Setup, false),
    // Off on a first run, as Hostname is empty.
    Flag<&V::ftpUpload>("Upload", "FTPUpload", Setup, true, false),
    Text<&V::localFilename>("Upload", "LocalFilename", Setup, "", Always, nullptr, &Settings::DefaultLocalFilename),
    Flag<&V::fileArchive>("Upload", "FileArchive", Setup, false),
    Number<&V::archiveDays>("Upload", "ArchiveDays", AdvancedUpload, 0, 0, INT32_MAX, 0),
    Number<&V::archiveMaxMB>("Upload", "ArchiveMaxMB", AdvancedUpload, 0, 0, INT32_MAX, 0),
};

struct TransportName {
    Transport transport;
    const char* word;
};
// The words of [FTP] Security; a new transport adds its word here.
constexpr TransportName kTransportNames[] = {
    {Transport::Ftp, "none"}, {Transport::FtpTls, "tls"}, {Transport::Sftp, "sftp"}, {Transport::WebDav, "webdav"},
    {Transport::S3, "s3"}};

bool InFile(const Decl& d)
{
    return GetProfileString(d.section, d.key, "\n") != "\n";
}

// Whether a save writes `d` now.
bool Written(const Decl& d, bool empty)
{
    return d.write == Decl::Write::Always || (d.write == Decl::Write::WhenSet && (!empty || InFile(d)));
}

} // namespace

std::string UploadSettings::TransportWord() const
{
    for (const TransportName& t : kTransportNames)
        if (t.transport == transport)
            return t.word;
    return transportWord;
}

// Upper case from a hand-written file is accepted; any other word is kept as
// it stands, and the upload refuses it rather than fall back to plain FTP.
void UploadSettings::SetTransport(const std::string& text)
{
    std::string lower;
    for (char c : text)
        lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    transportWord.clear();
    for (const TransportName& t : kTransportNames)
        if (lower == t.word) {
            transport = t.transport;
            return;
        }
    transport = Transport::Unknown;
    transportWord = text;
}

std::span<const SettingDeclaration> Settings::Declarations()
{
    return kDeclarations;
}

SettingsValues Settings::Defaults(bool firstRun)
{
    SettingsValues v;
    for (const Decl& d : kDeclarations) {
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, Decl::Text>)
                    r.field(v) = r.computedDef ? r.computedDef() : firstRun && r.firstRunDef ? r.firstRunDef : r.def;
                else if constexpr (std::is_same_v<R, Decl::Secret>)
                    r.field(v) = r.def;
                else if constexpr (std::is_same_v<R, Decl::Number>)
                    r.set(v, r.def);
                else if constexpr (std::is_same_v<R, Decl::Flag>)
                    r.field(v) = firstRun ? r.firstRunDef : r.def;
                else if constexpr (std::is_same_v<R, Decl::Choice>)
                    r.set(v, r.def);
                else
                    v.upload.SetTransport("none");
            },
            d.rule);
    }
    return v;
}

void Settings::UseKeyring(KeyringUse use)
{
    g_keyringUse = use;
    g_saidFallback = false;
}

Settings::Settings()
{
    LoadSettings();
}

Settings::~Settings() = default;

void Settings::LoadSettings()
{
    platform::ReloadProfile();
    SettingsValues v = Defaults(!platform::ProfileFound());
    // Secrets found in the file, moved once everything is read.
    std::vector<std::pair<const Decl*, std::string>> storedSecrets;
    for (const Decl& d : kDeclarations) {
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, Decl::Text>) {
                    r.field(v) = GetProfileString(d.section, d.key, r.field(v));
                } else if constexpr (std::is_same_v<R, Decl::Secret>) {
                    // A value without the protected prefix is the plain
                    // password; it is written protected at the next save. One
                    // with the prefix that does not decrypt is unavailable:
                    // sending the ciphertext as the password would only fail
                    // at the server, and saving it again would wrap it twice.
                    // So is one in a keyring that cannot be read now; the
                    // marker stays.
                    platform::SecretString& secret = r.field(v);
                    std::string& lost = r.lost(v);
                    const std::string stored = GetProfileString(d.section, d.key, r.def);
                    lost.clear();
                    if (stored == kPasswordInKeyring) {
                        platform::KeyringAnswer answer{platform::KeyringStatus::Absent, "not used by this program"};
                        if (g_keyringUse != KeyringUse::None)
                            answer = platform::ReadKeyringSecret(platform::SettingsSetName(), r.keyringName, secret);
                        if (answer.status != platform::KeyringStatus::Ok) {
                            secret.clear();
                            lost = stored;
                            platform::ReportSettingsWarning(std::string("The ") + r.what
                                                            + " is in the keyring, which can't be read now ("
                                                            + answer.detail + "); no login is tried until it can");
                        }
                    } else if (!platform::IsProtectedSecret(stored)) {
                        secret = stored;
                    } else if (auto plain = platform::UnprotectSecret(stored)) {
                        secret = std::move(*plain);
                    } else {
                        secret.clear();
                        lost = stored;
                    }
                    if (InFile(d) && lost.empty())
                        storedSecrets.emplace_back(&d, stored);
                } else if constexpr (std::is_same_v<R, Decl::Number>) {
                    r.set(v, ProfileIntInRange(d.section, d.key, r.def, r.low, r.high, r.negativeUsed));
                } else if constexpr (std::is_same_v<R, Decl::Flag>) {
                    r.field(v) = GetProfileInt(d.section, d.key, r.field(v) ? 1 : 0) != 0;
                } else if constexpr (std::is_same_v<R, Decl::Choice>) {
                    r.set(v, GetProfileInt(d.section, d.key, r.def));
                } else {
                    v.upload.SetTransport(GetProfileString(d.section, d.key, "none"));
                }
            },
            d.rule);
    }
    working = std::move(v);
    for (const auto& [d, stored] : storedSecrets)
        MovePassword(*d, std::get<Decl::Secret>(d->rule), stored);
    ApplySettings();
}

void Settings::MovePassword(const SettingDeclaration& d, const SettingDeclaration::Secret& secret,
                            const std::string& stored)
{
    if (g_keyringUse == KeyringUse::Window) {
        // Into the keyring, out of the file only once the keyring has it.
        if (stored == kPasswordInKeyring || working.keepPasswordFile)
            return;
        const platform::KeyringAnswer answer =
            platform::StoreKeyringSecret(platform::SettingsSetName(), secret.keyringName, secret.field(working));
        if (answer.status != platform::KeyringStatus::Ok)
            return NoteKeyringFallback(answer);
        g_saidFallback = false;
        WriteProfileString(d.section, d.key, kPasswordInKeyring);
        platform::FlushProfile();
    } else if (g_keyringUse == KeyringUse::Service) {
        // The service's later starts may find no keyring (a boot without a
        // login): a password it read from the keyring goes into the
        // encrypted file, and the window keeps a file copy from now on. A
        // password already in the file is left as it is.
        if (stored == kPasswordInKeyring) {
            const std::optional<std::string> protectedForm = platform::ProtectSecret(secret.field(working));
            if (!protectedForm)
                return;
            WriteProfileString(d.section, d.key, *protectedForm);
        } else if (working.keepPasswordFile) {
            return;
        }
        working.keepPasswordFile = true;
        WriteProfileInt("FTP", "KeepPasswordFile", 1);
        platform::FlushProfile();
    }
}

void Settings::SaveSettings()
{
    SettingsValues& v = working;
    for (const Decl& d : kDeclarations) {
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, Decl::Text>) {
                    if (Written(d, r.field(v).empty()))
                        WriteProfileString(d.section, d.key, r.field(v));
                } else if constexpr (std::is_same_v<R, Decl::Secret>) {
                    // A password typed in place of one that could not be
                    // decrypted replaces it; with nothing typed, the stored
                    // value is kept as it was, so that it decrypts again if
                    // the key file comes back.
                    platform::SecretString& secret = r.field(v);
                    std::string& lost = r.lost(v);
                    if (!secret.empty())
                        lost.clear();
                    if (!Written(d, secret.empty() && lost.empty()))
                        return;
                    if (!lost.empty()) {
                        WriteProfileString(d.section, d.key, lost);
                    } else if (auto value = StoredPassword(r.keyringName, secret, v.keepPasswordFile)) {
                        WriteProfileString(d.section, d.key, *value);
                    } else {
                        // Never store the password in the clear: without a key, drop it.
                        WriteProfileString(d.section, d.key, "");
                        platform::ReportSettingsWarning("cannot create " + platform::SecretKeyPath() + "; the "
                                                        + r.what + " is not saved");
                    }
                } else if constexpr (std::is_same_v<R, Decl::Number>) {
                    if (Written(d, false))
                        WriteProfileInt(d.section, d.key, static_cast<int32_t>(r.get(v)));
                } else if constexpr (std::is_same_v<R, Decl::Flag>) {
                    if (Written(d, !r.field(v)))
                        WriteProfileInt(d.section, d.key, r.field(v) ? 1 : 0);
                } else if constexpr (std::is_same_v<R, Decl::Choice>) {
                    if (Written(d, false))
                        WriteProfileInt(d.section, d.key, r.get(v));
                } else {
                    if (Written(d, false))
                        WriteProfileString(d.section, d.key, v.upload.TransportWord());
                }
            },
            d.rule);
    }
    platform::FlushProfile();
    ApplySettings();
}

void Settings::SaveEdited(const SettingsValues& edited)
{
    SettingsValues v = edited;
    // Device discovery and the service may have changed these while the
    // dialog ran.
    for (const Decl& d : kDeclarations) {
        if (d.face != Decl::Face::None)
            continue;
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, Decl::Text> || std::is_same_v<R, Decl::Flag>) {
                    r.field(v) = r.field(working);
                } else if constexpr (std::is_same_v<R, Decl::Secret>) {
                    r.field(v) = r.field(working);
                    r.lost(v) = r.lost(working);
                } else if constexpr (std::is_same_v<R, Decl::Number> || std::is_same_v<R, Decl::Choice>) {
                    r.set(v, r.get(working));
                } else {
                    v.upload.transport = working.upload.transport;
                    v.upload.transportWord = working.upload.transportWord;
                }
            },
            d.rule);
    }
    working = std::move(v);
    SaveSettings();
}

bool Settings::ValidFtpHost(const std::string& hostname)
{
    std::string host;
    int port = 0;
    return platform::FtpSession::SplitHost(hostname, host, port);
}
