#pragma once

#include "platform/net/TransferAbort.h"
#include "platform/secret/SecretString.h"

#include <chrono>
#include <memory>
#include <string>

namespace platform {

// A client of S3-compatible object storage (Amazon S3, Ceph's RADOS Gateway,
// MinIO, ...) for the two requests a camera needs: PUT an object from a local
// file, and HEAD it for the size the server stored. A PUT replaces an object
// whole, so a reader sees the old picture or the new one, never a part.
//
// Requests are signed with AWS Signature Version 4 by libcurl, with the
// payload's SHA-256 sent and signed as well (gateways refuse a signature
// without it, and the server then checks the bytes it received). HTTPS by
// default, certificates and host names always verified; plain HTTP only for
// an endpoint typed with http://. Redirects are never followed and no proxy
// is used, so the signed request goes to the endpoint given and nowhere else.
//
// Every request returns false on failure, with the detail in Error() and in
// platform::GetLastError() for the activity log.
class S3Client {
public:
    enum class Addressing {
        Path,          // https://endpoint/bucket/key: works with every server and with an IP address
        VirtualHosted, // https://bucket.endpoint/key: what AWS prefers; needs a host name
    };

    struct Options {
        // "host", "host:port", "[v6]:port", optionally after https:// or http://.
        std::string endpoint;
        std::string region; // "us-east-1" when empty
        // "bucket" or "bucket/prefix/of/keys": object names are put below the prefix.
        std::string directory;
        std::string accessKey;
        SecretString secret;
        Addressing addressing = Addressing::Path;
        // A canned ACL sent with each PUT ("public-read", ...); none when empty.
        std::string cannedAcl;
        std::string caFile; // certificates to trust; the system's store when empty
        std::chrono::seconds connectTimeout{10};
        // A request that moves less than one byte a second for this long ends.
        std::chrono::seconds stallTimeout{30};
        // The longest one request may take, whatever the server does.
        std::chrono::seconds deadline{300};
        // Bytes a second a PUT may send at most (a slow uplink kept usable); 0 = no limit.
        long long sendLimit = 0;
    };

    struct Error {
        enum class Kind {
            None,
            Refused,   // refused before anything was sent (bad options, unreadable file)
            Transport, // no answer: no connection, certificate refused, timed out, cut off
            Aborted,   // ended by Abort()
            Server,    // the server answered with an error
            Size,      // the server stored another size than was sent
        };
        Kind kind = Kind::None;
        int status = 0;      // HTTP status, when the server answered
        int curlCode = 0;    // libcurl's code, when no answer came
        std::string code;    // S3's error code ("NoSuchBucket"), when it sent one
        std::string message; // S3's own message, when it sent one
        // The whole of it as the log shows it, on one line.
        std::string text;
        long long skewSeconds = 0; // RequestTimeTooSkewed: this clock minus the server's
    };

    // With `abort`, which must outlive the client, another thread can end its
    // requests as well as with Abort().
    explicit S3Client(TransferAbort* abort = nullptr);
    ~S3Client();
    S3Client(const S3Client&) = delete;
    S3Client& operator=(const S3Client&) = delete;

    // Checks the options and creates the client; nothing is sent yet.
    bool Open(const Options& options);

    // Stores the local file as the object `name` (below the prefix; it may
    // hold folders: "cam1/latest.jpg"), Content-Type image/jpeg. When the
    // server refuses the canned ACL, the object is stored without it and the
    // PUT succeeds with AclRefused() set: the picture is published, maybe not
    // readable by everyone (as a refused chmod leaves a file on FTP).
    bool PutObject(const std::string& localPath, const std::string& name);
    bool AclRefused() const { return m_aclRefused; }
    const Error& AclError() const { return m_aclError; }
    // The size of the object as the server stores it; -1 when the server
    // answers without one.
    bool HeadObject(const std::string& name, long long& size);
    // PutObject, then HeadObject: false when the server holds another number
    // of bytes than were sent. A server that tells no size passes, with
    // SizeUntold() set for a warning.
    bool Publish(const std::string& localPath, const std::string& name);
    bool SizeUntold() const { return m_sizeUntold; }

    // Ends the running request within a moment and every later one before it
    // starts, from any thread. For good: it serves a program that is ending.
    void Abort();

    const Error& LastError() const { return m_error; }

    // Exposed for tests: the URL of object `name` under the options given
    // to Open (empty before).
    std::string UrlOf(const std::string& name) const;
    // The offset of this computer's clock from an HTTP Date value ("Fri, 18
    // Dec 2026 12:15:54 GMT"), in seconds; false when `date` is no such value.
    static bool ClockOffset(const std::string& date, long long now, long long& offset);
    // The fields of an S3 error document.
    static void ParseErrorBody(const std::string& body, std::string& code, std::string& message,
                               std::string& bucket);

private:
    // The requests run through CurlTransfer under this abort: the one given,
    // else the client's own. Declared before the transfer, which still
    // tells it of the sockets it closes as it ends.
    TransferAbort m_ownAbort;
    TransferAbort* m_abort = nullptr;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    Error m_error;
    bool m_aclRefused = false;
    Error m_aclError;
    long long m_sentSize = -1;
    bool m_sizeUntold = false;

    bool Fail(Error error);
    // Sends one request; true when an answer arrived, whatever its status.
    bool Perform(const char* method, const std::string& url);
    bool Put(const std::string& localPath, const std::string& url, bool withAcl);
    // The answer's status as the error: S3's code and message, with advice.
    bool FailedWithAnswer();
};

} // namespace platform
