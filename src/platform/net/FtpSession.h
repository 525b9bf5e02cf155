#pragma once

#include "platform/net/KnownHosts.h"
#include "platform/net/TransferAbort.h"
#include "platform/secret/SecretString.h"

#include <QtGlobal>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SftpSession;

// One file-transfer session on one connection: plain FTP (active or passive
// mode), FTP over TLS, or SFTP. Open, connect and log in, change directory,
// store a file, raw command, make a file world-readable, delete, rename, last
// server reply. Every operation returns false on failure and leaves the
// detail in platform::GetLastError(): the server's reply when the server
// answered with an error, else a libcurl code with its text (or a short text
// for a request refused before anything was sent); over SFTP the server's
// status code with its message, or the program's own text. FTP and FTP over
// TLS go through libcurl, SFTP through SftpSession. The session closes
// itself when destroyed.
class FtpSession {
public:
    enum class Security { None, Tls, Sftp };

    using KnownHostsFiles = platform::KnownHostsFiles;

    struct Transport {
        bool passive = false;       // FTP: EPSV then PASV instead of EPRT/PORT
        Security security = Security::None;
        std::string caFile;         // TLS: certificates to trust; the system's store when empty
        std::string keyFile;        // SFTP: private key (the password is its passphrase); password login when empty
        KnownHostsFiles knownHosts; // SFTP: host keys, recorded on first use and required after
        // SFTP: receives what the activity log should say besides failures
        // (a host key trusted on first use), on the session's thread.
        std::function<void(const std::string& text)> notice;
    };

    // With `abort`, which must outlive the session, another thread can end
    // its requests.
    explicit FtpSession(TransferAbort* abort = nullptr);
    ~FtpSession();
    FtpSession(const FtpSession&) = delete;
    FtpSession& operator=(const FtpSession&) = delete;

    // Creates the client handle with the session's fixed options.
    bool Open(const Transport& transport);
    bool Open(); // plain FTP in active mode
    // Connects to `host` ("name", "name:port", "[v6]:port"; port 21, or 22
    // for SFTP, when absent) and logs in. The password never enters a URL
    // and never crosses the network in the clear with TLS or SFTP.
    bool Connect(const std::string& host, const std::string& user, const SecretString& password);
    bool SetCurrentDirectory(const std::string& directory);
    // Stores the local file under `remoteName` (relative to the current
    // directory) in binary type.
    bool PutFile(const std::string& localPath, const std::string& remoteName);
    // Sends one FTP command line as it stands (refused over SFTP); true when
    // the server accepted it.
    bool Command(const std::string& line);
    // "site chmod 644 <name>" with FTP, an SFTP setstat otherwise.
    bool MakeWorldReadable(const std::string& name);
    bool DeleteFile(const std::string& name);
    // Renames `from` to `to`, over an existing `to` where the server allows
    // that (FTP servers on POSIX systems do; an SFTP server does where it
    // offers OpenSSH's posix-rename, which is then used).
    bool RenameFile(const std::string& from, const std::string& to);
    // After a failed RenameFile: false when the server refused the source
    // name already (FTP's RNFR), so the target was never the reason.
    bool RenameSourceAccepted() const { return m_renameSourceAccepted; }
    // The size of a remote file (FTP SIZE, an SFTP stat); false when there
    // is no such file or the server cannot tell (SFTP: or it is a folder).
    bool FileSize(const std::string& name, long long& size);
    // The same without depending on one optional command: SIZE, else the
    // "size" fact of MLST, else the size column of a LIST.
    bool StoredSize(const std::string& name, long long& size);
    // True while the connection made at login is still open.
    bool Connected() const;
    // Ends the session (QUIT when the connection is still up).
    void Close();

    // The last reply line the server sent (with its line end) and its code;
    // 0 and empty before any reply.
    int LastReplyCode() const { return m_reply.code; }
    const std::string& LastReplyText() const { return m_reply.text; }

    // The form FTP/Hostname takes, as error messages explain it (Setup shows
    // its translation).
    static constexpr const char* kHostForm = QT_TRANSLATE_NOOP(
        "FtpSession",
        "enter a host name or address, with :port when the server uses another port (for example ftp.example.com "
        "or 192.0.2.7:2121), without ftp:// or a path");
    // Splits FTP/Hostname into a host for a URL (IPv6 in brackets) and a port.
    static bool SplitHost(const std::string& hostname, std::string& host, int& port, int defaultPort = 21);
    // False when `s` holds CR, LF or NUL, which would end an FTP command line
    // and start another one. Every operation refuses such arguments.
    static bool IsSafeArgument(std::string_view s);
    // Percent-encodes a remote path for the URL, keeping '/' and unreserved bytes.
    static std::string EncodePath(const std::string& path);

    struct Reply {
        int code = 0;
        std::string text;
        bool seen = false; // a reply arrived during the current request
        std::string lines; // every line of the current request's replies, up to kMaxReplyLines bytes
    };
    static constexpr size_t kMaxReplyLines = 4096;
    // Takes one line of the server's as libcurl hands it over (line end
    // included): a line that starts with a reply code is the reply.
    static void ReadReplyLine(const char* data, size_t len, Reply& reply);
    // The size a "213" reply to SIZE gives; false when it gives none.
    static bool SizeOfReply(const Reply& reply, long long& size);
    // The "size" fact of `name` in a "250" reply to MLST.
    static bool SizeOfFacts(const Reply& reply, long long& size);
    // The size a LIST line of `name` gives (Unix "ls -l" or DOS form).
    static bool SizeOfListing(const std::string& listing, const std::string& name, long long& size);

private:
    struct Impl;
    // Written by the client until the handle is gone (cleanup reads the QUIT
    // reply), so it is declared before the handle that refers to it.
    Reply m_reply;
    TransferAbort* m_abort = nullptr;
    std::unique_ptr<Impl> m_impl;        // FTP and FTP over TLS, through libcurl
    std::unique_ptr<SftpSession> m_sftp; // SFTP
    bool m_renameSourceAccepted = false;

    bool Quote(const std::string& line, int expectedClass);
    bool PerformQuote(const std::string& line, const std::string& url);
    bool ListName(const std::string& name, std::string& listing);
    bool Perform(const std::string& url);
    bool Failed(int curlCode);
    static bool SafeName(const std::string& name, const char* what);
};

} // namespace platform
