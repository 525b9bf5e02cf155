#pragma once

#include "output/Publisher.h"
#include "platform/net/WebDavSession.h"

// Publishes over WebDAV (WebDavSession): the target's host is the server's
// address, perhaps with a base path, its folder a collection below it.
class WebDavPublisher : public Publisher {
public:
    WebDavPublisher(const PublishTarget& target, platform::TransferAbort* abort);

    bool FilesUsable() override;
    bool Open() override { return m_session.Open(m_target.caFile); }
    Failure Connect() override;
    bool StoresWhole() const override { return m_session.PutReplacesAtomically(); }
    bool Store(const std::string& localPath, const std::string& name) override
    {
        return m_session.Put(localPath, PathOf(name));
    }
    bool StoredSize(const std::string& name, long long& size) override
    {
        return m_session.StoredSize(PathOf(name), size);
    }
    bool Rename(const std::string& from, const std::string& to) override;
    bool RenameRefusedOverExisting(const std::string& to) override;
    bool Delete(const std::string& name) override;
    // Each request may open a connection of its own.
    bool Connected() const override { return true; }
    void Close() override {}

private:
    std::string PathOf(const std::string& name) const;

    const PublishTarget& m_target;
    platform::WebDavSession m_session;
};
