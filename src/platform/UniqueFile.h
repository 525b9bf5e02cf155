#pragma once

#include <string>

namespace platform {

// Creates a new, empty file named `prefix` followed by six unique characters,
// atomically (never by guessing a free name), mode 0600, close-on-exec.
// Returns its descriptor and stores the name in `path`; -1 with errno set on
// failure.
int CreateUniqueFile(const std::string& prefix, std::string* path);

} // namespace platform
