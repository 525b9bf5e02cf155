#include "output/S3Publisher.h"

#include "platform/LastError.h"
#include "platform/RegularFile.h"

S3Publisher::S3Publisher(const PublishTarget& target, platform::TransferAbort* abort)
    : m_target(target), m_client(abort)
{
}

// libcurl opens the CA file by name with a blocking open: a FIFO there would
// hold the upload for good.
bool S3Publisher::FilesUsable()
{
    std::string problem;
    if (m_target.caFile.empty() || platform::CheckRegularFile(m_target.caFile, size_t{16} << 20, &problem))
        return true;
    platform::SetLastFtpError(0, "FTP/CAFile " + m_target.caFile + ": " + problem);
    return false;
}

// The options are checked here; the store itself is the first request, so a
// wrong key or bucket shows in the store's line with the server's own code.
Publisher::Failure S3Publisher::Connect()
{
    platform::S3Client::Options o;
    o.endpoint = m_target.host;
    o.region = m_target.region;
    o.directory = m_target.directory;
    o.accessKey = m_target.user;
    o.secret = m_target.password;
    o.caFile = m_target.caFile;
    // The whole upload is bounded by the publish's own time limit.
    o.deadline = m_target.timeLimit;
    return m_client.Open(o) ? Failure::None : Failure::Connection;
}

bool S3Publisher::Store(const std::string& localPath, const std::string& name)
{
    return m_client.PutObject(localPath, name);
}

bool S3Publisher::StoredSize(const std::string& name, long long& size)
{
    return m_client.HeadObject(name, size) && size >= 0;
}

// A refused canned ACL left the object stored without it; that is said as a
// refused chmod would be.
bool S3Publisher::MakeReadable(const std::string&)
{
    if (!m_client.AclRefused())
        return true;
    platform::SetLastFtpError(m_client.AclError().status, m_client.AclError().text);
    return false;
}
