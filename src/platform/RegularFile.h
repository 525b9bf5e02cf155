#pragma once

#include "platform/UniqueFile.h"

#include <cstddef>
#include <string>

// Opening a file named by the user or found beside the settings (a key, a
// logo, a certificate): only a regular file is read, and never with a
// blocking open. A FIFO would hang the caller in open(), a device such as
// /dev/zero would feed bytes without end.
namespace platform {

// Opens `path` for reading: O_NONBLOCK (a FIFO without writer does not
// block), then fstat on the descriptor, so what is checked is what is read.
// No descriptor when it is missing, unreadable, not a regular file or larger
// than `maxBytes`; `problem` then says why in a few words ("not a regular
// file", "larger than 1 MB", "2: No such file or directory") and `err`, when
// given, receives the errno (0 for the shape problems).
UniqueFd OpenRegularFile(const std::string& path, size_t maxBytes, std::string* problem, int* err = nullptr);

// The same check without keeping the file open: for files another library
// opens by name (a CA bundle, a private key).
bool CheckRegularFile(const std::string& path, size_t maxBytes, std::string* problem);

// Reads the whole of a file opened by OpenRegularFile, never more than
// `maxBytes` (it may grow while being read). False with `problem` set on a
// read error, when it grew past the cap, or when memory is too short for it
// (ENOMEM); `err`, when given, receives the errno (0 for the cap).
bool ReadBounded(int fd, size_t maxBytes, std::string* bytes, std::string* problem, int* err = nullptr);

// "1 MB", "64 KB", "123 bytes": a cap as a problem text names it.
std::string SizeText(size_t bytes);

} // namespace platform
