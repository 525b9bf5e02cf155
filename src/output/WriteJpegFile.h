#pragma once

#include "app/CaptureInfo.h"

#include <string>

// Encodes a bottom-up 24-bit BGR frame (rows padded to 4 bytes) as a baseline
// JPEG at `path`. The file is written under a temporary name in the same
// folder and renamed over `path` only when complete, so a failure never
// truncates an earlier good file and a reader never sees half a file.
// Returns true exactly when `error` is empty at the end; on failure the
// detail for the activity log is recorded with platform::SetLastError.
bool WriteJpegFile(const BITMAPINFOHEADER& bih, const uint8_t* bits, int quality, const std::string& path,
                   std::string* error);
