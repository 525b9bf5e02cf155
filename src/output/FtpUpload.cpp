#include "output/FtpUpload.h"

#include "output/ActivityLog.h"
#include "output/WebDavUpload.h"
#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/ftp/FtpSession.h"
#include "platform/store/Profile.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

void FtpUploadFile(const Settings& setup, const std::string& localPath, time_t deliveryTime, ActivityLog& log)
{
    FtpUploadFile(setup.applied.upload, localPath, deliveryTime, log);
}

std::string KnownHostsPath()
{
    return platform::SettingsRoot() + "/known_hosts";
}

platform::FtpSession::KnownHostsFiles KnownHostsLocations()
{
    const std::string ssh = platform::HomeFolder() + "/.ssh/";
    return {KnownHostsPath(),
            {ssh + "known_hosts", ssh + "known_hosts2", "/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"}};
}

namespace {

bool TransportOf(const UploadSettings& s, const platform::FtpSession::KnownHostsFiles& knownHosts,
                 platform::FtpSession::Transport& t)
{
    using Security = platform::FtpSession::Security;
    if (s.transport == Transport::Ftp)
        t.security = Security::None;
    else if (s.transport == Transport::FtpTls)
        t.security = Security::Tls;
    else if (s.transport == Transport::Sftp)
        t.security = Security::Sftp;
    else
        return false;
    t.passive = s.passive;
    t.caFile = s.caFile;
    t.keyFile = s.keyFile;
    t.knownHosts = knownHosts;
    return true;
}

enum class Outcome { Published, Failed, TemporaryLeft };

// After Quit a temporary file left on the server is removed over a fresh
// connection within this time, or left: the program is ending.
constexpr std::chrono::milliseconds kCleanUpAfterQuit{1000};

// Removes what a failed upload left; its own failure is not reported, the
// upload's error is.
template <typename Session>
Outcome RemoveTemporary(Session& ftp, const std::string& tempName, platform::FtpAbort* abort)
{
    const platform::LastError kept = platform::GetLastError();
    // Refused on a live connection, there was nothing to remove (a STOR
    // refused outright) or nothing more to do. An aborted session's
    // connection is gone, whatever it says.
    const bool done = ftp.DeleteFile(tempName) || (ftp.Connected() && !(abort && abort->Aborted()));
    platform::RestoreLastError(kept);
    return done ? Outcome::Failed : Outcome::TemporaryLeft;
}

// Stores the file under its temporary name, makes it readable and renames
// it over the published one, so that the published name always holds a
// whole file. Every step names a file in the current folder; a session of
// another protocol with the same operations (WebDAV: PUT, MOVE with
// overwrite, HEAD, DELETE) publishes through the same steps.
template <typename Session>
Outcome PublishFile(Session& ftp, const std::string& localPath, const std::string& name,
                    ActivityLog& log, platform::FtpAbort* abort)
{
    const std::string tempName = TemporaryName(name);
    if (!ftp.PutFile(localPath, tempName)) {
        log.log_error("ERROR", "Couldn't upload file via ftp");
        return RemoveTemporary(ftp, tempName, abort);
    }
    if (!ftp.MakeWorldReadable(tempName)) {
        platform::AddLastErrorNote("the published file may not be readable by others");
        log.log_error("WARNING", "Couldn't perform site ftp command");
    }
    // Renamed over the published file, it is never missing; only a server
    // that refuses to rename over an existing file needs it deleted first.
    if (ftp.RenameFile(tempName, name))
        return Outcome::Published;
    const platform::LastError renameError = platform::GetLastError();
    long long size = 0;
    const bool exists = ftp.RenameSourceAccepted() && ftp.FileSize(name, size);
    if (!exists) {
        platform::RestoreLastError(renameError);
    } else {
        if (!ftp.DeleteFile(name))
            log.log_error("WARNING", "Couldn't delete existing ftp file");
        if (ftp.RenameFile(tempName, name))
            return Outcome::Published;
    }
    log.log_error("ERROR", "Couldn't rename ftp file");
    return RemoveTemporary(ftp, tempName, abort);
}

// Once the program is ending, the clean-up gets kCleanUpAfterQuit in all,
// closing included: then its own abort ends it wherever it waits.
void RemoveLeftTemporary(const UploadSettings& s, const platform::FtpSession::Transport& transport,
                         platform::FtpAbort* abort)
{
    const bool ending = abort && abort->Aborted();
    platform::FtpAbort limit;
    std::mutex mutex;
    std::condition_variable wake;
    bool finished = false;
    std::thread watchdog;
    if (ending)
        watchdog = std::thread([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!wake.wait_for(lock, kCleanUpAfterQuit, [&] { return finished; }))
                limit.Abort();
        });
    const platform::LastError kept = platform::GetLastError();
    {
        platform::FtpSession cleaner(ending ? &limit : abort);
        if (cleaner.Open(transport) && cleaner.Connect(s.hostname, s.username, s.password) &&
            (s.directory.empty() || cleaner.SetCurrentDirectory(s.directory)))
            cleaner.DeleteFile(TemporaryName(s.filename));
    }
    if (watchdog.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            finished = true;
        }
        wake.notify_one();
        watchdog.join();
    }
    platform::RestoreLastError(kept);
}

} // namespace

