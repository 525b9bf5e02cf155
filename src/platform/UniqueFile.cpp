#include "platform/UniqueFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <vector>

namespace platform {

int CreateUniqueFile(const std::string& prefix, std::string* path)
{
    const std::string pattern = prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0 && path)
        *path = name.data();
    return fd;
}

} // namespace platform
