#include "platform/net/FtpSession.h"

#include "platform/LastError.h"
#include "platform/net/CurlTransfer.h"
#include "platform/net/SftpSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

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

// libcurl 7.88 sometimes opens the passive data connection of a reused
// control connection without a socket or timer to wait on, and then sleeps
// its full second of idle wait; a short wait of our own bounds that stall.
constexpr std::chrono::milliseconds kLongestWait{10};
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
    // The server sizes the line: memory too short for it ends the transfer
    // (a short count) rather than leave through libcurl.
    try {
        FtpSession::ReadReplyLine(data, len, *static_cast<FtpSession::Reply*>(user));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return len;
}

size_t Discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// libcurl's codes for a data connection in active mode that never came.
bool IsActiveDataConnectionFailure(int code)
{
    return code == CURLE_FTP_ACCEPT_FAILED || code == CURLE_FTP_ACCEPT_TIMEOUT || code == CURLE_FTP_PORT_FAILED;
}

// Codes whose detail libcurl writes into its error buffer more precisely
// than its short text: which certificate check failed, which SFTP status.
bool UsesErrorBuffer(int code)
{
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE ||
           code == CURLE_SSL_CONNECT_ERROR || code == CURLE_QUOTE_ERROR || code == CURLE_REMOTE_FILE_NOT_FOUND ||
           code == CURLE_UPLOAD_FAILED || code == CURLE_LOGIN_DENIED || code == CURLE_SSH ||
           code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_USE_SSL_FAILED;
}

} // namespace

struct FtpSession::Impl {
    explicit Impl(TransferAbort* abort) : transfer(abort, kLongestWait) {}

    CurlTransfer transfer;
    Transport transport;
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

FtpSession::FtpSession(TransferAbort* abort) : m_abort(abort) {}

bool FtpSession::IsSafeArgument(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

FtpSession::~FtpSession()
{
    Close();
}

bool FtpSession::Open()
{
    return Open(Transport{});
}

bool FtpSession::Open(const Transport& transport)
{
    Close();
    // SFTP is spoken by a session of its own (SftpSession.cpp).
    if (transport.security == Security::Sftp) {
        m_sftp = std::make_unique<SftpSession>(m_abort, transport);
        return true;
    }
    m_impl = std::make_unique<Impl>(m_abort);
    if (!m_impl->transfer.Open()) {
        m_impl.reset();
        return false;
    }
    CURL* h = m_impl->transfer.Handle();
    m_impl->transport = transport;
    // libcurl cannot protect an active-mode data connection (the picture
    // would cross it in the clear, and servers that insist on TLS refuse
    // it): FTP over TLS always runs in passive mode.
    if (transport.security == Security::Tls)
        m_impl->transport.passive = true;
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    // Every command names exactly the path given: no dot segment is squashed.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    if (transport.security == Security::Tls) {
        // AUTH TLS before USER, protected data connections, and never a
        // fall-back to plain FTP; peer and host name always verified.
        curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!transport.caFile.empty())
            curl_easy_setopt(h, CURLOPT_CAINFO, transport.caFile.c_str());
    }
    // Passive: EPSV, then PASV. Active: EPRT/PORT on the control
    // connection's own address.
    curl_easy_setopt(h, CURLOPT_FTPPORT, m_impl->transport.passive ? nullptr : "-");
    curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
    // The default method sends "CWD /" on a reused connection and would
    // undo our own directory change.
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

bool FtpSession::Connected() const
{
    if (m_sftp)
        return m_sftp->Connected();
    return m_impl && !m_impl->reconnected && m_impl->transfer.FirstConnectionOpen();
}

void FtpSession::Close()
{
    m_sftp.reset();
    m_impl.reset();
}

bool FtpSession::SplitHost(const std::string& hostname, std::string& host, int& port, int defaultPort)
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
    int number = defaultPort;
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
// sent one, else the library's code and text. In active mode a data
// connection that never came is said to be one, with the likely cure: in
// active mode libcurl's own text names the wrong cause.
bool FtpSession::Failed(int curlCode)
{
    const bool active = m_impl && !m_impl->transport.passive;
    // Once aborted, whatever the request ended with (a shut-down socket
    // fails it with a read or send error) is the abort.
    if ((m_impl && m_impl->transfer.Aborted()) || (m_abort && m_abort->Aborted())) {
        SetLastError(curlCode == CURLE_OK ? CURLE_ABORTED_BY_CALLBACK : curlCode,
                     m_abort ? m_abort->Why() : std::string("aborted"));
    } else if (m_impl && m_impl->reconnected) {
        SetLastFtpError(0, "connection to the server lost");
    } else if (curlCode == CURLE_USE_SSL_FAILED) {
        std::string reply = m_reply.seen ? m_reply.text : std::string();
        while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n'))
            reply.pop_back();
        SetLastFtpError(0, "the server does not offer FTP over TLS (" +
                               (reply.empty() ? std::string(curl_easy_strerror(CURLE_USE_SSL_FAILED)) : reply) + ")");
    } else if (m_reply.seen && m_reply.code >= 400) {
        SetLastFtpError(m_reply.code, m_reply.text);
        if (active && m_reply.code == 425)
            AddLastErrorNote("active mode; try passive mode");
    } else if (active && IsActiveDataConnectionFailure(curlCode)) {
        SetLastError(curlCode, "active-mode data connection failed; try passive mode");
    } else {
        const char* buffer = m_impl ? m_impl->transfer.ErrorText() : "";
        SetLastError(curlCode, UsesErrorBuffer(curlCode) && *buffer
                                   ? std::string(buffer)
                                   : std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode))));
    }
    return false;
}

// One request; the reply seen and the error buffer belong to it alone.
bool FtpSession::Perform(const std::string& url)
{
    CURL* h = m_impl->transfer.Handle();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    m_reply = Reply{};
    const CURLcode rc = m_impl->transfer.Run();
    if (rc != CURLE_OK)
        return Failed(rc);
    return true;
}

bool FtpSession::Connect(const std::string& hostname, const std::string& user, const SecretString& password)
{
    if (!m_impl && !m_sftp)
        return Failed(CURLE_FAILED_INIT);
    if (!IsSafeArgument(user) || !IsSafeArgument(password.view())) {
        SetLastFtpError(0, "line break or NUL in the user name or password refused");
        return false;
    }
    std::string host;
    int port = 0;
    if (!SplitHost(hostname, host, port, m_sftp ? 22 : 21)) {
        SetLastFtpError(0, "invalid host name \"" + hostname + "\": " + kHostForm);
        return false;
    }
    if (m_sftp)
        return m_sftp->Connect(host, port, user, password);
    m_impl->baseUrl = "ftp://" + host + ":" + std::to_string(port) + "/";
    CURL* h = m_impl->transfer.Handle();
    curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return Perform(m_impl->baseUrl);
}

// One command per request, '*'-prefixed so that a refusal does not make
// libcurl drop the connection; success is judged from the reply's class.
bool FtpSession::Quote(const std::string& line, int expectedClass)
{
    if (m_sftp) {
        SetLastFtpError(0, "SFTP takes no FTP commands");
        return false;
    }
    if (!m_impl || m_impl->baseUrl.empty())
        return Failed(CURLE_FAILED_INIT);
    if (!IsSafeArgument(line)) {
        SetLastFtpError(0, "line break or NUL in an FTP command refused");
        return false;
    }
    if (!PerformQuote("*" + line, m_impl->baseUrl))
        return false;
    if (!m_reply.seen)
        return Failed(CURLE_GOT_NOTHING);
    if (m_reply.code / 100 != expectedClass) {
        SetLastFtpError(m_reply.code, m_reply.text);
        return false;
    }
    return true;
}

