#pragma once

#include "platform/FrameGeometry.h"

#include <string>

// Where WriteJpegFile put the JPEG.
struct JpegFileWritten {
    std::string target;   // the file written: the path with its symlinks followed
    bool inPlace = false; // written into the existing file (its folder refused new files)
};

// Encodes a bottom-up 24-bit BGR frame (rows padded to 4 bytes) as a baseline
// JPEG at `path`, mode 0644. The file is written under a temporary name in
// the same folder and renamed over `path` only when complete, so a failure
// never truncates an earlier good file and a reader never sees half a file.
// A symlink at `path` stays: its final target is replaced. Only when that
// folder refuses new files but the file itself is writable is the file
// written in place (see platform::BeginReplace).
// Returns true exactly when `error` is empty at the end; on failure the
// detail for the activity log is recorded with platform::SetLastError.
bool WriteJpegFile(const BITMAPINFOHEADER& bih, const uint8_t* bits, int quality, const std::string& path,
                   std::string* error, JpegFileWritten* written = nullptr);
