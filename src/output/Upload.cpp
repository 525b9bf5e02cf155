#include "output/Upload.h"

#include "output/Publish.h"
#include "platform/store/Profile.h"

PublishTarget PublishTargetOf(const Settings::Applied& s, const platform::KnownHostsFiles& knownHosts)
{
    PublishTarget t;
    t.transport = s.strFtpSecurity;
    t.host = s.strFtpHostname;
    t.user = s.strFtpUsername;
    t.password = s.strFtpPassword;
    t.passwordLost = s.bFtpPasswordLost;
    t.directory = s.strFtpDirectory;
    t.fileName = s.strFtpFilename;
    t.passive = s.bFtpPassive != 0;
    t.caFile = s.strFtpCAFile;
    t.keyFile = s.strFtpKeyFile;
    t.knownHosts = knownHosts;
    return t;
}

void UploadFile(const Settings& setup, const std::string& localPath, time_t deliveryTime, ActivityLog& log)
{
    UploadFile(setup.m_applied, localPath, deliveryTime, log);
}

void UploadFile(const Settings::Applied& s, const std::string& localPath, time_t deliveryTime, ActivityLog& log)
{
    UploadFile(s, KnownHostsLocations(), localPath, deliveryTime, log, nullptr);
}

void UploadFile(const Settings::Applied& s, const platform::KnownHostsFiles& knownHosts,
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
