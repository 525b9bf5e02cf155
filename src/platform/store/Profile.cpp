#include "platform/store/Profile.h"

#include "platform/store/IniDocument.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace platform {

namespace {

struct ProfileState {
    std::string registryKey = "Vornet Technologies";
    std::string commandLine;
    std::string profileName = "vornetcam";
    IniDocument doc;
    bool loaded = false;
};

ProfileState& State()
{
    static ProfileState s;
    return s;
}

std::string ConfigHome()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config";
}

// A hand-written number is decimal: blanks around it and one sign are
// allowed, nothing else. strtol's base detection would read "010" as 8 and
// reject "08".
std::optional<long long> ParseDecimal(const std::string& text)
{
    size_t b = text.find_first_not_of(" \t");
    size_t e = text.find_last_not_of(" \t");
    if (b == std::string::npos)
        return std::nullopt;
    const char* first = text.data() + b;
    const char* last = text.data() + e + 1;
    bool negative = false;
    if (*first == '+' || *first == '-') {
        negative = *first == '-';
        ++first;
    }
    if (first == last || *first < '0' || *first > '9')
        return std::nullopt;
    unsigned long long magnitude = 0;
    auto [end, ec] = std::from_chars(first, last, magnitude, 10);
    if (ec != std::errc() || end != last || magnitude > static_cast<unsigned long long>(LLONG_MAX))
        return std::nullopt;
    long long n = static_cast<long long>(magnitude);
    return negative ? -n : n;
}

void EnsureLoaded()
{
    if (!State().loaded)
        ReloadProfile();
}

} // namespace

std::string EscapeFolderName(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool escape = c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F || (i == 0 && c == '.');
        if (escape) {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    // Folder names are limited to 255 bytes; keep long texts apart by a hash.
    constexpr size_t kMax = 200;
    if (out.size() > kMax) {
        QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha256).toHex().left(16);
        size_t cut = kMax - 17;
        // Do not cut inside an escape or a UTF-8 sequence.
        while (cut > 0 && ((static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80 || out[cut - 1] == '%'
                           || (cut >= 2 && out[cut - 2] == '%')))
            --cut;
        out = out.substr(0, cut) + "~" + hash.toStdString();
    }
    return out;
}

void SetRegistryKey(const std::string& registryKey, const std::string& commandLine, const std::string& profileName)
{
    ProfileState& s = State();
    s.registryKey = registryKey;
    s.commandLine = commandLine;
    s.profileName = profileName;
    s.loaded = false;
}

std::string SettingsRoot()
{
    return ConfigHome() + "/" + EscapeFolderName(State().registryKey);
}

std::string ProfileFolder()
{
    const ProfileState& s = State();
    if (s.commandLine.empty())
        return SettingsRoot();
    return SettingsRoot() + "/" + EscapeFolderName(s.commandLine);
}

std::string ProfilePath()
{
    return ProfileFolder() + "/" + EscapeFolderName(State().profileName) + ".ini";
}

void ReloadProfile()
{
    ProfileState& s = State();
    s.loaded = true;
    s.doc.Clear();
    QFile f(QString::fromStdString(ProfilePath()));
    if (!f.open(QIODevice::ReadOnly))
        return;
    // A settings file is small; anything huge is not ours.
    if (f.size() > 4 * 1024 * 1024)
        return;
    QByteArray bytes = f.readAll();
    if (!s.doc.Parse(bytes.toStdString())) {
        std::fprintf(stderr, "vornetcam: %s is not a valid settings file; using defaults\n", ProfilePath().c_str());
        s.doc.Clear();
    }
}

int32_t GetProfileInt(const std::string& section, const std::string& value, int32_t def)
{
    EnsureLoaded();
    auto text = State().doc.Get(section, value);
    if (!text || text->empty())
        return def;
    auto n = ParseDecimal(*text);
    if (!n)
        return def;
    // Registry numbers are 32-bit; anything else is not a stored number.
    if (*n < INT32_MIN || *n > static_cast<long long>(UINT32_MAX))
        return def;
    return static_cast<int32_t>(static_cast<uint32_t>(*n));
}

std::string GetProfileString(const std::string& section, const std::string& value, const std::string& def)
{
    EnsureLoaded();
    auto text = State().doc.Get(section, value);
    return text ? *text : def;
}

void WriteProfileInt(const std::string& section, const std::string& value, int32_t number)
{
    EnsureLoaded();
    State().doc.Set(section, value, std::to_string(number));
}

void WriteProfileString(const std::string& section, const std::string& value, const std::string& text)
{
    EnsureLoaded();
    State().doc.Set(section, value, text);
}

bool FlushProfile()
{
    EnsureLoaded();
    const QString folder = QString::fromStdString(ProfileFolder());
    if (!QDir().mkpath(folder))
        return false;
    QSaveFile f(QString::fromStdString(ProfilePath()));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray bytes = QByteArray::fromStdString(State().doc.Serialize());
    if (f.write(bytes) != bytes.size())
        return false;
    return f.commit();
}

} // namespace platform
