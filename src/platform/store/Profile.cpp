#include "platform/store/Profile.h"

#include "platform/LastError.h"
#include "platform/UniqueFile.h"
#include "platform/store/IniDocument.h"
#include "platform/store/SettingsWarnings.h"

#include <QCryptographicHash>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct ProfileState {
    std::string registryKey = "Vornet Technologies";
    std::string commandLine;
    std::string profileName = "vornetcam";
    IniDocument doc;
    bool loaded = false;
    // The file there could not be read as settings: it is kept aside, never
    // silently overwritten, at the next save.
    bool rejected = false;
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

// A real settings file is under 2 KB; anything much larger is not ours.
constexpr size_t kMaxProfileBytes = 1024 * 1024;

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
    s.rejected = false;
    s.doc.Clear();
    const std::string path = ProfilePath();
    auto reject = [&](const std::string& why) {
        s.rejected = true;
        s.doc.Clear();
        ReportSettingsWarning(path + " is not a valid settings file; using defaults (" + why + ")");
    };

    // Only a regular file is read, and never with a blocking open: a FIFO
    // would hang the start-up and a device could feed bytes without end.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            reject(ErrnoText(errno));
        return;
    }
    if (!S_ISREG(st.st_mode))
        return reject("not a regular file");
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno != ENOENT)
            reject(ErrnoText(errno));
        return;
    }
    std::string text;
    const char* problem = nullptr;
    int err = 0;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "not a regular file";
    } else if (st.st_size > static_cast<off_t>(kMaxProfileBytes)) {
        problem = "larger than 1 MB";
    } else {
        // The size may change while we read: never take more than the cap.
        text.resize(kMaxProfileBytes + 1);
        size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                err = errno;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        text.resize(got);
        if (got > kMaxProfileBytes)
            problem = "larger than 1 MB";
    }
    fd.reset();
    if (problem)
        return reject(problem);
    if (err)
        return reject(ErrnoText(err));
    int badLine = 0;
    if (!s.doc.Parse(text, &badLine))
        reject("line " + std::to_string(badLine));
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
    ProfileState& s = State();
    const std::string path = ProfilePath();
    auto fail = [&](int err) {
        ReportSettingsWarning("Couldn't save settings file " + path + " (" + ErrnoText(err) + ")");
        return false;
    };

    std::error_code ec;
    std::filesystem::create_directories(ProfileFolder(), ec);
    if (ec)
        return fail(ec.value());

    // A link to a regular file (settings kept elsewhere) is written through
    // and stays a link; anything else that is not a plain file is kept aside.
    std::string target = path;
    bool keepAside = s.rejected;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0) {
        struct stat linked{};
        if (S_ISLNK(st.st_mode) && !keepAside && ::stat(path.c_str(), &linked) == 0 && S_ISREG(linked.st_mode)) {
            target = std::filesystem::canonical(path, ec).string();
            if (ec)
                return fail(ec.value());
        } else if (!S_ISREG(st.st_mode)) {
            keepAside = true;
        }
    }

    // Written beside the target and renamed over it: a reader never sees
    // half a file, and a failed write leaves the old one. Not BeginReplace:
    // its rules are for published files (made readable by all, written in
    // place when only the folder is closed to us, a link followed to
    // whatever it names); the settings file holds the password, stays
    // private, is never overwritten in place, and a link to anything but a
    // regular file is kept aside with an unreadable file.
    std::string temp;
    UniqueFd fd = CreateUniqueFile(target + ".", &temp);
    if (!fd)
        return fail(errno);
    const std::string bytes = s.doc.Serialize();
    int err = 0;
    for (size_t done = 0; done < bytes.size() && !err;) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            err = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (!err && ::fsync(fd.get()) != 0)
        err = errno;
    if (fd.Close() != 0 && !err)
        err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return fail(err);
    }

    if (keepAside) {
        const std::string bad = path + ".bad";
        if (::rename(path.c_str(), bad.c_str()) == 0) {
            ReportSettingsWarning("Kept the settings file that could not be read as " + bad);
        } else if (errno != ENOENT) {
            err = errno;
            ::unlink(temp.c_str());
            return fail(err);
        }
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        ::unlink(temp.c_str());
        return fail(err);
    }
    s.rejected = false;
    return true;
}

} // namespace platform
