#pragma once

#include "output/Publisher.h"
#include "settings/Settings.h"

#include <ctime>
#include <string>

class ActivityLog;

// The upload step of a delivery: publishes the file at `localPath` as the
// applied upload settings say (Publish.h), logging its own outcome.
void UploadFile(const Settings& setup, const std::string& localPath, time_t deliveryTime, ActivityLog& log);
void UploadFile(const UploadSettings& settings, const std::string& localPath, time_t deliveryTime,
                ActivityLog& log);
// The same off the main thread: nothing read from the environment or the
// profile (the SSH host keys' files are given), and `abort`, when given,
// ends the upload from another thread.
void UploadFile(const UploadSettings& settings, const platform::KnownHostsFiles& knownHosts,
                const std::string& localPath, time_t deliveryTime, ActivityLog& log,
                platform::TransferAbort* abort);

// What a publisher reads, from the applied settings: the one function that
// knows the upload settings' fields.
PublishTarget PublishTargetOf(const UploadSettings& settings, const platform::KnownHostsFiles& knownHosts);

// The SSH host keys trusted so far, under the settings root (mode 0600).
std::string KnownHostsPath();

// Where SSH host keys are looked up, as ssh looks them up: KnownHostsPath(),
// where new keys are recorded, then OpenSSH's files, read only: the user's
// (~/.ssh/known_hosts, known_hosts2) and the system's
// (/etc/ssh/ssh_known_hosts, ssh_known_hosts2). A key verified with ssh is
// trusted, and one that differs from it refused.
platform::KnownHostsFiles KnownHostsLocations();
