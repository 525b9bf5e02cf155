#include "output/FtpUpload.h"

#include "app/CSampleGrabberCB.h"
#include "output/WebDavUpload.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/ftp/FtpSession.h"
#include "platform/store/Profile.h"

void FtpUploadFile(const CSetupDlg& setup, const std::string& localPath, time_t deliveryTime, CSampleGrabberCB& log)
{
    FtpUploadFile(setup.m_applied, localPath, deliveryTime, log);
}

std::string KnownHostsPath()
{
    return platform::SettingsRoot() + "/known_hosts";
}

namespace {

bool TransportOf(const CSetupDlg::Applied& s, const std::string& knownHostsFile, platform::FtpSession::Transport& t)
{
    using Security = platform::FtpSession::Security;
    if (s.strFtpSecurity == "none")
        t.security = Security::None;
    else if (s.strFtpSecurity == "tls")
        t.security = Security::Tls;
    else if (s.strFtpSecurity == "sftp")
        t.security = Security::Sftp;
    else
        return false;
    t.passive = s.bFtpPassive != 0;
    t.caFile = s.strFtpCAFile;
    t.keyFile = s.strFtpKeyFile;
    t.knownHostsFile = knownHostsFile;
    return true;
}

} // namespace

void FtpUploadFile(const CSetupDlg::Applied& s, const std::string& localPath, time_t deliveryTime,
                   CSampleGrabberCB& log)
{
    FtpUploadFile(s, KnownHostsPath(), localPath, deliveryTime, log, nullptr);
}

void FtpUploadFile(const CSetupDlg::Applied& s, const std::string& knownHostsFile, const std::string& localPath,
                   time_t deliveryTime, CSampleGrabberCB& log, platform::FtpAbort* abort)
{
    const std::string tempName = "_" + s.strFtpFilename;

    // A name that would inject FTP commands is refused before anything is
    // sent, under the step the value belongs to.
    if (!platform::FtpSession::IsSafeArgument(s.strFtpDirectory)) {
        platform::SetLastFtpError(0, "line break or NUL in FTP/Directory refused");
        log.log_error("ERROR", "Couldn't set current ftp directory");
        return;
    }
    if (!platform::FtpSession::IsSafeArgument(s.strFtpFilename)) {
        platform::SetLastFtpError(0, "line break or NUL in FTP/Filename refused");
        log.log_error("ERROR", "Couldn't upload file via ftp");
        return;
    }

    if (s.strFtpSecurity == "webdav") {
        WebDavUploadFile(s, localPath, deliveryTime, log, abort);
        return;
    }

    // An unknown security word never falls back to plain FTP.
    platform::FtpSession::Transport transport;
    if (!TransportOf(s, knownHostsFile, transport)) {
        platform::SetLastFtpError(0, "unknown FTP/Security \"" + s.strFtpSecurity + "\"");
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }

    // The session closes on every path when it goes out of scope; each
    // failure is logged first, while its detail is still the last error.
    platform::FtpSession ftp(abort);
    if (!ftp.Open(transport)) {
        log.log_error("ERROR", "Couldn't base internet connection");
        return;
    }
    if (s.bFtpPasswordLost) {
        platform::SetLastFtpError(0, "the stored FTP password cannot be decrypted: enter it again in Setup");
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }
    if (!ftp.Connect(s.strFtpHostname, s.strFtpUsername, s.strFtpPassword)) {
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }
    if (!s.strFtpDirectory.empty() && !ftp.SetCurrentDirectory(s.strFtpDirectory)) {
        log.log_error("ERROR", "Couldn't set current ftp directory");
        return;
    }
    if (!ftp.PutFile(localPath, tempName)) {
        log.log_error("ERROR", "Couldn't upload file via ftp");
        return;
    }
    if (!ftp.MakeWorldReadable(tempName))
        log.log_error("WARNING", "Couldn't perform site ftp command");
    if (!ftp.DeleteFile(s.strFtpFilename))
        log.log_error("WARNING", "Couldn't delete existing ftp file");
    if (!ftp.RenameFile(tempName, s.strFtpFilename)) {
        log.log_error("ERROR", "Couldn't rename ftp file");
        return;
    }
    log.log_success("", platform::ClockTime(deliveryTime) + " : Uploaded ftp file successfully");
}
