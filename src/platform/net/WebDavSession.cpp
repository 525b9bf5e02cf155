/*
 * Drives a WebDAV server over one libcurl handle: checks a folder, stores, moves, deletes and
 * measures files. Open builds the handle and SetServer gives it an address and login; both must
 * succeed before a request can run. An operation first sets its own options on the handle, then
 * calls Perform, which runs the transfer, fills the shared Response through the callbacks and puts
 * the handle back to a plain GET. The operation then judges the status Perform left in m_status,
 * and FailedWithStatus turns an unwanted one into the error detail.
 */
#include "platform/net/WebDavSession.h"

#include "platform/LastError.h"
#include "platform/net/CurlTransfer.h"

#include <QtGlobal>
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The same bounds on a dead or stalled server as the FTP session's.
constexpr long kConnectTimeoutSec = 10;
// Fewer than 1 byte per second over 30 seconds ends the request, so a large upload may take as
// long as it needs while bytes still move.
constexpr long kLowSpeedLimit = 1;    // bytes per second ...
constexpr long kLowSpeedTimeSec = 30; // ... for this long ends a stalled request
// The abort wakes the wait at once; this only bounds it.
constexpr std::chrono::milliseconds kLongestWait{1000};
// Enough of an answer's body to tell a WebDAV answer from a web page.
constexpr size_t kMaxBody = 64 * 1024;
// A server's own text kept for an error (a reason, a redirect's target), at
// most: the rest of a header line that long is no help in the log.
constexpr size_t kMaxServerText = 200;

// Frees the whole chain from its head, so one Slist owns a header list however many lines were
// appended to it.
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// The result of fclose can be dropped because the files held this way are opened for reading: no
// buffered write can be lost.
struct FileDeleter {
    void operator()(FILE* f) const { std::fclose(f); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Plain comparisons rather than std::isdigit, whose answer is undefined for a negative char, as
// bytes from a server may be.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Changes ASCII letters alone, whatever the locale; other bytes, such as those of UTF-8 text, pass
// through as they are.
char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string s)
{
    for (char& c : s)
        c = Lower(c);
    return s;
}

// The prefix must be given in lower case, since the data alone is lowered. The length is compared
// first because header data from libcurl has no terminating NUL to stop at.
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

// Also takes off the CR LF that ends a header line. Text of blanks alone gives an empty string.
std::string Trimmed(const std::string& s)
{
    const size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The standard reason of a status, for servers that send none (HTTP/2).
const char* ReasonOf(int status)
{
    // An unlisted status gives an empty string, not null, so the result can go straight into a
    // std::string; FailedWithStatus then shows the bare number.
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 423: return "Locked";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 507: return "Insufficient Storage";
    default: return "";
    }
}

// Path bytes that may stand in a URL as they are.
bool IsUnreserved(unsigned char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(static_cast<char>(c)) || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Slashes inside the path stay: "/a/b/" becomes "a/b", and "///" becomes empty. UrlOf relies on
// this, as the base path it puts in front already ends with a slash.
std::string StripSlashes(const std::string& path)
{
    const size_t first = path.find_first_not_of('/');
    if (first == std::string::npos)
        return {};
    return path.substr(first, path.find_last_not_of('/') - first + 1);
}

// Asks for the resource type alone, which tells a folder from a file. Both bodies are constants
// with static lifetime because libcurl keeps the pointer given as CURLOPT_POSTFIELDS instead of
// copying the text.
const char kPropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<propfind xmlns=\"DAV:\"><prop><resourcetype/></prop></propfind>\n";
const char kSizePropfindBody[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<propfind xmlns=\"DAV:\"><prop><getcontentlength/></prop></propfind>\n";

// The number in "<...getcontentlength>123</...>"; false for an empty or
// refused property.
bool ContentLengthProperty(const std::string& body, long long& size)
{
    // Searching for the bare name works with whatever namespace prefix the server chose, "D:" or
    // "lp1:" alike. The closing tag holds the name too, but no digits follow it, so it yields no
    // number.
    size_t at = 0;
    while ((at = body.find("getcontentlength", at)) != std::string::npos) {
        // Steps past the 16 letters of the name, so that a continue below looks for the next
        // occurrence instead of finding this one again.
        at += 16;
        const size_t close = body.find('>', at);
        // A slash just before the bracket marks an empty element, which has no value to read.
        if (close == std::string::npos || body[close - 1] == '/')
            continue;
        size_t first = close + 1;
        while (first < body.size() && (body[first] == ' ' || body[first] == '\n' || body[first] == '\r'))
            ++first;
        size_t end = first;
        // At most 18 digits are taken, which fit a long long, so std::stoll below cannot throw out
        // of range.
        while (end < body.size() && IsDigit(body[end]) && end - first < 18)
            ++end;
        // The number counts only when the next tag follows directly. This refuses one cut off by
        // the kMaxBody limit: "123" at the very end of the body might be the start of 123456.
        if (end > first && end < body.size() && body[end] == '<') {
            size = std::stoll(body.substr(first, end - first));
            return true;
        }
    }
    return false;
}

} // namespace

// The part of the session that touches libcurl. The handle holds this object's address as callback
// data, so it must stay in one place while the handle lives; moving the unique_ptr that owns it is
// harmless.
struct WebDavSession::Impl {
    explicit Impl(TransferAbort* abort) : transfer(abort, kLongestWait) {}

    CurlTransfer transfer;
    Address address;
    bool serverSet = false;
    Response response;

    // Each response starts with its status line; a 100 Continue or a 401
    // that the client answers itself is followed by the final one.
    // The server sizes what these keep: memory too short for it ends the
    // transfer (a short count) rather than leave through libcurl.
    static size_t OnHeader(char* data, size_t size, size_t count, void* self)
    {
        // Just bad_alloc is caught, so ReadHeaderLine must throw nothing else: it checks positions
        // before substr, and digits and length before std::stoll.
        try {
            return KeepHeader(data, size * count, self);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }

    static size_t KeepHeader(char* data, size_t len, void* self)
    {
        ReadHeaderLine(data, len, static_cast<Impl*>(self)->response);
        return len;
    }

    // Reports the full length even when part of it is dropped, because a smaller count would make
    // libcurl end the transfer. An answer over 64 KiB thus still succeeds, with its beginning
    // kept.
    static size_t OnBody(char* data, size_t size, size_t count, void* self)
    {
        const size_t len = size * count;
        std::string& body = static_cast<Impl*>(self)->response.body;
        try {
            if (body.size() < kMaxBody)
                body.append(data, std::min(len, kMaxBody - body.size()));
        } catch (const std::bad_alloc&) {
            return 0;
        }
        return len;
    }

    static size_t OnRead(char* buffer, size_t size, size_t count, void* file)
    {
        // A count of 0 means end of file to libcurl, so a read error has to be told apart with
        // ferror and reported as an abort; otherwise a failing disk would look like a file that
        // ended early.
        const size_t n = std::fread(buffer, size, count, static_cast<FILE*>(file));
        return n == 0 && std::ferror(static_cast<FILE*>(file)) ? CURL_READFUNC_ABORT : n;
    }

    // The body is sent again when the server asks for credentials first.
    static int OnSeek(void* file, curl_off_t offset, int origin)
    {
        // CANTSEEK, unlike a plain failure, leaves libcurl free to find another way to rewind.
        return ::fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                             : CURL_SEEKFUNC_CANTSEEK;
    }

};

// Called once per header line, collecting into r the fields the operations look at. When a field
// is repeated, the last one stands.
void WebDavSession::ReadHeaderLine(const char* data, size_t len, Response& r)
{
    if (StartsWithNoCase(data, len, "http/")) {
        // A new status line starts a new answer, so everything kept from an interim one is
        // dropped, its headers and body included.
        r = Response{};
        const std::string line(data, len);
        const size_t space = line.find(' ');
        // Three digits and no more, 100 to 999: "HTTP/1.1 200 OK".
        if (space != std::string::npos && space + 4 <= line.size() && IsDigit(line[space + 1]) &&
            line[space + 1] != '0' &&
            IsDigit(line[space + 2]) && IsDigit(line[space + 3]) &&
            (space + 4 == line.size() || !IsDigit(line[space + 4]))) {
            // For "HTTP/1.1 404 Not Found" the space is at 8 and the digits at 9 to 11: 4 * 100 +
            // 0 * 10 + 4 = 404. The text from 12 on, trimmed, is the reason. A line that fails the
            // check above leaves the status as the reset made it.
            r.status = (line[space + 1] - '0') * 100 + (line[space + 2] - '0') * 10 + (line[space + 3] - '0');
            if (space + 4 < line.size())
                r.reason = Trimmed(line.substr(space + 4, kMaxServerText));
        }
    } else if (StartsWithNoCase(data, len, "content-type:")) {
        // Lowered here so that the searches for "xml" and "html" later need not care about case.
        r.contentType = LowerCase(Trimmed(std::string(data + 13, len - 13)));
    } else if (StartsWithNoCase(data, len, "location:")) {
        r.location = Trimmed(std::string(data + 9, std::min(len - 9, kMaxServerText)));
    } else if (StartsWithNoCase(data, len, "server:")) {
        r.server = Trimmed(std::string(data + 7, std::min(len - 7, kMaxServerText)));
    } else if (StartsWithNoCase(data, len, "content-length:")) {
        // The cut at 40 leaves room for blanks around the number; a value that is not 1 to 18
        // digits is recorded as -1, meaning unknown.
        const std::string value = Trimmed(std::string(data + 15, std::min<size_t>(len - 15, 40)));
        long long n = -1;
        if (!value.empty() && value.size() <= 18 && value.find_first_not_of("0123456789") == std::string::npos)
            n = std::stoll(value);
        r.contentLength = n;
    }
}

// Splits what the user typed into an origin and an encoded base path that starts and ends with a
// slash. On failure `why` holds the reason and `address` may be partly filled, so it must not be
// used.
bool WebDavSession::ParseAddress(const std::string& hostname, Address& address, std::string& why)
{
    std::string rest = Trimmed(hostname);
    address = Address{};
    const size_t scheme = rest.find("://");
    if (scheme != std::string::npos) {
        const std::string name = LowerCase(rest.substr(0, scheme));
        if (name != "https" && name != "http") {
            // QT_TRANSLATE_NOOP marks the text for the translators but yields the English literal,
            // so `why` stays untranslated here.
            why = QT_TRANSLATE_NOOP("WebDavSession", "only https:// or http:// addresses");
            return false;
        }
        address.https = name == "https";
        // Removes the name and the three characters of "://", leaving host, port and path.
        rest.erase(0, scheme + 3);
    }
    const size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    // Without a slash the path becomes "/", so it is never empty and encoded.back() below has a
    // character to look at.
    const std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    // Looks at the host part alone: an @ within the path is allowed and passes unencoded.
    if (authority.find('@') != std::string::npos) {
        why = QT_TRANSLATE_NOOP("WebDavSession", "the address holds a user name: enter it under Username");
        return false;
    }
    std::string host;
    int port = 0;
    // The port falls back to the scheme's usual one, 443 for https and 80 for http, and is then
    // written out in the origin.
    if (!FtpSession::SplitHost(authority, host, port, address.https ? 443 : 80)) {
        why = QT_TRANSLATE_NOOP("WebDavSession", "invalid host name");
        return false;
    }
    if (path.find_first_of("?#") != std::string::npos) {
        why = QT_TRANSLATE_NOOP("WebDavSession", "the address holds a query (?) or a fragment (#)");
        return false;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        // What the user typed already encoded stays as it is.
        if (IsUnreserved(c) || std::strchr("/:@!$&'()*+,;=", c) ||
            (c == '%' && i + 2 < path.size() && IsHex(path[i + 1]) && IsHex(path[i + 2]))) {
            encoded += static_cast<char>(c);
        } else {
            // The high half of the byte gives the first hex digit, the low half the second: a
            // space, 0x20, becomes %20. So "/my files" ends up as "/my%20files/", while "/100%"
            // becomes "/100%25/" because no two hex digits follow its percent sign.
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    // The closing slash lets UrlOf append a name directly.
    if (encoded.back() != '/')
        encoded += '/';
    address.origin = std::string(address.https ? "https://" : "http://") + host + ":" + std::to_string(port);
    address.basePath = encoded;
    return true;
}

WebDavSession::WebDavSession(TransferAbort* abort) : m_abort(abort) {}

WebDavSession::~WebDavSession() = default;

bool WebDavSession::Aborted() const
{
    return m_impl && m_impl->transfer.Aborted();
}

// Starts over: an earlier session is dropped first, so after a failure there is none. The new one
// has no server yet, and SetServer must follow before a request.
bool WebDavSession::Open(const std::string& caFile)
{
    m_impl.reset();
    auto impl = std::make_unique<Impl>(m_abort);
    if (!impl->transfer.Open())
        return false;
    CURL* h = impl->transfer.Handle();
    curl_easy_setopt(h, CURLOPT_USERAGENT, "VornetCam");
    // Redirects are not followed but come back as a 3xx status, which FailedWithStatus explains
    // with the target the server named.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate carry the name of the host connected to.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.empty())
        curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSec);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, impl.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, impl.get());
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &Impl::OnRead);
    curl_easy_setopt(h, CURLOPT_SEEKFUNCTION, &Impl::OnSeek);
    m_impl = std::move(impl);
    return true;
}

// Needs a successful Open. Opens no connection itself, so a wrong password or an unreachable host
// shows at the first request.
bool WebDavSession::SetServer(const std::string& hostname, const std::string& user, const SecretString& password)
{
    if (!m_impl) {
        SetLastError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    // Checked before c_str() hands the values to libcurl, which would see the text end at a NUL
    // within them.
    if (!FtpSession::IsSafeArgument(user) || !FtpSession::IsSafeArgument(password.view())) {
        SetLastFtpError(0, "line break or NUL in the user name or password refused");
        return false;
    }
    std::string why;
    if (!ParseAddress(hostname, m_impl->address, why)) {
        SetLastFtpError(0, "\"" + hostname + "\" is no WebDAV address: " + why);
        return false;
    }
    CURL* h = m_impl->transfer.Handle();
    // Plain http only where the user typed it: the client speaks nothing
    // else, so no answer can move the session to another protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, m_impl->address.https ? "https" : "http");
    // libcurl copies these strings, so the caller's need not outlive the call.
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    // The first request learns which of the two the server wants; later
    // ones on the handle send it at once.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    m_impl->serverSet = true;
    return true;
}

// With the base path "/dav/", the name "cam/a.jpg" gives the origin followed by "/dav/cam/a.jpg".
// An empty path gives the base folder itself, and without an open session the result is empty.
std::string WebDavSession::UrlOf(const std::string& path) const
{
    if (!m_impl)
        return {};
    return m_impl->address.origin + m_impl->address.basePath + FtpSession::EncodePath(StripSlashes(path));
}

// True means that an answer arrived, whatever its status: callers must still check m_status. It
// also proves that m_impl is set, which is why they read the response without testing it again. A
// null `method` leaves the choice to the options set before: PUT after CURLOPT_UPLOAD, HEAD after
// CURLOPT_NOBODY.
bool WebDavSession::Perform(const char* method, const std::string& url)
{
    m_status = 0;
    m_transportFailed = false;
    if (!m_impl || !m_impl->serverSet) {
        SetLastError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        m_transportFailed = true;
        return false;
    }
    CURL* h = m_impl->transfer.Handle();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (method)
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method);
    // Without this, a transfer that fails before its first header would leave the previous
    // request's answer in place.
    m_impl->response = Response{};
    const CURLcode rc = m_impl->transfer.Run();
    // Every request starts from a plain GET again.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    // libcurl holds the pointer to the header list without copying it, and the caller frees the
    // list soon after this returns.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    // Setting HTTPGET also switches off NOBODY and UPLOAD, so a HEAD or a PUT does not carry over
    // into the next request.
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (rc != CURLE_OK) {
        m_transportFailed = true;
        // An abort surfaces as some curl error code, whose text would mislead; the abort's own
        // reason replaces it.
        if (m_impl->transfer.Aborted() || (m_abort && m_abort->Aborted()))
            SetLastError(rc, m_impl->transfer.AbortReason());
        else
            SetLastError(rc, *m_impl->transfer.ErrorText() ? std::string(m_impl->transfer.ErrorText())
                                                           : std::string(curl_easy_strerror(rc)));
        return false;
    }
    m_status = m_impl->response.status;
    // An answer without a Server header keeps the name learned earlier, which
    // PutReplacesAtomically judges by.
    if (!m_impl->response.server.empty())
        m_server = m_impl->response.server;
    return true;
}

// PROPFIND with depth 0 and `body`; true when an answer arrived.
bool WebDavSession::Propfind(const std::string& url, const char* body)
{
    Slist headers(curl_slist_append(nullptr, "Depth: 0"));
    curl_slist* list = headers.get();
    // Appending to a list returns the same head, so `headers` still owns it. On failure the result
    // is null but the old list remains, and `headers` frees that.
    if (list)
        list = curl_slist_append(list, "Content-Type: application/xml; charset=utf-8");
    if (!list) {
        SetLastError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return false;
    }
    if (m_impl) {
        CURL* h = m_impl->transfer.Handle();
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(std::strlen(body)));
    }
    return Perform("PROPFIND", url);
}

// Goes by the start of the Server header: "Apache (Unix)" counts, a name with Apache further in
// does not. It answers false until a request has brought such a header, so it is of use only after
// one.
bool WebDavSession::PutReplacesAtomically() const
{
    const std::string name = LowerCase(m_server);
    return name.rfind("apache", 0) == 0 || name.rfind("nginx", 0) == 0;
}

// Asks for the property first and falls back to HEAD when the answer is not a 207 or holds no
// usable number. A failed transfer ends it without the second attempt.
bool WebDavSession::StoredSize(const std::string& path, long long& size)
{
    size = -1;
    if (!Propfind(UrlOf(path), kSizePropfindBody))
        return false;
    if (m_status == 207 && ContentLengthProperty(m_impl->response.body, size))
        return true;
    // HEAD's length is the one a reader would get.
    if (m_impl)
        curl_easy_setopt(m_impl->transfer.Handle(), CURLOPT_NOBODY, 1L);
    // With NOBODY set and no method given, this is sent as HEAD.
    if (!Perform(nullptr, UrlOf(path)))
        return false;
    if (m_status >= 200 && m_status < 300 && m_impl->response.contentLength >= 0) {
        size = m_impl->response.contentLength;
        return true;
    }
    return false;
}

// Returns false in every case, so that a caller can return its result directly. Call it only after
// Perform succeeded, as it reads that answer; `expected` names what should have come instead of a
// web page.
bool WebDavSession::FailedWithStatus(const char* expected)
{
    const Response& r = m_impl->response;
    std::string reason = r.reason.empty() ? ReasonOf(r.status) : r.reason;
    // The error is set before the notes below, which add to it: "404 Not Found", or just "599"
    // where neither the server nor ReasonOf has words.
    SetLastFtpError(r.status, std::to_string(r.status) + (reason.empty() ? "" : " " + reason));
    if (r.status >= 300 && r.status < 400) {
        const std::string where = LowerCase(r.location);
        const bool login = where.find("login") != std::string::npos || where.find("signin") != std::string::npos ||
                           where.find("auth") != std::string::npos;
        AddLastErrorNote(std::string(login ? "redirected to a login page: " : "redirected to ") +
                         (r.location.empty() ? "an unnamed place" : r.location) +
                         "; WebDAV needs the folder's own address");
    } else if (r.status < 300 && r.contentType.find("html") != std::string::npos) {
        AddLastErrorNote(std::string("the server answered with a web page, not ") + expected);
    }
    return false;
}

bool WebDavSession::CheckCollection(const std::string& path)
{
    // UrlOf strips the closing slash of a name, and many servers redirect a folder asked for
    // without it. As redirects are not followed, that would count as a failure.
    std::string url = UrlOf(path);
    if (!url.empty() && url.back() != '/')
        url += '/';
    if (!Propfind(url, kPropfindBody))
        return false;
    const Response& r = m_impl->response;
    if (r.status != 207 || r.contentType.find("xml") == std::string::npos) {
        FailedWithStatus("a WebDAV answer");
        // FailedWithStatus left the response untouched, so r still holds the status. Both codes
        // say that the server does not support the method PROPFIND here.
        if (r.status == 405 || r.status == 501)
            AddLastErrorNote("no WebDAV at this address");
        return false;
    }
    if (r.body.find("collection") == std::string::npos) {
        SetLastFtpError(0, "\"" + path + "\" is a file, not a folder");
        return false;
    }
    return true;
}

// The local file stays open until after the request, as the callbacks read from it and may rewind
// it for a second sending.
bool WebDavSession::Put(const std::string& localPath, const std::string& path)
{
    std::unique_ptr<FILE, FileDeleter> file(std::fopen(localPath.c_str(), "rb"));
    if (!file) {
        SetLastError(errno);
        return false;
    }
    struct stat st{};
    // The size is taken from the open file rather than its path, so it belongs to the very file
    // that is sent even if the path is replaced meanwhile.
    if (::fstat(::fileno(file.get()), &st) != 0) {
        SetLastError(errno);
        return false;
    }
    if (m_impl) {
        CURL* h = m_impl->transfer.Handle();
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READDATA, file.get());
        curl_easy_setopt(h, CURLOPT_SEEKDATA, file.get());
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    }
    const bool performed = Perform(nullptr, UrlOf(path));
    if (m_impl) {
        // The file is closed on return while the handle lives on, so its pointers are cleared
        // whether or not the request succeeded.
        curl_easy_setopt(m_impl->transfer.Handle(), CURLOPT_READDATA, nullptr);
        curl_easy_setopt(m_impl->transfer.Handle(), CURLOPT_SEEKDATA, nullptr);
    }
    if (!performed)
        return false;
    if (m_status != 200 && m_status != 201 && m_status != 204)
        return FailedWithStatus("a stored file");
    return true;
}

bool WebDavSession::Move(const std::string& from, const std::string& to)
{
    // WebDAV takes the target in a header, here as a full URL built just like the source's, so
    // both are encoded alike and lie under the same base path.
    const std::string destination = "Destination: " + UrlOf(to);
    Slist headers(curl_slist_append(nullptr, destination.c_str()));
    curl_slist* list = headers.get();
    if (list)
        list = curl_slist_append(list, "Overwrite: T");
    if (!list) {
        SetLastError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return false;
    }
    if (m_impl)
        curl_easy_setopt(m_impl->transfer.Handle(), CURLOPT_HTTPHEADER, list);
    if (!Perform("MOVE", UrlOf(from)))
        return false;
    // 201 says the target was newly created, 204 that an existing one was replaced. A 207, which
    // reports trouble with parts of a move, counts as failure.
    if (m_status != 201 && m_status != 204)
        return FailedWithStatus("a moved file");
    return true;
}

bool WebDavSession::Delete(const std::string& path)
{
    if (!Perform("DELETE", UrlOf(path)))
        return false;
    // A file that is already gone gives 404 and so counts as a failure; a caller that does not
    // mind has to look at the status.
    if (m_status != 200 && m_status != 204)
        return FailedWithStatus("a deleted file");
    return true;
}

// The return value says whether the question was answered, `exists` what the answer was. On false,
// `exists` is left as the caller had it: a 403 or a redirect says nothing sure about the file.
bool WebDavSession::Exists(const std::string& path, bool& exists)
{
    if (m_impl)
        curl_easy_setopt(m_impl->transfer.Handle(), CURLOPT_NOBODY, 1L);
    if (!Perform(nullptr, UrlOf(path)))
        return false;
    if (m_status == 404) {
        exists = false;
        return true;
    }
    if (m_status >= 200 && m_status < 300) {
        exists = true;
        return true;
    }
    return FailedWithStatus("a file's state");
}

} // namespace platform
