#include "output/FtpPublisher.h"

#include "platform/LastError.h"
#include "platform/RegularFile.h"

FtpPublisher::FtpPublisher(const PublishTarget& target, platform::FtpSession::Security security,
                           platform::TransferAbort* abort, PublishNotice notice)
    : m_target(target), m_session(abort)
{
    m_transport.security = security;
    m_transport.passive = target.passive;
    m_transport.caFile = target.caFile;
    m_transport.keyFile = target.keyFile;
    m_transport.knownHosts = target.knownHosts;
    m_transport.notice = std::move(notice);
}

// The transfer libraries open the CA file and the private key by name, with
// a blocking open and no bound: a FIFO there would hold the upload (and
// Quit) forever, /dev/zero would feed it without end.
bool FtpPublisher::FilesUsable()
{
    using Security = platform::FtpSession::Security;
    struct File {
        const char* setting;
        const std::string& path;
        bool used;
        size_t maxBytes;
    } const files[] = {
        {"FTP/CAFile", m_target.caFile, m_transport.security == Security::Tls, size_t{16} << 20},
        {"FTP/KeyFile", m_target.keyFile, m_transport.security == Security::Sftp, size_t{1} << 20},
    };
    for (const File& f : files) {
        std::string problem;
        if (!f.used || f.path.empty() || platform::CheckRegularFile(f.path, f.maxBytes, &problem))
            continue;
        platform::SetLastFtpError(0, std::string(f.setting) + " " + f.path + ": " + problem);
        return false;
    }
    return true;
}

Publisher::Failure FtpPublisher::Connect()
{
    if (!m_session.Connect(m_target.host, m_target.user, m_target.password))
        return Failure::Connection;
    if (!m_target.directory.empty() && !m_session.SetCurrentDirectory(m_target.directory))
        return Failure::Folder;
    return Failure::None;
}

// Only once the server took the source name (RNFR) and the target exists as
// a file (SIZE answers for files alone).
bool FtpPublisher::RenameRefusedOverExisting(const std::string& to)
{
    if (!m_session.RenameSourceAccepted())
        return false;
    const platform::LastError renameError = platform::GetLastError();
    long long size = 0;
    if (m_session.FileSize(to, size))
        return true;
    platform::RestoreLastError(renameError);
    return false;
}
