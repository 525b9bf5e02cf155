#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The archive of a local file: "<file>.Archive/YYYYMMDD-HHMMSS.jpg", one copy
// per saved grab, named after the local time it was made.

std::string ArchiveFolder(const std::string& localFile);

// True for a name that an archive copy has; `when` receives the local time
// in the name.
bool IsArchiveName(const std::string& name, time_t* when = nullptr);

// Makes the archive copy of the grab just saved to `localFile`, whose data
// is in `writtenFile` (the file actually written: symlinks followed). The
// copy is a hard link when `mayLink` and the file systems allow it: the local
// file is always replaced by a rename, so the link keeps this grab unchanged.
// False with the errno recorded (platform::SetLastError) when no copy could
// be made; no partial copy remains.
bool MakeArchiveCopy(const std::string& localFile, const std::string& writtenFile, bool mayLink);

// Removes the oldest archive copies in `folder` until none is older than
// `days` days (0: any age) and together they take at most `maxMB` MB of 2^20
// bytes (0: any size). Only regular files named like archive copies are
// touched; their age is the time in their name.
void PruneArchive(const std::string& folder, uint32_t days, uint32_t maxMB, time_t now);

// For a full disk: removes the oldest archive copies in `folder` until its
// file system has `bytes` available. Copies that share their data with
// another name (the link to the file being published) free nothing and stay.
// True when at least one copy was removed.
bool FreeArchiveSpace(const std::string& folder, uint64_t bytes);
