#pragma once

#include "platform/UniqueFile.h"

#include <string>

namespace platform {

// One running program per settings set: an exclusive flock on a lock file
// in the set's folder. The kernel releases it when the process ends however
// it ends (kill -9 included), so a stale lock never keeps the program out.
class InstanceLock {
public:
    enum class Result { Acquired, HeldByAnother, Failed };

    // Takes the lock on `path` without waiting. On HeldByAnother the file is
    // left as it is; on Failed `problem` receives the errno text.
    Result Acquire(const std::string& path, std::string* problem);

private:
    UniqueFd m_fd;
};

} // namespace platform
