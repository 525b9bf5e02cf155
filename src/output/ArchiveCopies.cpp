#include "output/ArchiveCopies.h"

#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/ReplaceFile.h"
#include "platform/UniqueFile.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

struct Copy {
    std::string name; // "YYYYMMDD-HHMMSS.jpg": sorts by time
    time_t when = 0;
    uint64_t size = 0;
    nlink_t links = 1;
};

// The archive copies in the folder open as `dir`, oldest first.
std::vector<Copy> ListCopies(int dir)
{
    std::vector<Copy> copies;
    platform::UniqueFd listFd(::dup(dir));
    if (!listFd)
        return copies;
    DIR* d = ::fdopendir(listFd.get());
    if (!d)
        return copies;
    listFd.release(); // the directory stream closes it
    while (const dirent* e = ::readdir(d)) {
        Copy c;
        c.name = e->d_name;
        struct stat st{};
        if (!IsArchiveName(c.name, &c.when) || ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0
            || !S_ISREG(st.st_mode))
            continue;
        c.size = static_cast<uint64_t>(st.st_size);
        c.links = st.st_nlink;
        copies.push_back(std::move(c));
    }
    ::closedir(d);
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.name < b.name; });
    return copies;
}

int Digits(const std::string& s, size_t at, size_t n)
{
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

uint64_t Available(int dir)
{
    struct statvfs vfs{};
    if (::fstatvfs(dir, &vfs) != 0)
        return 0;
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

} // namespace

std::string ArchiveFolder(const std::string& localFile)
{
    return localFile + ".Archive";
}

bool IsArchiveName(const std::string& name, time_t* when)
{
    if (name.size() != 19 || name[8] != '-' || name.compare(15, 4, ".jpg") != 0)
        return false;
    struct tm t{};
    t.tm_year = Digits(name, 0, 4) - 1900;
    t.tm_mon = Digits(name, 4, 2) - 1;
    t.tm_mday = Digits(name, 6, 2);
    t.tm_hour = Digits(name, 9, 2);
    t.tm_min = Digits(name, 11, 2);
    t.tm_sec = Digits(name, 13, 2);
    if (t.tm_year < 0 || t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour < 0
        || t.tm_hour > 23 || t.tm_min < 0 || t.tm_min > 59 || t.tm_sec < 0 || t.tm_sec > 60)
        return false;
    if (when) {
        t.tm_isdst = -1;
        *when = std::mktime(&t);
    }
    return true;
}

bool MakeArchiveCopy(const std::string& localFile, const std::string& writtenFile, bool mayLink)
{
    const std::string name = platform::FormatLocalTime(time(nullptr), "%Y%m%d-%H%M%S");
    const std::string dir = ArchiveFolder(localFile);
    // Made readable for others like the copies in it, whatever the umask; an
    // existing folder keeps its mode.
    if (::mkdir(dir.c_str(), 0755) == 0)
        ::chmod(dir.c_str(), 0755);
    if (!platform::LinkOrCopyFile(writtenFile, dir + "/" + name + ".jpg", mayLink)) {
        platform::SetLastError(errno);
        return false;
    }
    return true;
}

void PruneArchive(const std::string& folder, uint32_t days, uint32_t maxMB, time_t now)
{
    if (days == 0 && maxMB == 0)
        return;
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return;
    const std::vector<Copy> copies = ListCopies(dir.get());
    uint64_t total = 0;
    for (const Copy& c : copies)
        total += c.size;
    const uint64_t cap = maxMB > 0 ? uint64_t{maxMB} << 20 : UINT64_MAX;
    const time_t oldest = days > 0 ? now - static_cast<time_t>(days) * 86400 : std::numeric_limits<time_t>::min();
    for (const Copy& c : copies) {
        if (c.when >= oldest && total <= cap)
            break;
        // A copy that cannot be removed still counts as dealt with, so that
        // one stuck file does not take every newer copy with it.
        ::unlinkat(dir.get(), c.name.c_str(), 0);
        total -= c.size;
    }
}

bool FreeArchiveSpace(const std::string& folder, uint64_t bytes)
{
    const platform::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return false;
    bool removed = false;
    for (const Copy& c : ListCopies(dir.get())) {
        if (Available(dir.get()) >= bytes)
            break;
        if (c.links == 1 && ::unlinkat(dir.get(), c.name.c_str(), 0) == 0)
            removed = true;
    }
    return removed;
}
