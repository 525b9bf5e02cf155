#pragma once

#include "platform/ftp/FtpSession.h"
#include "settings/Settings.h"

#include <ctime>
#include <string>

class ActivityLog;

// The upload step of a delivery: publishes the file at `localPath` on the FTP
// server of the applied settings under FTP/Filename, never leaving a
// half-written file under that name. Logs its own outcome through `log`
// (one line per failure, at most one success line stamped with
// `deliveryTime`).
void FtpUploadFile(const Settings& setup, const std::string& localPath, time_t deliveryTime, ActivityLog& log);

// The same, from the applied settings alone.
void FtpUploadFile(const UploadSettings& settings, const std::string& localPath, time_t deliveryTime,
                   ActivityLog& log);

// The same off the main thread: nothing read from the environment or the
// profile (the SFTP host keys' files are given), and `abort`, when given,
// ends the upload from another thread.
void FtpUploadFile(const UploadSettings& settings, const platform::FtpSession::KnownHostsFiles& knownHosts,
                   const std::string& localPath, time_t deliveryTime, ActivityLog& log,
                   platform::FtpAbort* abort);

// The name a file is stored under before it replaces `name`: "_" on the
// file's own name, in the same folder.
std::string TemporaryName(const std::string& name);

// The SFTP host keys trusted so far, under the settings root (mode 0600).
std::string KnownHostsPath();

// Where SFTP host keys are looked up, as ssh looks them up: KnownHostsPath(),
// where new keys are recorded, then OpenSSH's files, read only: the user's
// (~/.ssh/known_hosts, known_hosts2) and the system's
// (/etc/ssh/ssh_known_hosts, ssh_known_hosts2). A key verified with ssh is
// trusted, and one that differs from it refused.
platform::FtpSession::KnownHostsFiles KnownHostsLocations();
