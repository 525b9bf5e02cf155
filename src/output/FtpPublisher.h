/*
 * Carries out the publishing steps by handing them to a single session. The constructor fills the
 * transport settings from the target, Open passes them on, and Connect then logs in and enters the
 * target's folder, if it has one. Storing, renaming and deleting need that connection, so they
 * come after it.
 */
#pragma once

#include "output/Publisher.h"
#include "platform/net/FtpSession.h"

// Publishes over FTP, FTP over TLS or SFTP (FtpSession): every step names a
// file in the folder entered at login.
class FtpPublisher : public Publisher {
public:
    FtpPublisher(const PublishTarget& target, platform::FtpSession::Security security,
                 platform::TransferAbort* abort, PublishNotice notice);

    bool FilesUsable() override;
    bool Open() override { return m_session.Open(m_transport); }
    Failure Connect() override;
    bool Store(const std::string& localPath, const std::string& name) override
    {
        return m_session.PutFile(localPath, name);
    }
    bool StoredSize(const std::string& name, long long& size) override { return m_session.StoredSize(name, size); }
    bool MakeReadable(const std::string& name) override { return m_session.MakeWorldReadable(name); }
    bool Rename(const std::string& from, const std::string& to) override { return m_session.RenameFile(from, to); }
    bool RenameRefusedOverExisting(const std::string& to) override;
    bool Delete(const std::string& name) override { return m_session.DeleteFile(name); }
    bool Connected() const override { return m_session.Connected(); }
    void Close() override { m_session.Close(); }

private:
    // Held by reference: the target must outlive this object, as FilesUsable and Connect still
    // read it after construction.
    const PublishTarget& m_target;
    platform::FtpSession::Transport m_transport;
    platform::FtpSession m_session;
};
