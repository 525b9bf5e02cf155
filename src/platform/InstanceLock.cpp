#include "platform/InstanceLock.h"

#include "platform/LastError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace platform {

InstanceLock::Result InstanceLock::Acquire(const std::string& path, std::string* problem)
{
    // No O_TRUNC and nothing written: the file only carries the lock. Not a
    // link, and no blocking open of whatever else might stand there.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    struct stat st{};
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) {
        if (problem)
            *problem = "not a regular file";
        return Result::Failed;
    }
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        if (err == EWOULDBLOCK)
            return Result::HeldByAnother;
        if (problem)
            *problem = ErrnoText(err);
        return Result::Failed;
    }
    m_fd = std::move(fd);
    return Result::Acquired;
}

} // namespace platform
