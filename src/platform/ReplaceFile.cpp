#include "platform/ReplaceFile.h"

#include "platform/UniqueFile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// Keeps errno across the clean-up calls of a failure path.
class ErrnoKeeper {
public:
    ErrnoKeeper() : m_errno(errno) {}
    ~ErrnoKeeper() { errno = m_errno; }

private:
    int m_errno;
};

bool WriteAll(int fd, const char* data, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// A hard link `to` → `from`, replacing an existing `to` in one step.
bool LinkReplacing(const std::string& from, const std::string& to)
{
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    if (errno != EEXIST)
        return false;
    // A file of that name already exists (two grabs within one second): link
    // under a name of our own, then rename over it.
    static std::atomic<unsigned> serial{0};
    const std::string temporary =
        FolderOf(to) + "/.vcg-link-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    ::unlink(temporary.c_str());
    if (::link(from.c_str(), temporary.c_str()) != 0)
        return false;
    const bool ok = ::rename(temporary.c_str(), to.c_str()) == 0;
    ErrnoKeeper keep;
    // Still there when `to` already was this very file (rename then does nothing).
    ::unlink(temporary.c_str());
    return ok;
}

bool CopyReplacing(const std::string& from, const std::string& to)
{
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in)
        return false;
    FileReplacement out;
    if (!BeginReplace(to, &out))
        return false;
    bool ok = true;
    char buf[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            break;
        if (n < 0 || !WriteAll(out.fd.get(), buf, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    in.reset();
    // A network file system may report a full disk only when the file is closed.
    if (out.fd.Close() != 0)
        ok = false;
    if (!ok) {
        ErrnoKeeper keep;
        AbandonReplace(out);
        return false;
    }
    return CommitReplace(out);
}

} // namespace

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool MayFollowLink(const std::string& path)
{
    struct stat link{}, folder{};
    if (::lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
        return true;
    if (::stat(FolderOf(path).c_str(), &folder) != 0)
        return false;
    const uid_t me = ::geteuid();
    const bool othersWrite = (folder.st_mode & S_IWOTH) != 0
                             || ((folder.st_mode & S_IWGRP) != 0 && folder.st_gid != ::getegid())
                             || (folder.st_uid != me && folder.st_uid != 0);
    return !othersWrite || link.st_uid == me || link.st_uid == folder.st_uid;
}

bool FinalTarget(const std::string& path, std::string* target, std::string* refused)
{
    std::string p = path;
    // The kernel's own limit on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
        if (n < 0 || static_cast<size_t>(n) >= sizeof buf) {
            *target = p;
            return true;
        }
        if (!MayFollowLink(p)) {
            if (refused)
                *refused = p;
            errno = EACCES;
            return false;
        }
        const std::string link(buf, static_cast<size_t>(n));
        p = link.front() == '/' ? link : FolderOf(p) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

bool BeginReplace(const std::string& path, FileReplacement* out)
{
    *out = FileReplacement{};
    if (!FinalTarget(path, &out->target, &out->refusedLink))
        return false;
    UniqueFd fd = CreateUniqueFile(FolderOf(out->target) + "/.vcg-", &out->temporary);
    if (fd) {
        // A new file is 0600; a set mode is not subject to the umask.
        ::fchmod(fd.get(), 0644);
        out->fd = std::move(fd);
        return true;
    }
    out->temporary.clear();
    if (errno != EACCES)
        return false;

    // A folder closed to us with the file itself made writable for us (a
    // shared folder): the file can only be written in place. Never a FIFO or
    // device, which could block or swallow the data.
    ErrnoKeeper keep;
    UniqueFd inPlace(::open(out->target.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!inPlace)
        return false;
    struct stat st{};
    if (::fstat(inPlace.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::ftruncate(inPlace.get(), 0) != 0)
        return false;
    ::fcntl(inPlace.get(), F_SETFL, ::fcntl(inPlace.get(), F_GETFL) & ~O_NONBLOCK);
    out->fd = std::move(inPlace);
    return true;
}

bool CommitReplace(const FileReplacement& file)
{
    if (file.InPlace())
        return true;
    if (::rename(file.temporary.c_str(), file.target.c_str()) == 0)
        return true;
    ErrnoKeeper keep;
    ::unlink(file.temporary.c_str());
    return false;
}

void AbandonReplace(const FileReplacement& file)
{
    if (!file.InPlace())
        ::unlink(file.temporary.c_str());
}

bool LinkOrCopyFile(const std::string& from, const std::string& to, bool mayLink)
{
    // Any refused link (another file system, one without links, too many
    // links) still leaves the copy.
    if (mayLink && LinkReplacing(from, to))
        return true;
    return CopyReplacing(from, to);
}

} // namespace platform