bool FtpSession::PerformQuote(const std::string& line, const std::string& url)
{
    std::unique_ptr<curl_slist, SlistDeleter> list(curl_slist_append(nullptr, line.c_str()));
    if (!list)
        return Failed(CURLE_OUT_OF_MEMORY);
    CURL* h = m_impl->transfer.Handle();
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(h, CURLOPT_QUOTE, list.get());
    const bool performed = Perform(url);
    curl_easy_setopt(h, CURLOPT_QUOTE, nullptr);
    return performed;
}

// Names that could end an FTP command line are refused over SFTP too, so
// that the same settings fail the same way in every mode.
bool FtpSession::SafeName(const std::string& name, const char* what)
{
    if (IsSafeArgument(name))
        return true;
    SetLastFtpError(0, std::string("line break or NUL in ") + what + " refused");
    return false;
}

bool FtpSession::SetCurrentDirectory(const std::string& directory)
{
    if (!m_sftp)
        return Quote("CWD " + directory, 2);
    return SafeName(directory, "an FTP command") && m_sftp->SetCurrentDirectory(directory);
}

bool FtpSession::Command(const std::string& line)
{
    return Quote(line, 2);
}

bool FtpSession::MakeWorldReadable(const std::string& name)
{
    if (m_sftp)
        return SafeName(name, "the file name") && m_sftp->MakeWorldReadable(name);
    return Quote("site chmod 644 " + name, 2);
}

bool FtpSession::DeleteFile(const std::string& name)
{
    if (m_sftp)
        return SafeName(name, "the file name") && m_sftp->DeleteFile(name);
    return Quote("DELE " + name, 2);
}

// RNFR and RNTO go in separate requests: in one list a refused RNFR is
// followed by RNTO anyway, and its "503 bad sequence" hides the real reply.
bool FtpSession::RenameFile(const std::string& from, const std::string& to)
{
    m_renameSourceAccepted = false;
    if (m_sftp) {
        // One request: a refusal may be for either name.
        m_renameSourceAccepted = true;
        return SafeName(from, "the file name") && SafeName(to, "the file name") && m_sftp->RenameFile(from, to);
    }
    if (!Quote("RNFR " + from, 3))
        return false;
    m_renameSourceAccepted = true;
    return Quote("RNTO " + to, 2);
}

bool FtpSession::PutFile(const std::string& localPath, const std::string& remoteName)
{
    if (!SafeName(remoteName, "the file name"))
        return false;
    if (m_sftp)
        return m_sftp->PutFile(localPath, remoteName);
    if (!m_impl || m_impl->baseUrl.empty())
        return Failed(CURLE_FAILED_INIT);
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
    CURL* h = m_impl->transfer.Handle();
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    const bool stored = Perform(m_impl->baseUrl + EncodePath(remoteName));
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    return stored;
}

bool FtpSession::FileSize(const std::string& name, long long& size)
{
    size = -1;
    if (m_sftp)
        return SafeName(name, "the file name") && m_sftp->FileSize(name, size);
    if (!m_impl || m_impl->baseUrl.empty())
        return Failed(CURLE_FAILED_INIT);
    return Quote("SIZE " + name, 2) && SizeOfReply(m_reply, size);
}

// SIZE and MLST are both optional; LIST is as old as FTP.
bool FtpSession::StoredSize(const std::string& name, long long& size)
{
    if (FileSize(name, size))
        return true;
    if (m_sftp || !m_impl || !Connected())
        return false;
    if (Quote("MLST " + name, 2) && SizeOfFacts(m_reply, size))
        return true;
    std::string listing;
    return Connected() && ListName(name, listing) && SizeOfListing(listing, name, size);
}

