#pragma once

#include <string>
#include <sys/types.h>
#include <utility>

namespace platform {

// An open file descriptor, closed when its owner goes. Move-only.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor over (to a FILE*, say); this object no longer closes it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any, and takes `fd`. Use Close() where
    // the result of close matters (a network file system may report a full
    // disk only there).
    void reset(int fd = -1);
    // Closes the descriptor now: 0, or -1 with errno set.
    int Close();

private:
    int m_fd = -1;
};

// Creates a new, empty file named `prefix` followed by six unique characters,
// atomically (never by guessing a free name), mode 0600, close-on-exec.
// Returns its descriptor and stores the name in `path`; no descriptor, with
// errno set, on failure.
UniqueFd CreateUniqueFile(const std::string& prefix, std::string* path);

// Creates folder `path` and its missing parents, each new one with exactly
// `mode`, whatever the umask (a umask of 000 must not make them writable by
// all). Existing folders keep their mode. 0, or the errno of the step that
// failed.
int MakeFolders(const std::string& path, mode_t mode);

} // namespace platform
