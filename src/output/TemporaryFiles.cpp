#include "output/TemporaryFiles.h"

#include "output/ArchiveCopies.h"
#include "platform/ReplaceFile.h"
#include "platform/UniqueFile.h"
#include "platform/store/Profile.h"

#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string CacheFolder()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const std::string base = xdg && *xdg == '/' ? std::string(xdg) : platform::HomeFolder() + "/.cache";
    const std::string dir = base + "/vornetcam";
    // ~/.cache too is private when we make it, as XDG's base folders are.
    platform::MakeFolders(dir, 0700);
    return dir;
}

// mkstemp's six characters.
bool IsUniqueSuffix(const char* s)
{
    if (std::strlen(s) != 6)
        return false;
    for (; *s; ++s)
        if (!((*s >= 'a' && *s <= 'z') || (*s >= 'A' && *s <= 'Z') || (*s >= '0' && *s <= '9')))
            return false;
    return true;
}

bool HasPrefixAndSuffix(const char* name, const std::string& prefix)
{
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0 && IsUniqueSuffix(name + prefix.size());
}

// ".vcg-link-<pid>-<n>": an archive link made under a name of its own.
bool IsLinkTemporary(const char* name)
{
    static const char kPrefix[] = ".vcg-link-";
    if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0)
        return false;
    name += sizeof kPrefix - 1;
    bool dash = false;
    for (; *name; ++name)
        if (*name == '-' && !dash)
            dash = true;
        else if (*name < '0' || *name > '9')
            return false;
    return dash;
}

template <typename Matches>
int RemoveIn(const std::string& folder, time_t before, Matches matches)
{
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return 0;
    platform::UniqueFd listFd(::dup(dir.get()));
    DIR* d = listFd ? ::fdopendir(listFd.get()) : nullptr;
    if (!d)
        return 0;
    listFd.release();
    int removed = 0;
    while (const dirent* e = ::readdir(d)) {
        struct stat st{};
        if (!matches(e->d_name) || ::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_mtime >= before)
            continue;
        if (::unlinkat(dir.get(), e->d_name, 0) == 0)
            ++removed;
    }
    ::closedir(d);
    return removed;
}

} // namespace

std::string TmpFolder()
{
    // POSIX's TMPDIR first, as GLib and Qt read it; TMP for those who set that.
    std::string dir = "/tmp";
    for (const char* name : {"TMPDIR", "TMP"})
        if (const char* tmp = std::getenv(name); tmp && *tmp) {
            dir = tmp;
            break;
        }
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

std::vector<std::string> TemporaryFolders()
{
    return {TmpFolder(), CacheFolder(), platform::ProfileFolder()};
}

int RemoveStaleTemporaryFiles(const std::string& localFile, time_t before)
{
    int removed = 0;
    // The picture to upload, in $TMPDIR, the cache or the settings folder.
    for (const std::string& dir : TemporaryFolders())
        removed += RemoveIn(dir, before, [](const char* n) { return HasPrefixAndSuffix(n, "vcg"); });
    // The settings file and the key, each written beside itself.
    const std::string profile = platform::ProfilePath();
    const std::string profileName = profile.substr(profile.rfind('/') + 1) + ".";
    removed += RemoveIn(platform::ProfileFolder(), before,
                        [&](const char* n) { return HasPrefixAndSuffix(n, profileName); });
    removed += RemoveIn(platform::SettingsRoot(), before,
                        [](const char* n) { return HasPrefixAndSuffix(n, "secret.key."); });
    // The picture's replacement and the upload's private copy beside it,
    // also where a symlinked picture really lives; the archive's copies.
    if (!localFile.empty()) {
        std::string target;
        std::vector<std::string> folders{platform::FolderOf(localFile), ArchiveFolder(localFile)};
        if (platform::FinalTarget(localFile, &target) && platform::FolderOf(target) != folders.front())
            folders.push_back(platform::FolderOf(target));
        for (const std::string& dir : folders)
            removed += RemoveIn(dir, before, [](const char* n) {
                return HasPrefixAndSuffix(n, ".vcg-") || HasPrefixAndSuffix(n, ".vcg") || IsLinkTemporary(n);
            });
    }
    return removed;
}