namespace {

size_t KeepListing(char* data, size_t size, size_t count, void* user)
{
    const size_t len = size * count;
    auto* listing = static_cast<std::string*>(user);
    // One file's line is all it takes; a server that sends more is cut off.
    constexpr size_t kMaxListing = 64 * 1024;
    if (listing->size() + len > kMaxListing)
        return 0;
    try {
        listing->append(data, len);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return len;
}

} // namespace

bool FtpSession::ListName(const std::string& name, std::string& listing)
{
    if (!SafeName(name, "the file name"))
        return false;
    CURL* h = m_impl->transfer.Handle();
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    const std::string command = "LIST " + name;
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, command.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &KeepListing);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &listing);
    const bool listed = Perform(m_impl->baseUrl);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    return listed;
}

bool FtpSession::SizeOfFacts(const Reply& reply, long long& size)
{
    size = -1;
    if (reply.code != 250)
        return false;
    // The facts line starts with a space: " type=file;size=123;modify=...; name".
    size_t at = 0;
    while ((at = reply.lines.find('\n', at)) != std::string::npos) {
        ++at;
        if (at >= reply.lines.size() || reply.lines[at] != ' ')
            continue;
        const size_t end = reply.lines.find('\n', at);
        std::string facts = reply.lines.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        for (char& c : facts)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        const size_t space = facts.find(' ');
        facts.resize(space == std::string::npos ? facts.size() : space);
        for (size_t f = 0; f < facts.size();) {
            const size_t semi = facts.find(';', f);
            const std::string fact = facts.substr(f, semi == std::string::npos ? std::string::npos : semi - f);
            if (fact.rfind("size=", 0) == 0 && fact.size() > 5 && fact.size() <= 23 &&
                fact.find_first_not_of("0123456789", 5) == std::string::npos) {
                size = std::stoll(fact.substr(5));
                return true;
            }
            if (semi == std::string::npos)
                break;
            f = semi + 1;
        }
    }
    return false;
}

bool FtpSession::SizeOfListing(const std::string& listing, const std::string& name, long long& size)
{
    size = -1;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The name ends the line after one space; its own spaces stay.
        if (line.size() <= name.size() || line.compare(line.size() - name.size(), name.size(), name) != 0 ||
            line[line.size() - name.size() - 1] != ' ')
            continue;
        std::vector<std::string> fields;
        size_t f = 0;
        const std::string head = line.substr(0, line.size() - name.size() - 1);
        while (f < head.size()) {
            const size_t first = head.find_first_not_of(' ', f);
            if (first == std::string::npos)
                break;
            const size_t last = head.find(' ', first);
            fields.push_back(head.substr(first, last == std::string::npos ? std::string::npos : last - first));
            f = last == std::string::npos ? head.size() : last;
        }
        auto number = [&size](const std::string& text) {
            if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
                return false;
            size = std::stoll(text);
            return true;
        };
        // "-rw-r--r-- 1 owner group 123 Dec 18 12:00 name": a regular file's size is the fifth field.
        if (fields.size() >= 8 && !fields[0].empty() && fields[0][0] == '-')
            return number(fields[4]);
        // "12-18-26  12:00PM  123 name" (IIS's DOS form).
        if (fields.size() == 3)
            return number(fields[2]);
    }
    return false;
}

void FtpSession::ReadReplyLine(const char* data, size_t len, Reply& reply)
{
    if (reply.lines.size() + len <= kMaxReplyLines)
        reply.lines.append(data, len);
    if (len >= 3 && IsDigit(data[0]) && IsDigit(data[1]) && IsDigit(data[2]) && (len == 3 || !IsDigit(data[3]))) {
        reply.code = (data[0] - '0') * 100 + (data[1] - '0') * 10 + (data[2] - '0');
        reply.text.assign(data, len);
        reply.seen = true;
    }
}

bool FtpSession::SizeOfReply(const Reply& reply, long long& size)
{
    size = -1;
    // "213 <digits>"; a reply cut after its code has no number to read.
    if (reply.code != 213 || reply.text.size() < 5 || !IsDigit(reply.text[4]))
        return false;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(reply.text.c_str() + 4, &end, 10);
    if (errno == ERANGE)
        return false;
    size = n;
    return true;
}

} // namespace platform
