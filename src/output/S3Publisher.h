#pragma once

#include "output/Publisher.h"
#include "platform/net/S3Client.h"

// Publishes to S3-compatible object storage (S3Client): the target's host is
// the endpoint, its folder the bucket (and a key prefix below it), its user
// the access key and its password the secret. A PUT replaces an object
// whole, so there is no temporary object and nothing to rename.
class S3Publisher : public Publisher {
public:
    S3Publisher(const PublishTarget& target, platform::TransferAbort* abort);

    bool FilesUsable() override;
    bool Open() override { return true; }
    Failure Connect() override;
    bool StoresWhole() const override { return true; }
    bool Store(const std::string& localPath, const std::string& name) override;
    bool StoredSize(const std::string& name, long long& size) override;
    bool MakeReadable(const std::string& name) override;
    bool Rename(const std::string&, const std::string&) override { return false; }
    bool RenameRefusedOverExisting(const std::string&) override { return false; }
    // Nothing is ever stored under another name.
    bool Delete(const std::string&) override { return true; }
    // Each request has a connection of its own.
    bool Connected() const override { return true; }
    void Close() override {}

private:
    const PublishTarget& m_target;
    platform::S3Client m_client;
};
