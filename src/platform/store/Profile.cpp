#include "platform/store/Profile.h"

#include "platform/LastError.h"
#include "platform/RegularFile.h"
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
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
    // A settings file was there at the last read (even one that was rejected).
    bool found = false;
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
    return HomeFolder() + "/.config";
}

// Creates `dir` (not its parents) private to the user, whatever the umask.
// An existing folder keeps its mode: CheckFolder judges it.
int MakePrivateFolder(const std::string& dir)
{
    if (::mkdir(dir.c_str(), 0700) == 0)
        return ::chmod(dir.c_str(), 0700) == 0 ? 0 : errno;
    return errno == EEXIST ? 0 : errno;
}

// A folder the settings live in must be ours (or root's) and closed to
// other users' writes: whoever can write there can replace the settings,
// and with them the file every grab overwrites. A group that is only the
// user's own primary group is allowed its write bit (umask 002 systems).
std::string FolderProblem(const std::string& dir)
{
    struct stat st{};
    if (::stat(dir.c_str(), &st) != 0)
        return ErrnoText(errno);
    if (!S_ISDIR(st.st_mode))
        return ErrnoText(ENOTDIR);
    const uid_t me = ::geteuid();
    if (st.st_uid != me && st.st_uid != 0)
        return "owned by another user";
    if ((st.st_mode & S_IWOTH) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "writable by every user";
    if ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid())
        return "writable by another group";
    return std::string();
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

std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    if (home && *home == '/')
        return home;
    // Without HOME (a bare service, `env -u HOME`) the user's home is the one
    // the password database names, never a shared folder such as /tmp.
    std::vector<char> buffer(16384);
    struct passwd pw{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir
        && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

bool PrepareSettingsFolders(std::string* folder, std::string* problem)
{
    const std::string home = ConfigHome();
    std::vector<std::string> folders{home, SettingsRoot()};
    if (ProfileFolder() != SettingsRoot())
        folders.push_back(ProfileFolder());
    for (const std::string& dir : folders) {
        int err = MakePrivateFolder(dir);
        if (err == ENOENT && dir == home) {
            // The configuration home's parents (~/.config in a fresh home),
            // private too, whatever the umask.
            MakeFolders(std::filesystem::path(dir).parent_path().string(), 0700);
            err = MakePrivateFolder(dir);
        }
        std::string why = err ? ErrnoText(err) : FolderProblem(dir);
        if (!why.empty()) {
            if (folder)
                *folder = dir;
            if (problem)
                *problem = why;
            return false;
        }
    }
    return true;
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

std::string SettingsSetName()
{
    return State().commandLine;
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

std::string ProfileLockPath()
{
    return ProfileFolder() + "/" + EscapeFolderName(State().profileName) + ".lock";
}

void ReloadProfile()
{
    ProfileState& s = State();
    s.loaded = true;
    s.rejected = false;
    s.found = false;
    s.doc.Clear();
    const std::string path = ProfilePath();
    auto reject = [&](const std::string& why) {
        s.rejected = true;
        s.doc.Clear();
        ReportSettingsWarning(path + " is not a valid settings file; using defaults (" + why + ")");
    };

    // Only a regular file is read, and never with a blocking open: a FIFO
    // would hang the start-up and a device could feed bytes without end.
    std::string problem;
    int err = 0;
    UniqueFd fd = OpenRegularFile(path, kMaxProfileBytes, &problem, &err);
    if (!fd) {
        if (err != ENOENT && err != ENOTDIR) {
            s.found = true;
            reject(problem);
        }
        return;
    }
    s.found = true;
    std::string text;
    if (!ReadBounded(fd.get(), kMaxProfileBytes, &text, &problem, &err)) {
        // Memory too short says nothing about the file: it is not kept
        // aside as a bad one at the next save.
        if (err == ENOMEM) {
            s.doc.Clear();
            ReportSettingsWarning("Couldn't read settings file " + path + "; using defaults (" + problem + ")");
            return;
        }
        return reject(problem);
    }
    fd.reset();
    int badLine = 0;
    if (!s.doc.Parse(text, &badLine))
        reject("line " + std::to_string(badLine));
}

bool ProfileFound()
{
    EnsureLoaded();
    return State().found;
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

    std::string folder, why;
    if (!PrepareSettingsFolders(&folder, &why)) {
        const bool refused = why.find(": ") == std::string::npos;
        ReportSettingsWarning("Couldn't save settings file " + path + " ("
                              + (refused ? "settings folder " + folder + " is " + why : why) + ")");
        return false;
    }
    std::error_code ec;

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
