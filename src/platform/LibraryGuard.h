#pragma once

namespace platform {

// The process-wide start-up of the libraries behind the platform layer (the
// network library's global state), held for the program's lifetime: made
// before any thread uses them, ended after the last user is gone. One at a
// time.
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
