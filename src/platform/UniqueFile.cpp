#include "platform/UniqueFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

void UniqueFd::reset(int fd)
{
    if (m_fd >= 0) {
        // A failure on a path that already gave up must not hide its errno.
        const int saved = errno;
        ::close(m_fd);
        errno = saved;
    }
    m_fd = fd;
}

int UniqueFd::Close()
{
    return ::close(release());
}

UniqueFd CreateUniqueFile(const std::string& prefix, std::string* path)
{
    const std::string pattern = prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd && path)
        *path = name.data();
    return fd;
}

int MakeFolders(const std::string& path, mode_t mode)
{
    // Each prefix that ends before a slash, then the whole path.
    for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string dir = path.substr(0, end);
        if (!dir.empty() && dir.back() != '/') {
            if (::mkdir(dir.c_str(), mode) == 0) {
                if (::chmod(dir.c_str(), mode) != 0)
                    return errno;
            } else if (errno != EEXIST) {
                return errno;
            }
        }
        if (end == std::string::npos)
            return 0;
    }
}

} // namespace platform
