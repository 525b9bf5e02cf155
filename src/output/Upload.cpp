/*
 * Turns upload settings into a PublishTarget and hands it to Publish. Each shorter UploadFile
 * overload supplies what the next one needs, first the applied settings, then the known_hosts
 * paths, so all of them end in the one call to Publish.
 */
#include "output/Upload.h"

#include "output/Publish.h"
#include "platform/store/Profile.h"

// UploadQueue compares the result with its previous target, so a value copied here can decide
// whether two grabs share one.
PublishTarget PublishTargetOf(const UploadSettings& s, const platform::KnownHostsFiles& knownHosts)
{
    PublishTarget t;
    t.transport = s.TransportWord();
    t.host = s.hostname;
    t.user = s.username;
    t.password = s.password;
    t.passwordLost = s.PasswordLost();
    t.directory = s.directory;
    t.fileName = s.filename;
    t.passive = s.passive;
    t.caFile = s.caFile;
    t.keyFile = s.keyFile;
    t.region = s.region;
    t.knownHosts = knownHosts;
    return t;
}

void UploadFile(const Settings& setup, const std::string& localPath, time_t deliveryTime, ActivityLog& log)
{
    UploadFile(setup.applied.upload, localPath, deliveryTime, log);
}

void UploadFile(const UploadSettings& s, const std::string& localPath, time_t deliveryTime, ActivityLog& log)
{
    // The null abort leaves no handle for ending this upload from another thread.
    UploadFile(s, KnownHostsLocations(), localPath, deliveryTime, log, nullptr);
}

void UploadFile(const UploadSettings& s, const platform::KnownHostsFiles& knownHosts,
                const std::string& localPath, time_t deliveryTime, ActivityLog& log, platform::TransferAbort* abort)
{
    Publish(PublishTargetOf(s, knownHosts), localPath, deliveryTime, log, abort);
}

std::string KnownHostsPath()
{
    return platform::SettingsRoot() + "/known_hosts";
}

platform::KnownHostsFiles KnownHostsLocations()
{
    const std::string ssh = platform::HomeFolder() + "/.ssh/";
    return {KnownHostsPath(),
            {ssh + "known_hosts", ssh + "known_hosts2", "/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"}};
}
