#pragma once

#include "common/TempDir.h"

#include <cstddef>
#include <string>

// A real small file system, for a full disk and for a second file system: a
// tmpfs of `bytes` mounted on a temporary folder. The mount is made in a
// mount namespace of the calling thread's own (entered on first use), so it
// is seen by that thread and the processes it forks, never outside the test,
// and vanishes with it. Mounting needs root, as CI and the tests have.
class SmallTmpfs {
public:
    explicit SmallTmpfs(size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool ok() const { return m_mounted; }
    // Why the mount failed.
    const std::string& error() const { return m_error; }
    std::string path() const { return m_dir.path(); }
    std::string file(const std::string& name) const { return m_dir.file(name); }

private:
    TempDir m_dir;
    bool m_mounted = false;
    std::string m_error;
};
