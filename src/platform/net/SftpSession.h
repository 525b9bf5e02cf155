#pragma once

#include "platform/net/FtpSession.h"

#include <cstddef>
#include <memory>
#include <string>

namespace platform {

// The byte stream SFTP's packets travel on: the SSH channel after Connect;
// any other stream given to Start (the fuzzer's bytes of a server).
class SftpStream {
public:
    virtual ~SftpStream() = default;
    // Up to `size` bytes: the count read, 0 once the stream has ended, -1 on
    // failure.
    virtual long Read(char* buffer, size_t size) = 0;
    // The count written (at least 1), -1 on failure.
    virtual long Write(const char* data, size_t size) = 0;
};

// An SFTP (version 3) session over SSH, spoken by the program itself on a
// libssh2 channel: FtpSession's operations for Security::Sftp. Its own
// protocol code lets it publish with OpenSSH's posix-rename extension,
// which replaces the published file in one step; libssh2's and libcurl's
// SFTP cannot send it. Every operation returns false on failure and leaves
// the detail in platform::GetLastError().
class SftpSession {
public:
    // From `transport`: `keyFile`, the private key, the password being its
    // passphrase (password login when empty); `knownHosts`, the host keys,
    // recorded on first use in the program's own file and required after;
    // `notice`, told when a key is recorded.
    SftpSession(TransferAbort* abort, const FtpSession::Transport& transport);
    ~SftpSession();
    SftpSession(const SftpSession&) = delete;
    SftpSession& operator=(const SftpSession&) = delete;

    // `host` as FtpSession::SplitHost gives it (IPv6 in brackets).
    bool Connect(const std::string& host, int port, const std::string& user, const SecretString& password);
    // Speaks SFTP on `stream` from the version exchange on, as Connect does
    // on its SSH channel once logged in.
    bool Start(std::unique_ptr<SftpStream> stream);
    // Checks that the folder exists; later names are relative to it.
    bool SetCurrentDirectory(const std::string& directory);
    bool PutFile(const std::string& localPath, const std::string& remoteName);
    bool MakeWorldReadable(const std::string& name);
    bool DeleteFile(const std::string& name);
    // Over an existing `to` in one step where the server offers
    // posix-rename@openssh.com; a plain SFTP rename (which OpenSSH refuses
    // over an existing file) otherwise.
    bool RenameFile(const std::string& from, const std::string& to);
    // False when there is no such regular file or the server cannot tell.
    bool FileSize(const std::string& name, long long& size);
    bool Connected() const;
    // Ends the session: a polite close when the connection is healthy, a
    // bounded one otherwise.
    void Close();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform
