/*
 * Uploads a local file to S3-compatible storage through libcurl and checks the size the server
 * then reports for it. Open validates the options, derives host, bucket, prefix and region, and
 * configures one curl handle that later requests share; requests are refused until it has
 * succeeded. Publish runs PutObject and then HeadObject. Both set their own options on the handle
 * and go through Perform, which runs the transfer and puts the handle back to a plain request. The
 * curl callbacks leave the answer's date, length and body in Impl, where FailedWithAnswer reads
 * them to build an error.
 */
#include "platform/net/S3Client.h"

#include "platform/LastError.h"
#include "platform/net/CurlTransfer.h"
#include "platform/net/FtpSession.h"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <sys/stat.h>

namespace platform {

namespace {

// Enough of an answer's body for an S3 error document.
constexpr size_t kMaxBody = 16 * 1024;
// A server's own text kept for the log, at most.
constexpr size_t kMaxServerText = 300;
// How often the wait looks at an abort it cannot be woken by.
// The longest wait for the sockets between two looks at the abort.
constexpr std::chrono::milliseconds kLongestWait{1000};
constexpr char kDefaultRegion[] = "us-east-1";
// SHA-256 of no bytes: the payload hash of a HEAD.
constexpr char kEmptyPayloadHash[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Frees the whole chain from its head, so an owner of the first node also covers nodes appended
// later.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// unique_ptr skips the deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileDeleter {
    void operator()(FILE* f) const { std::fclose(f); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using File = std::unique_ptr<FILE, FileDeleter>;

// ASCII only and independent of the locale, so header names and schemes compare the same on every
// system.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Literal ranges keep the locale out of it, and bytes above 0x7f fall outside them whether char is
// signed or not.
bool IsAlnum(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The prefix must be given in lower case, since only the data is lowered. The data need not end in
// a null byte, so the length is checked before anything is read.
bool StartsWithNoCase(const char* data, size_t len, const char* prefix)
{
    const size_t n = std::strlen(prefix);
    if (len < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(data[i]) != prefix[i])
            return false;
    return true;
}

std::string Trimmed(const std::string& s)
{
    // A string of blanks only must return early: substr would throw when started at npos. For " a
    // b \r\n" first is 1 and the last kept byte is 3, which gives the three bytes "a b".
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// Only these may stand in a region, an ACL name or a bucket name: they go
// into headers and into libcurl's signing parameter as they are.
bool IsPlainName(const std::string& s, const char* extra)
{
    // all_of is true for an empty string, so emptiness is tested on its own.
    return !s.empty() && std::all_of(s.begin(), s.end(), [extra](char c) {
        return IsAlnum(c) || std::strchr(extra, c) != nullptr;
    });
}

// Object keys are sent percent-encoded but for '/' and the unreserved bytes,
// which is also the form the signature's canonical URI takes.
std::string EncodeKey(const std::string& key)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : key) {
        // Unsigned, because the shift below would turn a negative char into a negative index. A
        // space (0x20) becomes "%20" and the byte 0xC3 becomes "%C3"; the signature scheme wants
        // these digits in upper case. A '%' in a key is encoded too, so a key that is already
        // encoded gets encoded twice.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (IsAlnum(ch) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Only the ends are stripped: "/cam//a/" gives "cam//a", and a path of nothing but slashes gives
// an empty string.
std::string StripSlashes(const std::string& path)
{
    const size_t first = path.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    return path.substr(first, path.find_last_not_of('/') - first + 1);
}

// A key libcurl would send as another one: it removes "." and ".." segments
// from a URL's path, and the signature would then no longer match.
bool HasDotSegment(const std::string& key)
{
    size_t start = 0;
    // For "a/.." the segments are [0,1) and [2,4); start then becomes 5, past the size of 4, and
    // the loop ends. The min turns npos into the end of the key, so the last segment is checked
    // like the others.
    while (start <= key.size()) {
        const size_t end = std::min(key.find('/', start), key.size());
        const std::string segment = key.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

// An unlisted status gives "", never null, because the caller looks at the first character to
// decide whether to append it.
const char* ReasonOf(int status)
{
    switch (status) {
    case 301: return "Moved Permanently";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "";
    }
}

// What the user can do about the usual refusals; gateways often send no
// message of their own.
const char* AdviceFor(const std::string& code)
{
    if (code == "SignatureDoesNotMatch")
        return "the secret key (Password) does not belong to the access key, or the region is wrong";
    if (code == "InvalidAccessKeyId")
        return "the server knows no such access key (Username)";
    if (code == "NoSuchBucket")
        return "the server has no such bucket (the first part of Directory)";
    if (code == "AccessDenied")
        return "the access key may not write there";
    if (code == "AuthorizationHeaderMalformed")
        return "the region is wrong for this server";
    if (code == "PermanentRedirect")
        return "the bucket lives at another endpoint";
    return "";
}

// A plain text search, not an XML parser: the first exact "<tag>" counts, and entities stay as the
// server sent them. A missing closing tag, as when OnBody cut the document short, gives an empty
// value.
std::string TagValue(const std::string& body, const char* tag)
{
    const std::string open = std::string("<") + tag + ">";
    const std::string close = std::string("</") + tag + ">";
    const size_t start = body.find(open);
    if (start == std::string::npos)
        return {};
    const size_t from = start + open.size();
    const size_t end = body.find(close, from);
    if (end == std::string::npos)
        return {};
    std::string value = Trimmed(body.substr(from, std::min(end - from, kMaxServerText)));
    // One log line: no line breaks or other control bytes from the server.
    for (char& c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return value;
}

// "1 h 2 min", "5 min 3 s", "40 s".
std::string DurationText(long long seconds)
{
    // Expects no negative value; the caller flips the sign first. 3725 seconds give h = 1, m = 2
    // and s = 5, shown as "1 h 2 min": once there are hours, the seconds are dropped.
    const long long h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
    if (h > 0)
        return std::to_string(h) + " h " + std::to_string(m) + " min";
    if (m > 0)
        return std::to_string(m) + " min " + std::to_string(s) + " s";
    return std::to_string(s) + " s";
}

} // namespace

// The curl handle keeps a raw pointer to this object for its callbacks, so it must stay at one
// address while the handle may run. Moving the unique_ptr that owns it does not change that
// address.
struct S3Client::Impl {
    std::unique_ptr<CurlTransfer> transfer;
    // A copy of its own, since requests made after Open still read the addressing, the ACL and the
    // CA file from it.
    Options options;
    std::string scheme; // "https" or "http"
    std::string host;   // for a URL: IPv6 in brackets
    int port = 0;
    std::string bucket;
    std::string prefix; // without slashes at either end
    std::string sigv4;  // libcurl's signing parameter
    std::string date;   // the last answer's Date header
    // -1 stands for an answer without a usable Content-Length; HeadObject passes it on as it is.
    long long contentLength = -1;
    std::string body;

    // libcurl calls this for each header line, with no null byte at the end. Any return value but
    // the full length ends the transfer, which is how a failed allocation is reported: an
    // exception must not travel through libcurl's C code.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        const size_t len = size * count;
        Impl* impl = static_cast<Impl*>(self);
        try {
            if (StartsWithNoCase(data, len, "http/")) {
                // A new answer (after a 100 Continue): nothing of the last one holds.
                impl->date.clear();
                impl->contentLength = -1;
            } else if (StartsWithNoCase(data, len, "date:")) {
                // The matched prefix guarantees at least 5 bytes, so len - 5 cannot wrap around.
                impl->date = Trimmed(std::string(data + 5, std::min(len - 5, kMaxServerText)));
            } else if (StartsWithNoCase(data, len, "content-length:")) {
                const std::string value = Trimmed(std::string(data + 15, std::min(len - 15, size_t{40})));
                long long n = 0;
                // Eighteen digits stay below 10^18, which a long long holds, so the sum below
                // cannot overflow. A longer value, or one with anything but digits, leaves
                // contentLength at -1.
                bool digits = !value.empty() && value.size() <= 18;
                for (const char c : value)
                    digits = digits && IsDigit(c);
                if (digits) {
                    for (const char c : value)
                        n = n * 10 + (c - '0');
                    impl->contentLength = n;
                }
            }
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return len;
    }

    // Bytes beyond the limit are dropped but still reported as taken. Returning less would make
    // libcurl fail the transfer, and a long error page would then look like a network fault
    // instead of the server's answer.
    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        const size_t len = size * count;
        std::string& body = static_cast<Impl*>(self)->body;
        try {
            // With 16000 bytes held and 1000 arriving, only 384 are appended, up to the limit of
            // 16384.
            if (body.size() < kMaxBody)
                body.append(data, std::min(len, kMaxBody - body.size()));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return len;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* file)
    {
        const size_t n = std::fread(buffer, size, count, static_cast<FILE*>(file));
        // fread returns 0 both at the end of the file and on an error, and libcurl takes 0 as the
        // end of the body. The error is therefore told apart here and aborts the upload.
        return n == 0 && std::ferror(static_cast<FILE*>(file)) ? CURL_READFUNC_ABORT : n;
    }

    // The body is sent again when a connection kept alive turns out closed.
    static int OnSeek(void* file, curl_off_t offset, int origin)
    {
        // CANTSEEK rather than a hard failure leaves libcurl free to find another way to rewind.
        return ::fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                             : CURL_SEEKFUNC_CANTSEEK;
    }
};

// Without an abort from the caller the pointer refers to a member of this same object, which is
// one reason the client cannot be copied.
S3Client::S3Client(TransferAbort* abort) : m_abort(abort ? abort : &m_ownAbort) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
S3Client::~S3Client() = default;

void S3Client::Abort()
{
    // When the caller gave an abort to the constructor, this signals that shared object and not
    // the client's own.
    m_abort->Abort();
}

// Returns false in every case, so callers can write "return Fail(...)". The error is moved into
// m_error last, after its text has been read for the log.
bool S3Client::Fail(Error error)
{
    // The log shows a code and text; the program's own texts (code 0) whole.
    if (error.curlCode != 0)
        SetLastError(error.curlCode, error.text);
    else
        SetLastFtpError(0, error.text);
    m_error = std::move(error);
    return false;
}

bool S3Client::Open(const Options& options)
{
    // The old connection goes first, so a failed Open leaves the client closed instead of running
    // on with earlier options. The new Impl stays local until everything is set up, and so a
    // non-null m_impl means a configured handle.
    m_impl.reset();
    m_error = Error{};
    // curlCode stays 0 here, which makes Fail log the text whole.
    auto refuse = [this](const std::string& why) {
        Error e;
        e.kind = Error::Kind::Refused;
        e.text = why;
        return Fail(std::move(e));
    };
    auto impl = std::make_unique<Impl>();
    impl->options = options;

    std::string rest = Trimmed(options.endpoint);
    impl->scheme = "https";
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        std::string name = rest.substr(0, scheme);
        std::transform(name.begin(), name.end(), name.begin(), Lower);
        if (name != "https" && name != "http")
            return refuse("\"" + options.endpoint + "\" is no S3 endpoint: only https:// or http://");
        impl->scheme = name;
        rest.erase(0, scheme + 3);
    }
    // One closing slash is forgiven. Whatever path, query, fragment or user part is left after it
    // is refused by the next check, not silently dropped.
    if (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    if (rest.find_first_of("/?#@") != std::string::npos)
        return refuse("\"" + options.endpoint +
                      "\" is no S3 endpoint: enter the server as host or host:port, the bucket under Directory");
    if (!FtpSession::SplitHost(rest, impl->host, impl->port, impl->scheme == "https" ? 443 : 80))
        return refuse("\"" + options.endpoint + "\" is no S3 endpoint: invalid host name");

    // "/photos/cam/2024/" is stripped to "photos/cam/2024"; the slash at 6 splits it into bucket
    // "photos" and prefix "cam/2024". Without a slash the whole string is the bucket. An empty
    // Directory gives an empty bucket, which the name check refuses.
    const std::string directory = StripSlashes(Trimmed(options.directory));
    const size_t slash = directory.find('/');
    impl->bucket = directory.substr(0, slash);
    impl->prefix = slash == std::string::npos ? std::string() : StripSlashes(directory.substr(slash + 1));
    if (!IsPlainName(impl->bucket, ".-_"))
        return refuse("\"" + impl->bucket +
                      "\" is no bucket name: Directory starts with the bucket (letters, digits, '.', '-', '_')");
    if (options.addressing == Addressing::VirtualHosted) {
        // The bucket becomes a label in front of the host, which only a DNS name can take. A
        // leading bracket means IPv6; nothing but digits and dots means IPv4.
        const bool ipAddress = impl->host.front() == '[' ||
                               std::all_of(impl->host.begin(), impl->host.end(),
                                           [](char c) { return IsDigit(c) || c == '.'; });
        if (ipAddress)
            return refuse("virtual-hosted addressing needs the endpoint's host name, not an IP address");
        // A bucket with a dot makes a name the server's certificate does not cover.
        if (impl->scheme == "https" && impl->bucket.find('.') != std::string::npos)
            return refuse("bucket \"" + impl->bucket + "\" holds a dot: use path-style addressing over HTTPS");
    }
    // The default replaces only an empty region. One made of blanks is trimmed to nothing and then
    // refused below.
    const std::string region = options.region.empty() ? std::string(kDefaultRegion) : Trimmed(options.region);
    if (!IsPlainName(region, "-_"))
        return refuse("\"" + options.region + "\" is no region name");
    if (!options.cannedAcl.empty() && !IsPlainName(options.cannedAcl, "-"))
        return refuse("\"" + options.cannedAcl + "\" is no canned ACL");
    if (options.accessKey.empty() || !FtpSession::IsSafeArgument(options.accessKey) ||
        options.accessKey.find(':') != std::string::npos)
        return refuse("enter the access key under Username");
    if (options.secret.empty() || !FtpSession::IsSafeArgument(options.secret.view()))
        return refuse("enter the secret key under Password");
    // The parts are split at colons, and the name check above keeps colons out of the region.
    // Region and service are spelled out because libcurl would otherwise take them from the host
    // name, which does not work for a gateway under a name of its own.
    impl->sigv4 = "aws:amz:" + region + ":s3";

    impl->transfer = std::make_unique<CurlTransfer>(m_abort, kLongestWait);
    if (!impl->transfer->Open())
        return refuse(curl_easy_strerror(CURLE_FAILED_INIT));
    CURL* h = impl->transfer->Handle();
    curl_easy_setopt(h, CURLOPT_USERAGENT, "VornetCam");
    // A redirect thus arrives as an ordinary answer, and FailedWithAnswer turns its status into an
    // error.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Plain http only where the user typed it: no answer can move the
    // client to another protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, impl->scheme.c_str());
    // Two separate checks: this one that a trusted authority issued the certificate, the next that
    // it was issued for this host. Without the second, a valid certificate for some other host
    // would do.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!impl->options.caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, impl->options.caFile.c_str());
    // The option counts milliseconds, so 10 seconds become 10000. A value of 0 means libcurl's own
    // default, not an endless or an instant connect.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count() * 1000));
    // Together with the next option this ends a transfer that moves practically nothing for the
    // stall time. libcurl then returns CURLE_OPERATION_TIMEDOUT, which Perform reports as a
    // timeout.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallTimeout.count()));
    impl->transfer->SetRequestTimeLimit(options.deadline);
    if (options.sendLimit > 0)
        curl_easy_setopt(h, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(options.sendLimit));
    // With signing on, libcurl uses the user name and password below as access key and secret: the
    // secret goes into computing the signature and is not sent itself.
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, impl->sigv4.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, impl->options.accessKey.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, impl->options.secret.c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, impl.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, impl.get());
    // The read and seek callbacks have no data pointer yet: it is the open file, which Put sets
    // for each upload.
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Impl::OnRead);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Impl::OnSeek);
    m_impl = std::move(impl);
    return true;
}

std::string S3Client::UrlOf(const std::string& name) const
{
    if (!m_impl)
        return {};
    const Impl& i = *m_impl;
    // StripSlashes changes nothing on a second pass. PutObject hands over a stripped key and
    // HeadObject the raw name, yet both reach the same URL, which the size check in Publish relies
    // on. Prefix "cam" and name "/1.jpg" give the key "cam/1.jpg".
    const std::string key = i.prefix.empty() ? StripSlashes(name) : i.prefix + "/" + StripSlashes(name);
    const std::string authority = i.host + ":" + std::to_string(i.port);
    if (i.options.addressing == Addressing::VirtualHosted)
        return i.scheme + "://" + i.bucket + "." + authority + "/" + EncodeKey(key);
    return i.scheme + "://" + authority + "/" + i.bucket + "/" + EncodeKey(key);
}

// Needs an opened client, with the request's headers and its upload or no-body options already set
// on the handle; only URL and method are added here. A true result still leaves the status for the
// caller to judge.
bool S3Client::Perform(const char* method, const std::string& url)
{
    Impl& i = *m_impl;
    CURL* h = i.transfer->Handle();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // OnHeader resets date and length at each status line but not the body, so without this an
    // error document would be appended to the previous one.
    i.body.clear();
    i.date.clear();
    i.contentLength = -1;

    const CURLcode rc = i.transfer->Run();
    const bool aborted = i.transfer->Aborted();
    // Every request starts from a plain one again.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    // The header list and the file belong to the caller, who frees them soon after this returns,
    // and libcurl keeps only the pointers. They are cleared before any return below, so the handle
    // never holds a dangling one.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_SEEKDATA, nullptr);
    // Sets the handle's own request type back to GET after an upload or a HEAD.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

    Error e;
    // Tested before the result code, because a transfer that was ended on purpose would otherwise
    // be reported as network trouble.
    if (aborted) {
        e.kind = Error::Kind::Aborted;
        e.curlCode = CURLE_ABORTED_BY_CALLBACK;
        e.text = i.transfer->AbortReason();
        return Fail(std::move(e));
    }
    if (rc != CURLE_OK) {
        e.kind = Error::Kind::Transport;
        e.curlCode = rc;
        const char* text = i.transfer->ErrorText();
        // The transfer's own text is the more exact one; the general text for the code steps in
        // when it is empty.
        const std::string detail = *text ? std::string(text) : curl_easy_strerror(rc);
        const std::string where = i.host + ":" + std::to_string(i.port);
        switch (rc) {
        case CURLE_COULDNT_CONNECT:
            e.text = "could not connect to " + where + ": " + detail;
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            e.text = "unknown host " + i.host + ": " + detail;
            break;
        case CURLE_OPERATION_TIMEDOUT:
            e.text = "timed out talking to " + where + ": " + detail;
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CONNECT_ERROR:
            e.text = "the server's certificate was not accepted: " + detail +
                     (i.options.caFile.empty() ? " (a server with its own certificate authority needs CAFile)" : "");
            break;
        // In these cases there was a connection, but it ended before the exchange was complete.
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            e.text = "the connection to " + where + " broke off: " + detail;
            break;
        default:
            e.text = detail;
        }
        return Fail(std::move(e));
    }
    return true;
}

// Call it only after Perform returned true, as it reads the status, body and date of that answer.
// After a HEAD there is no body, so code and message stay empty and the status alone has to
// explain the failure.
bool S3Client::FailedWithAnswer()
{
    Impl& i = *m_impl;
    long status = 0;
    curl_easy_getinfo(i.transfer->Handle(), CURLINFO_RESPONSE_CODE, &status);
    Error e;
    e.kind = Error::Kind::Server;
    e.status = static_cast<int>(status);
    std::string bucket;
    ParseErrorBody(i.body, e.code, e.message, bucket);
    // Built up piece by piece, each only when present, for example "403 Forbidden: AccessDenied:
    // Access Denied (the access key may not write there)".
    std::string text = std::to_string(status);
    if (const char* reason = ReasonOf(e.status); *reason)
        text += std::string(" ") + reason;
    if (!e.code.empty())
        text += ": " + e.code;
    if (!e.message.empty())
        text += ": " + e.message;
    if (e.code == "RequestTimeTooSkewed") {
        // The answer's Date header serves as the server's clock. An offset of 3725 reads "1 h 2
        // min ahead"; a negative one is flipped and reads "behind". Without a usable date only the
        // general hint is given.
        long long offset = 0;
        if (ClockOffset(i.date, static_cast<long long>(std::time(nullptr)), offset)) {
            e.skewSeconds = offset;
            text += offset >= 0 ? "; this computer's clock is " + DurationText(offset) + " ahead of the server's"
                                : "; this computer's clock is " + DurationText(-offset) + " behind the server's";
            text += " (server's time: " + i.date + "): set the clock right";
        } else {
            text += "; this computer's clock is off: set it right";
        }
    } else if (const char* advice = AdviceFor(e.code); *advice) {
        text += std::string(" (") + advice + ")";
    } else if (e.code.empty() && status >= 300 && status < 400) {
        text += " (the server sends the request elsewhere: check the endpoint and the addressing)";
    }
    e.text = text;
    return Fail(std::move(e));
}

// Reads the file twice through one open handle: first to hash it, then again from the start as
// libcurl sends it. The hash has to be known before the body goes out because it travels in a
// header.
bool S3Client::Put(const std::string& localPath, const std::string& url, bool withAcl)
{
    Impl& i = *m_impl;
    File file(std::fopen(localPath.c_str(), "rbe"));
    struct stat st{};
    // The size is taken from the open descriptor, not the path, so it belongs to the file being
    // sent even if another one is renamed over the path meanwhile.
    if (!file || ::fstat(::fileno(file.get()), &st) != 0) {
        Error e;
        e.kind = Error::Kind::Refused;
        e.text = localPath + ": " + ErrnoText(errno);
        return Fail(std::move(e));
    }
    // The payload's hash goes into the signature, so the server refuses
    // bytes that differ from the file's (and gateways refuse a signature
    // without it).
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    unsigned char buffer[16 * 1024];
    size_t n = 0;
    // Hashing in blocks keeps memory use the same for any file size. The loop ends on a read error
    // just as it does at the end of the file, hence the ferror check below.
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
        crypto_hash_sha256_update(&state, buffer, n);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    // Without the rewind OnRead would start at the end of the file and deliver nothing, although
    // the full size is announced.
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_SET) != 0) {
        Error e;
        e.kind = Error::Kind::Refused;
        // EIO stands in when errno was not set, so the text does not describe a success.
        e.text = localPath + ": " + ErrnoText(errno ? errno : EIO);
        return Fail(std::move(e));
    }
    // Two digits for each of the 32 digest bytes and a terminating null make 65.
    char hex[crypto_hash_sha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);

    const std::string hashHeader = std::string("x-amz-content-sha256: ") + hex;
    const std::string aclHeader = "x-amz-acl: " + i.options.cannedAcl;
    // Appending to a non-empty list returns the same head, so headers goes on owning everything.
    // On failure it returns null and leaves the list as it was; the steps below then skip, the
    // null check reports it, and headers still frees the nodes.
    Slist headers(curl_slist_append(nullptr, hashHeader.c_str()));
    curl_slist* list = headers.get();
    if (list)
        list = curl_slist_append(list, "Content-Type: image/jpeg");
    if (list && withAcl)
        list = curl_slist_append(list, aclHeader.c_str());
    if (!list) {
        Error e;
        e.kind = Error::Kind::Refused;
        e.text = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        return Fail(std::move(e));
    }
    CURL* h = i.transfer->Handle();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_SEEKDATA, file.get());
    // Lets libcurl send a Content-Length. With no size known it would use chunked encoding, which
    // S3 does not accept for a plain PUT.
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    // Kept for Publish, which compares it with the size the server reports.
    m_sentSize = st.st_size;
    if (!Perform("PUT", url))
        return false;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    return status == 200 ? true : FailedWithAnswer();
}

bool S3Client::PutObject(const std::string& localPath, const std::string& name)
{
    // Cleared before any check can return, so the ACL results always concern this call and not an
    // earlier one.
    m_aclRefused = false;
    m_aclError = Error{};
    m_sentSize = -1;
    if (!m_impl) {
        Error e;
        e.kind = Error::Kind::Refused;
        e.text = curl_easy_strerror(CURLE_FAILED_INIT);
        return Fail(std::move(e));
    }
    const std::string key = StripSlashes(name);
    if (key.empty() || HasDotSegment(key) || key.find('\0') != std::string::npos) {
        Error e;
        e.kind = Error::Kind::Refused;
        e.text = "\"" + name + "\" is no object name: no empty name, no \".\" or \"..\" folders";
        return Fail(std::move(e));
    }
    const std::string url = UrlOf(key);
    const bool withAcl = !m_impl->options.cannedAcl.empty();
    if (Put(localPath, url, withAcl))
        return true;
    // A server that refuses the ACL refuses the whole PUT: the picture is
    // stored without it then, and the refusal reported on its own.
    const bool aclRefusal = withAcl && m_error.kind == Error::Kind::Server &&
                            (m_error.status == 400 || m_error.status == 403 || m_error.status == 501) &&
                            (m_error.code == "AccessDenied" || m_error.code == "AccessControlListNotSupported" ||
                             m_error.code == "InvalidArgument" || m_error.code == "NotImplemented" ||
                             m_error.code == "InvalidRequest" || m_error.code.empty());
    // Other failures would not be cured by leaving the ACL out. A 403 with SignatureDoesNotMatch
    // ends here, while a 403 with AccessDenied is tried again, since the ACL may be what was
    // denied.
    if (!aclRefusal)
        return false;
    // Copied now, because a failing second PUT overwrites m_error. In that case the caller gets
    // the second failure and AclRefused() stays false.
    Error aclError = m_error;
    if (!Put(localPath, url, false))
        return false;
    aclError.text = "canned ACL \"" + m_impl->options.cannedAcl + "\" refused: " + aclError.text;
    m_aclRefused = true;
    m_aclError = std::move(aclError);
    return true;
}

// Writes size only when the server answers 200; on failure the caller's value is left alone.
bool S3Client::HeadObject(const std::string& name, long long& size)
{
    if (!m_impl) {
        Error e;
        e.kind = Error::Kind::Refused;
        e.text = curl_easy_strerror(CURLE_FAILED_INIT);
        return Fail(std::move(e));
    }
    // curl_slist_append copies the string, so the temporary may go at the end of this statement.
    Slist headers(curl_slist_append(nullptr, (std::string("x-amz-content-sha256: ") + kEmptyPayloadHash).c_str()));
    if (!headers) {
        Error e;
        e.kind = Error::Kind::Refused;
        e.text = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        return Fail(std::move(e));
    }
    CURL* h = m_impl->transfer->Handle();
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // The method name alone is not enough: without this option libcurl would wait for the body
    // that Content-Length announces and a HEAD never brings.
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    if (!Perform("HEAD", UrlOf(name)))
        return false;
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200)
        return FailedWithAnswer();
    size = m_impl->contentLength;
    return true;
}

bool S3Client::Publish(const std::string& localPath, const std::string& name)
{
    m_sizeUntold = false;
    if (!PutObject(localPath, name))
        return false;
    const long long sent = m_sentSize;
    long long stored = -1;
    // The object is already stored at this point, so a false result from Publish does not mean
    // that the upload failed.
    if (!HeadObject(name, stored))
        return false;
    if (stored < 0) {
        m_sizeUntold = true;
        return true;
    }
    if (stored != sent) {
        Error e;
        e.kind = Error::Kind::Size;
        e.text = "the server stored " + std::to_string(stored) + " bytes of \"" + name + "\", " +
                 std::to_string(sent) + " were sent";
        return Fail(std::move(e));
    }
    return true;
}

void S3Client::ParseErrorBody(const std::string& body, std::string& code, std::string& message, std::string& bucket)
{
    // The outputs are cleared first, so an HTML page or an empty body leaves all three empty
    // instead of holding old values.
    code = message = bucket = std::string();
    const size_t error = body.find("<Error>");
    if (error == std::string::npos)
        return;
    const std::string rest = body.substr(error);
    code = TagValue(rest, "Code");
    message = TagValue(rest, "Message");
    bucket = TagValue(rest, "BucketName");
}

bool S3Client::ClockOffset(const std::string& date, long long now, long long& offset)
{
    // IMF-fixdate, the one form HTTP servers send: "Sun, 06 Nov 1994 08:49:37 GMT".
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Room for the three characters that "%3s" reads at most, plus the terminating null.
    char month[4] = {};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char zone[4] = {};
    // The weekday is skipped without being checked. All seven fields after it must parse, and the
    // zone must be GMT.
    const size_t comma = date.find(", ");
    if (comma == std::string::npos ||
        std::sscanf(date.c_str() + comma + 2, "%2d %3s %4d %2d:%2d:%2d %3s", &day, month, &year, &hour, &minute,
                    &second, zone) != 7 ||
        std::strcmp(zone, "GMT") != 0)
        return false;
    int m = 0;
    while (m < 12 && std::strcmp(months[m], month) != 0)
        ++m;
    // Second 60 lets a leap second through. The day is not matched to its month: timegm carries 31
    // April over to 1 May.
    if (m == 12 || day < 1 || day > 31 || year < 1970 || hour > 23 || minute > 59 || second > 60)
        return false;
    std::tm tm{};
    // tm counts years from 1900 and months from 0, so November 1994 is stored as 94 and 10.
    tm.tm_year = year - 1900;
    tm.tm_mon = m;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would shift them by the local time zone.
    const time_t server = ::timegm(&tm);
    if (server == static_cast<time_t>(-1))
        return false;
    // Positive when this computer is ahead: a server time of 08:49:37 against 08:50:07 here gives
    // 30.
    offset = now - static_cast<long long>(server);
    return true;
}

} // namespace platform
