#pragma once

namespace platform {

// The process-wide start-up of what the platform layer needs, held for the
// program's lifetime: it checks that sockets can be made, and at the end it
// gives the network library's global state back if a transfer loaded it
// (ftp/CurlLibrary.cpp). One at a time.
class LibraryGuard {
public:
    LibraryGuard();
    ~LibraryGuard();
    LibraryGuard(const LibraryGuard&) = delete;
    LibraryGuard& operator=(const LibraryGuard&) = delete;

    // False when the start-up failed: nothing may use the network then.
    bool Started() const { return m_started; }

private:
    bool m_started = false;
};

} // namespace platform
