#pragma once

#include "platform/net/FtpSession.h"

#include <memory>
#include <string>

namespace platform {

// One WebDAV client over HTTPS (plain HTTP only for an address typed with
// http://), for a few requests on one kept-alive connection: PROPFIND,
// PUT, MOVE, DELETE, HEAD. Every request returns false on failure and leaves
// the detail in platform::GetLastError(): the HTTP status and reason when the
// server answered ("401 Unauthorized", with a note for a redirect or a page
// that is no WebDAV answer), else a libcurl code with its text. Certificates
// and host names are always verified. Redirects are never followed, so the
// credentials go to the address given and nowhere else.
class WebDavSession {
public:
    // FTP/Hostname taken apart: "host", "host:port", "[v6]:port", or
    // "https://host[:port]/base/path/" (http:// alike).
    struct Address {
        bool https = true;
        std::string origin;   // "https://host:port"
        std::string basePath; // percent-encoded, starts and ends with '/'
    };
    // False with the reason in `why` when `hostname` is no usable address.
    static bool ParseAddress(const std::string& hostname, Address& address, std::string& why);

    // With `abort`, which must outlive the session, another thread can end
    // its requests.
    explicit WebDavSession(TransferAbort* abort = nullptr);
    ~WebDavSession();
    WebDavSession(const WebDavSession&) = delete;
    WebDavSession& operator=(const WebDavSession&) = delete;

    // Creates the client handle; `caFile` holds the certificates to trust
    // (the system's store when empty).
    bool Open(const std::string& caFile);
    // Sets the server and the credentials (Basic or Digest, whichever the
    // server asks for); nothing is sent yet.
    bool SetServer(const std::string& hostname, const std::string& user, const SecretString& password);

    // Paths below are relative to the address's base path, unencoded.
    // PROPFIND with depth 0: true when `path` names a WebDAV collection the
    // credentials may read ("" for the base itself).
    bool CheckCollection(const std::string& path);
    bool Put(const std::string& localPath, const std::string& path);
    // MOVE with "Overwrite: T".
    bool Move(const std::string& from, const std::string& to);
    bool Delete(const std::string& path);
    // HEAD: `exists` tells whether the server has `path`; false when it
    // could not tell.
    bool Exists(const std::string& path, bool& exists);
    // The size the server keeps for `path`: PROPFIND's getcontentlength,
    // else HEAD's Content-Length. False when it tells neither.
    bool StoredSize(const std::string& path, long long& size);

    // True when the server is known to write a PUT to a file of its own and
    // rename it over the target, so that a reader of the target sees the
    // old file or the new one, never a part and never nothing: Apache
    // httpd's mod_dav_fs and nginx's dav module do. Apache's MOVE onto an
    // existing file, on the other hand, deletes the target before it
    // renames, and a reader polling every few milliseconds finds the name
    // missing at most replacements. Known from the Server header of the
    // answers so far.
    bool PutReplacesAtomically() const;

    // The final status of the last request (0 when none arrived).
    int LastStatus() const { return m_status; }
    // The last request failed at the transport (no HTTP answer): the
    // server could not be reached, the certificate was refused, a time-out.
    bool TransportFailed() const { return m_transportFailed; }
    // The last request was ended by the abort.
    bool Aborted() const;

    // "https://host:port/base/" + the encoded `path`.
    std::string UrlOf(const std::string& path) const;

    // What the server answered to the last request: its final status line
    // and the headers that tell a WebDAV answer from something else.
    struct Response {
        int status = 0;
        std::string reason;
        std::string contentType;
        std::string location;
        std::string server;
        long long contentLength = -1; // -1 when not given
        std::string body; // the start of it
    };
    // Takes one header line of an answer as libcurl hands it over (line end
    // included): a status line starts a new response.
    static void ReadHeaderLine(const char* data, size_t len, Response& r);

private:
    struct Impl;
    int m_status = 0;
    std::string m_server; // the last Server header seen
    bool m_transportFailed = false;
    TransferAbort* m_abort = nullptr;
    std::unique_ptr<Impl> m_impl;

    // Sends one request; true when a final HTTP answer arrived (whatever
    // its status), false with the error recorded otherwise.
    bool Perform(const char* method, const std::string& url);
    bool Propfind(const std::string& url, const char* body);
    // Records the answer's status as the error, with a note where it needs one.
    bool FailedWithStatus(const char* expected);
};

} // namespace platform
