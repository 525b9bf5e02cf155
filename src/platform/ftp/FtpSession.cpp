#include "platform/ftp/FtpSession.h"

#include "platform/LastError.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

namespace platform {

namespace {

// Bounds on a dead or stalled server, so that it holds the window only that
// long. The connect time-out also covers greeting and login: shorter turns a
// slow wrong-password reply into a time-out.
constexpr long kConnectTimeoutSec = 10;
constexpr long kResponseTimeoutSec = 30;
constexpr long kAcceptTimeoutMs = 30000;
constexpr long kLowSpeedLimit = 1; // bytes per second ...
constexpr long kLowSpeedTimeSec = 30; // ... for this long ends a stalled transfer

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FileDeleter {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Keeps the last reply line ("ddd text" or "ddd-text"); continuation lines of
// a multi-line reply carry no code.
size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    const size_t len = size * count;
    auto* reply = static_cast<FtpSession::Reply*>(user);
    if (len >= 3 && IsDigit(data[0]) && IsDigit(data[1]) && IsDigit(data[2]) && (len == 3 || !IsDigit(data[3]))) {
        reply->code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
        reply->text.assign(data, len);
        reply->seen = true;
    }
    return len;
}

} // namespace

struct FtpSession::Impl {
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::string baseUrl;    // "ftp://host:port/"
    long localPort = -1;    // of the control connection made at login
    bool reconnected = false;

    // libcurl silently reconnects (and logs in again, in the login directory)
    // when it finds the connection gone. A later step must never run there,
    // so any request on another connection than the login's is refused.
    static int OnPrereq(void* self, char*, char*, int, int port)
    {
        auto* impl = static_cast<Impl*>(self);
        if (impl->localPort < 0)
            impl->localPort = port;
        if (port == impl->localPort)
            return CURL_PREREQFUNC_OK;
        impl->reconnected = true;
        return CURL_PREREQFUNC_ABORT;
    }
};

FtpSession::FtpSession() = default;

bool FtpSession::IsSafeArgument(const std::string& s)
{
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

FtpSession::~FtpSession()
{
    Close();
}

bool FtpSession::Open()
{
    Close();
    CURL* h = curl_easy_init();
    if (!h) {
        SetLastError(CURLE_FAILED_INIT);
        return false;
    }
    m_impl = std::make_unique<Impl>();
    m_impl->curl.reset(h);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    // Direct connection: no proxy from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // Active mode (PORT/EPRT) on the control connection's own address.
    curl_easy_setopt(h, CURLOPT_FTPPORT, "-");
    // The default method sends "CWD /" on a reused connection and would undo
    // our own directory change.
    curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSec);
    curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, kResponseTimeoutSec);
    curl_easy_setopt(h, CURLOPT_ACCEPTTIMEOUT_MS, kAcceptTimeoutMs);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kLowSpeedLimit);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedTimeSec);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &m_reply);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &Impl::OnPrereq);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, m_impl.get());
    return true;
}

void FtpSession::Close()
{
    m_impl.reset();
}

bool FtpSession::SplitHost(const std::string& hostname, std::string& host, int& port)
{
    static const char kV6[] = "0123456789abcdefABCDEF:.";
    std::string name = hostname, portText;
    bool hasPort = false;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string::npos || close == 1 ||
            name.find_first_not_of(kV6, 1) != close)
            return false;
        const std::string rest = name.substr(close + 1);
        name.resize(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return false;
            hasPort = true;
            portText = rest.substr(1);
        }
    } else if (std::count(name.begin(), name.end(), ':') > 1) {
        // A bare IPv6 address takes no port.
        if (name.find_first_not_of(kV6) != std::string::npos)
            return false;
        name = "[" + name + "]";
    } else {
        const size_t colon = name.find(':');
        if (colon != std::string::npos) {
            hasPort = true;
            portText = name.substr(colon + 1);
            name.resize(colon);
        }
        // Anything that could change the URL's meaning is refused; bytes of
        // the upper half are left for internationalised names.
        if (name.empty())
            return false;
        for (unsigned char c : name)
            if (!(c >= 0x80 || IsDigit(static_cast<char>(c)) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  c == '-' || c == '.' || c == '_'))
                return false;
    }
    int number = 21;
    if (hasPort) {
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        number = std::stoi(portText);
        if (number < 1 || number > 65535)
            return false;
    }
    host = name;
    port = number;
    return true;
}

