#pragma once

#include "settings/Settings.h"

#include <ctime>
#include <string>

class ActivityLog;

namespace platform {
class FtpAbort;
}

// The upload step for FTP/Security "webdav": the picture is stored under the
// temporary name ("_" on the file's own name) in FTP/Directory and moved over
// FTP/Filename in one step, so that a reader never sees half a picture. It
// logs the lines of the FTP sequence, each with the HTTP status as detail.
// `abort`, when given, ends it from another thread.
void WebDavUploadFile(const UploadSettings& settings, const std::string& localPath, time_t deliveryTime,
                      ActivityLog& log, platform::FtpAbort* abort);
