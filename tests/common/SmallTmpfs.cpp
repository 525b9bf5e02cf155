/*
 * Mounts a size-limited tmpfs over a temporary folder after moving the calling thread into a mount
 * namespace of its own; failures end up as text in m_error.
 */
#include "common/SmallTmpfs.h"

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <sys/mount.h>

namespace {

// Our own copy of the mount table, whose new mounts never propagate back.
bool EnterPrivateMountNamespace(std::string* error)
{
    // Kept per thread because unshare moves only the calling thread. A failure is remembered and
    // not tried again.
    static thread_local int entered = 0; // 0 not tried, 1 done, -errno failed
    if (entered == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            entered = -errno;
        else
            entered = 1;
    }
    if (entered < 0)
        *error = std::string("private mount namespace: ") + std::strerror(-entered);
    return entered > 0;
}

} // namespace

SmallTmpfs::SmallTmpfs(size_t bytes)
{
    if (!EnterPrivateMountNamespace(&m_error))
        return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", m_dir.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        m_error = std::string("mount tmpfs: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs()
{
    // MNT_DETACH succeeds even while files are open, and it runs before m_dir is destroyed.
    if (m_mounted)
        ::umount2(m_dir.path().c_str(), MNT_DETACH);
}