std::string FtpSession::EncodePath(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(static_cast<char>(c)) || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Records the detail of a failed request: the server's error reply when it
// sent one, else the library's code. The library's error text is not used:
// in active mode it names the wrong cause.
bool FtpSession::Failed(int curlCode)
{
    if (m_impl && m_impl->reconnected)
        SetLastFtpError(0, "connection to the server lost");
    else if (m_reply.seen && m_reply.code >= 400)
        SetLastFtpError(m_reply.code, m_reply.text);
    else
        SetLastError(curlCode);
    return false;
}

bool FtpSession::Connect(const std::string& hostname, const std::string& user, const std::string& password)
{
    if (!m_impl)
        return Failed(CURLE_FAILED_INIT);
    if (!IsSafeArgument(user) || !IsSafeArgument(password)) {
        SetLastFtpError(0, "line break or NUL in the user name or password refused");
        return false;
    }
    std::string host;
    int port = 0;
    if (!SplitHost(hostname, host, port)) {
        SetLastFtpError(0, "invalid host name");
        return false;
    }
    m_impl->baseUrl = "ftp://" + host + ":" + std::to_string(port) + "/";
    CURL* h = m_impl->curl.get();
    curl_easy_setopt(h, CURLOPT_URL, m_impl->baseUrl.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    m_reply = Reply{};
    const CURLcode rc = curl_easy_perform(h);
    if (rc != CURLE_OK)
        return Failed(rc);
    return true;
}

// One command per request, '*'-prefixed so that a refusal does not make
// libcurl drop the connection; success is judged from the reply's class.
bool FtpSession::Quote(const std::string& line, int expectedClass)
{
    if (!m_impl || m_impl->baseUrl.empty())
        return Failed(CURLE_FAILED_INIT);
    if (!IsSafeArgument(line)) {
        SetLastFtpError(0, "line break or NUL in an FTP command refused");
        return false;
    }
    const std::string quoted = "*" + line;
    std::unique_ptr<curl_slist, SlistDeleter> list(curl_slist_append(nullptr, quoted.c_str()));
    if (!list)
        return Failed(CURLE_OUT_OF_MEMORY);
    CURL* h = m_impl->curl.get();
    curl_easy_setopt(h, CURLOPT_URL, m_impl->baseUrl.c_str());
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_QUOTE, list.get());
    m_reply = Reply{};
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    if (rc != CURLE_OK)
        return Failed(rc);
    if (!m_reply.seen)
        return Failed(CURLE_GOT_NOTHING);
    if (m_reply.code / 100 != expectedClass) {
        SetLastFtpError(m_reply.code, m_reply.text);
        return false;
    }
    return true;
}

bool FtpSession::SetCurrentDirectory(const std::string& directory)
{
    return Quote("CWD " + directory, 2);
}

bool FtpSession::Command(const std::string& line)
{
    return Quote(line, 2);
}

bool FtpSession::DeleteFile(const std::string& name)
{
    return Quote("DELE " + name, 2);
}

// RNFR and RNTO go in separate requests: in one list a refused RNFR is
// followed by RNTO anyway, and its "503 bad sequence" hides the real reply.
bool FtpSession::RenameFile(const std::string& from, const std::string& to)
{
    return Quote("RNFR " + from, 3) && Quote("RNTO " + to, 2);
}

bool FtpSession::PutFile(const std::string& localPath, const std::string& remoteName)
{
    if (!m_impl || m_impl->baseUrl.empty())
        return Failed(CURLE_FAILED_INIT);
    if (!IsSafeArgument(remoteName)) {
        SetLastFtpError(0, "line break or NUL in the file name refused");
        return false;
    }
    std::unique_ptr<FILE, FileDeleter> file(std::fopen(localPath.c_str(), "rb"));
    if (!file) {
        SetLastError(errno);
        return false;
    }
    struct stat st{};
    if (::fstat(::fileno(file.get()), &st) != 0) {
        SetLastError(errno);
        return false;
    }
    const std::string url = m_impl->baseUrl + EncodePath(remoteName);
    CURL* h = m_impl->curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    m_reply = Reply{};
    const CURLcode rc = curl_easy_perform(h);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    if (rc != CURLE_OK)
        return Failed(rc);
    return true;
}

} // namespace platform