void FtpUploadFile(const UploadSettings& s, const std::string& localPath, time_t deliveryTime,
                   ActivityLog& log)
{
    FtpUploadFile(s, KnownHostsLocations(), localPath, deliveryTime, log, nullptr);
}

void FtpUploadFile(const UploadSettings& s, const platform::FtpSession::KnownHostsFiles& knownHosts,
                   const std::string& localPath, time_t deliveryTime, ActivityLog& log, platform::FtpAbort* abort)
{
    // A name that would inject FTP commands is refused before anything is
    // sent, under the step the value belongs to.
    if (!platform::FtpSession::IsSafeArgument(s.directory)) {
        platform::SetLastFtpError(0, "line break or NUL in FTP/Directory refused");
        log.log_error("ERROR", "Couldn't set current ftp directory");
        return;
    }
    if (!platform::FtpSession::IsSafeArgument(s.filename)) {
        platform::SetLastFtpError(0, "line break or NUL in FTP/Filename refused");
        log.log_error("ERROR", "Couldn't upload file via ftp");
        return;
    }

    if (s.transport == Transport::WebDav) {
        WebDavUploadFile(s, localPath, deliveryTime, log, abort);
        return;
    }

    // An unknown security word never falls back to plain FTP.
    platform::FtpSession::Transport transport;
    if (!TransportOf(s, knownHosts, transport)) {
        platform::SetLastFtpError(0, "unknown FTP/Security \"" + s.TransportWord() + "\"");
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }
    // A host key recorded on first use is said in the log.
    transport.notice = [&log](const std::string& text) { log.log_success("", text); };

    // The session closes on every path when it goes out of scope; each
    // failure is logged first, while its detail is still the last error.
    platform::FtpSession ftp(abort);
    if (!ftp.Open(transport)) {
        log.log_error("ERROR", "Couldn't base internet connection");
        return;
    }
    if (s.PasswordLost()) {
        platform::SetLastFtpError(0, "the stored FTP password cannot be decrypted: enter it again in Setup");
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }
    if (!ftp.Connect(s.hostname, s.username, s.password)) {
        log.log_error("ERROR", "Couldn't create ftp internet connection");
        return;
    }
    if (!s.directory.empty() && !ftp.SetCurrentDirectory(s.directory)) {
        log.log_error("ERROR", "Couldn't set current ftp directory");
        return;
    }
    const Outcome outcome = PublishFile(ftp, localPath, s.filename, log, abort);
    if (outcome == Outcome::Published)
        log.log_success("", platform::ClockTime(deliveryTime) + " : Uploaded ftp file successfully");
    // A failure that took the connection with it (a lost connection, Quit
    // during the store) leaves the partial file: a connection of its own
    // removes it, silently.
    if (outcome == Outcome::TemporaryLeft) {
        ftp.Close();
        RemoveLeftTemporary(s, transport, abort);
    }
}

// "_" goes on the file's own name, so that the temporary file lies in the
// published file's folder and never names it: "cams/grab.jpg" is stored as
// "cams/_grab.jpg".
std::string TemporaryName(const std::string& name)
{
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? "_" + name : name.substr(0, slash + 1) + "_" + name.substr(slash + 1);
}
