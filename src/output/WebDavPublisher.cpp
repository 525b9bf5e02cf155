#include "output/WebDavPublisher.h"

#include "platform/LastError.h"
#include "platform/RegularFile.h"

WebDavPublisher::WebDavPublisher(const PublishTarget& target, platform::TransferAbort* abort)
    : m_target(target), m_session(abort)
{
}

// libcurl opens the CA file by name with a blocking open: a FIFO there would
// hold the upload for good.
bool WebDavPublisher::FilesUsable()
{
    std::string problem;
    if (m_target.caFile.empty() || platform::CheckRegularFile(m_target.caFile, size_t{16} << 20, &problem))
        return true;
    platform::SetLastFtpError(0, "FTP/CAFile " + m_target.caFile + ": " + problem);
    return false;
}

// One PROPFIND checks the server, the login and the folder before a byte of
// the picture is sent. A folder that is missing or no folder is the
// folder's failure; anything else is the connection's.
Publisher::Failure WebDavPublisher::Connect()
{
    if (!m_session.SetServer(m_target.host, m_target.user, m_target.password))
        return Failure::Connection;
    const std::string& folder = m_target.directory;
    if (m_session.CheckCollection(folder))
        return Failure::None;
    const int status = m_session.LastStatus();
    const bool folderFault = !folder.empty() && !m_session.TransportFailed() &&
                             (status == 404 || status == 409 || status == 403 || status == 207);
    return folderFault ? Failure::Folder : Failure::Connection;
}

std::string WebDavPublisher::PathOf(const std::string& name) const
{
    std::string path = m_target.directory;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    size_t start = 0;
    while (start < name.size() && name[start] == '/')
        ++start;
    return path.empty() ? name.substr(start) : path + "/" + name.substr(start);
}

// A MOVE with "Overwrite: T". A server that copies instead keeps the
// temporary file, and a copy can be read half-written: an error.
bool WebDavPublisher::Rename(const std::string& from, const std::string& to)
{
    if (!m_session.Move(PathOf(from), PathOf(to)))
        return false;
    bool left = false;
    if (m_session.Exists(PathOf(from), left) && left) {
        platform::SetLastFtpError(0, "the server copied " + PathOf(from) + " instead of moving it");
        return false;
    }
    return true;
}

// The answers with which a server refuses to replace an existing file by a
// MOVE; any other refusal would refuse the MOVE after a DELETE too.
bool WebDavPublisher::RenameRefusedOverExisting(const std::string&)
{
    const int status = m_session.LastStatus();
    return !m_session.TransportFailed() && (status == 412 || status == 403);
}

bool WebDavPublisher::Delete(const std::string& name)
{
    if (m_session.Delete(PathOf(name)))
        return true;
    return !m_session.TransportFailed() && m_session.LastStatus() == 404;
}
