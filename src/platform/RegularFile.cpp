#include "platform/RegularFile.h"

#include "platform/LastError.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string SizeText(size_t bytes)
{
    if (bytes >= (size_t{1} << 20) && bytes % (size_t{1} << 20) == 0)
        return std::to_string(bytes >> 20) + " MB";
    if (bytes >= 1024 && bytes % 1024 == 0)
        return std::to_string(bytes >> 10) + " KB";
    return std::to_string(bytes) + " bytes";
}

UniqueFd OpenRegularFile(const std::string& path, size_t maxBytes, std::string* problem, int* err)
{
    auto fail = [&](const std::string& why, int code) {
        if (problem)
            *problem = why;
        if (err)
            *err = code;
        errno = code ? code : EINVAL;
        return UniqueFd();
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return fail(ErrnoText(errno), errno);
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0)
        return fail(ErrnoText(errno), errno);
    if (!S_ISREG(st.st_mode))
        return fail("not a regular file", 0);
    if (static_cast<unsigned long long>(st.st_size) > maxBytes)
        return fail("larger than " + SizeText(maxBytes), 0);
    // Reads from here on may block as usual (a regular file never would,
    // but a network file system honours the flag in its own way).
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0)
        ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    if (problem)
        problem->clear();
    if (err)
        *err = 0;
    return fd;
}

bool CheckRegularFile(const std::string& path, size_t maxBytes, std::string* problem)
{
    return static_cast<bool>(OpenRegularFile(path, maxBytes, problem));
}

bool ReadBounded(int fd, size_t maxBytes, std::string* bytes, std::string* problem, int* err)
{
    auto fail = [&](int code, const std::string& why) {
        if (problem)
            *problem = why;
        if (err)
            *err = code;
        return false;
    };
    // The file's size sizes the buffer (one byte more shows that it grew),
    // never the cap itself; memory too short for it is a failure to report,
    // not an end of the program.
    try {
        struct stat st{};
        const size_t size = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
        std::string text(std::min(size, maxBytes) + 1, '\0');
        size_t got = 0;
        for (;;) {
            if (got == text.size()) {
                if (text.size() > maxBytes)
                    break;
                text.resize(std::min(text.size() * 2, maxBytes + 1));
            }
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(errno, ErrnoText(errno));
            if (n == 0)
                break;
            got += static_cast<size_t>(n);
        }
        if (got > maxBytes)
            return fail(0, "larger than " + SizeText(maxBytes));
        text.resize(got);
        *bytes = std::move(text);
    } catch (const std::bad_alloc&) {
        return fail(ENOMEM, ErrnoText(ENOMEM));
    }
    if (err)
        *err = 0;
    return true;
}

} // namespace platform
