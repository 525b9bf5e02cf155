#pragma once

#include "platform/net/KnownHosts.h"
#include "platform/secret/SecretString.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace platform {
class TransferAbort;
}

// Where and how a picture is published: everything a publisher reads, taken
// from the settings in one place (PublishTargetOf, Upload.cpp).
struct PublishTarget {
    std::string transport;  // which publisher: the settings' word for it (FTP/Security)
    std::string host;       // "name", "name:port", or a publisher's own address form
    std::string user;
    platform::SecretString password;// or the private key's passphrase
    bool passwordLost = false; // the stored password could not be decrypted
    std::string directory;  // the server's folder, "" for the login's own
    std::string fileName;   // the published name, relative to `directory`; may hold folders
    bool passive = false;   // FTP's passive mode
    std::string caFile;     // certificates to trust, "" for the system's
    std::string keyFile;    // a private key to log in with, "" for the password
    std::string region;     // an object store's region, "" for its default
    platform::KnownHostsFiles knownHosts; // SSH host keys
    // All an upload may take, connection to last answer: a server that
    // trickles or never ends an answer holds the upload worker no longer.
    std::chrono::seconds timeLimit{120};

    bool operator==(const PublishTarget&) const = default;
};

// One transport's requests, as the shared publishing steps (Publish.cpp)
// use them. Every call returns false on failure with the detail left in
// platform::GetLastError(); names are relative to the target's folder.
class Publisher {
public:
    virtual ~Publisher() = default;

    // The files the transfer library would open by name (a CA file, a key)
    // are regular files of a sane size: a FIFO there would block the
    // upload for good.
    virtual bool FilesUsable() { return true; }
    // Creates the client; nothing is sent yet.
    virtual bool Open() = 0;
    // Connects, logs in and enters the folder; which of the two failed.
    enum class Failure { None, Connection, Folder };
    virtual Failure Connect() = 0;

    // Storing straight onto the published name keeps it whole for its
    // readers: the server replaces it in one step (an object store's PUT, a
    // web server that writes a PUT to a file of its own first). Then the
    // picture is stored under its own name, and there is nothing to rename.
    virtual bool StoresWhole() const { return false; }
    virtual bool Store(const std::string& localPath, const std::string& name) = 0;
    // The size the server keeps for `name`; false when it cannot tell.
    virtual bool StoredSize(const std::string& name, long long& size) = 0;
    // Readable by everyone who may read the folder; true where nothing
    // needs doing.
    virtual bool MakeReadable(const std::string&) { return true; }
    // Renames `from` over `to` in one step where the server allows it.
    virtual bool Rename(const std::string& from, const std::string& to) = 0;
    // After a failed Rename: the server refused only because `to` exists.
    virtual bool RenameRefusedOverExisting(const std::string& to) = 0;
    // True once `name` is gone (or was never there).
    virtual bool Delete(const std::string& name) = 0;
    // The session can still send requests (its connection was not lost).
    virtual bool Connected() const = 0;
    // Ends the session.
    virtual void Close() = 0;
};

// What a publisher tells the log besides failures (an SSH host key trusted
// on first use).
using PublishNotice = std::function<void(const std::string& text)>;

// The publisher for `target.transport`, working under `abort`; empty, with
// the error recorded, for a transport the program does not know. The one
// place that knows which transports there are (Publishers.cpp).
std::unique_ptr<Publisher> MakePublisher(const PublishTarget& target, platform::TransferAbort* abort,
                                         PublishNotice notice);
