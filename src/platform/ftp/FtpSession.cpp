#include "platform/ftp/FtpSession.h"

#include "platform/LastError.h"
#include "platform/ftp/SftpSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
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

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// libcurl 7.88 sometimes opens the passive data connection of a reused
// control connection without a socket or timer to wait on, and then sleeps
// its full second of idle wait; a short wait of our own bounds that stall.
constexpr int kMaxIdleWaitMs = 10;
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

void FtpAbort::Abort()
{
    m_aborted.store(true, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    // A shut-down socket fails every read and write at once: even the
    // library's close of an SFTP or TLS session, which may wait for the
    // server, ends without it.
    for (int fd : m_sockets)
        ::shutdown(fd, SHUT_RDWR);
}

bool FtpAbort::Attach(void* multi)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Aborted())
        return false;
    m_multi = multi;
    return true;
}

void FtpAbort::Detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_multi = nullptr;
}

void FtpAbort::Opened(int socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.push_back(socket);
    if (Aborted())
        ::shutdown(socket, SHUT_RDWR);
}

// Forgotten before it is closed, so that Abort never shuts down a number the
// system has given to another file meanwhile.
void FtpAbort::Closing(int socket)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sockets.erase(std::remove(m_sockets.begin(), m_sockets.end(), socket), m_sockets.end());
}

struct FtpSession::Impl {
    // The sockets libcurl opens and closes; declared first, as the handles'
    // cleanup still closes sockets.
    struct Sockets {
        FtpAbort* abort = nullptr;
        int control = -1; // the login's connection, once it succeeded
        bool controlClosed = false;
    } sockets;
    // The multi handle owns the connection cache, so it outlives the easy
    // handle's requests and is released after it (members go in reverse).
    std::unique_ptr<CURLM, MultiDeleter> multi;
    std::unique_ptr<CURL, CurlDeleter> curl;
    FtpAbort* abort = nullptr;
    bool aborted = false; // the last request was ended by `abort`
    Transport transport;
    std::string baseUrl;    // "ftp://host:port/"
    long localPort = -1;    // of the control connection made at login
    bool reconnected = false;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // curl_easy_perform, with the idle wait bounded (see kMaxIdleWaitMs) and
    // ended early by `abort`.
    CURLcode Run()
    {
        CURLM* m = multi.get();
        CURL* h = curl.get();
        aborted = false;
        if (abort && !abort->Attach(m)) {
            aborted = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (CURLMcode mc = curl_multi_add_handle(m, h); mc != CURLM_OK) {
            if (abort)
                abort->Detach();
            return mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
        }
        CURLcode rc = CURLE_OK;
        int running = 1;
        while (running) {
            if (curl_multi_perform(m, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (running && curl_multi_poll(m, nullptr, 0, kMaxIdleWaitMs, nullptr) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (running && abort && abort->Aborted()) {
                // Removed unfinished, the request marks its connection dead:
                // no QUIT waits for a reply. A name lookup still running is
                // left to finish on its own instead of being waited for.
                aborted = true;
                rc = CURLE_ABORTED_BY_CALLBACK;
                curl_easy_setopt(h, CURLOPT_QUICK_EXIT, 1L);
                break;
            }
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == h)
                rc = msg->data.result;
        // The login's connection, asked for while the multi handle still
        // holds it.
        if (rc == CURLE_OK && sockets.control < 0) {
            curl_socket_t socket = CURL_SOCKET_BAD;
            if (curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD)
                sockets.control = static_cast<int>(socket);
        }
        curl_multi_remove_handle(m, h);
        if (abort)
            abort->Detach();
        return rc;
    }

    static curl_socket_t OnOpenSocket(void* self, curlsocktype, curl_sockaddr* address)
    {
        auto* sockets = static_cast<Sockets*>(self);
        const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0)
            return CURL_SOCKET_BAD;
        if (sockets->abort)
            sockets->abort->Opened(fd);
        return fd;
    }

    static int OnCloseSocket(void* self, curl_socket_t fd)
    {
        auto* sockets = static_cast<Sockets*>(self);
        if (fd == sockets->control)
            sockets->controlClosed = true;
        if (sockets->abort)
            sockets->abort->Closing(fd);
        return ::close(fd);
    }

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

FtpSession::FtpSession(FtpAbort* abort) : m_abort(abort) {}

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
    CURL* h = curl_easy_init();
    if (!h) {
        SetLastError(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        return false;
    }
    m_impl = std::make_unique<Impl>();
    m_impl->curl.reset(h);
    m_impl->multi.reset(curl_multi_init());
    if (!m_impl->multi) {
        m_impl.reset();
        SetLastError(CURLE_OUT_OF_MEMORY, curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        return false;
    }
    m_impl->transport = transport;
    // libcurl cannot protect an active-mode data connection (the picture
    // would cross it in the clear, and servers that insist on TLS refuse
    // it): FTP over TLS always runs in passive mode.
    if (transport.security == Security::Tls)
        m_impl->transport.passive = true;
    m_impl->abort = m_abort;
    m_impl->sockets.abort = m_abort;
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &m_impl->sockets);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, &m_impl->sockets);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_impl->errorBuffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Discard);
    // Every command names exactly the path given: no dot segment is squashed.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // Direct connection: no proxy from the environment.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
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
    return m_impl && !m_impl->reconnected && m_impl->sockets.control >= 0 && !m_impl->sockets.controlClosed;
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
    if ((m_impl && m_impl->aborted) || (m_abort && m_abort->Aborted())) {
        SetLastError(curlCode == CURLE_OK ? CURLE_ABORTED_BY_CALLBACK : curlCode, "aborted: the program is ending");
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
        const char* buffer = m_impl ? m_impl->errorBuffer : "";
        SetLastError(curlCode, UsesErrorBuffer(curlCode) && *buffer
                                   ? std::string(buffer)
                                   : std::string(curl_easy_strerror(static_cast<CURLcode>(curlCode))));
    }
    return false;
}

// One request; the reply seen and the error buffer belong to it alone.
bool FtpSession::Perform(const std::string& url)
{
    CURL* h = m_impl->curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    m_reply = Reply{};
    m_impl->errorBuffer[0] = '\0';
    const CURLcode rc = m_impl->Run();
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
    CURL* h = m_impl->curl.get();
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
    CURL* h = m_impl->curl.get();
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
    CURL* h = m_impl->curl.get();
    curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(h, CURLOPT_READDATA, file.get());
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    const bool stored = Perform(m_impl->baseUrl + EncodePath(remoteName));
    curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    if (!stored)
        return false;
    // A data connection cut short can still end in "226" (a server that
    // takes a reset, or a middlebox's close, for the end of the file): the
    // stored size is checked before the file can be published. A server
    // that cannot tell the size is taken at its word.
    long long remote = -1;
    if (FileSize(remoteName, remote) && remote != static_cast<long long>(st.st_size)) {
        SetLastFtpError(0, "the server stored " + std::to_string(remote) + " of " + std::to_string(st.st_size) +
                               " bytes");
        return false;
    }
    return true;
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

void FtpSession::ReadReplyLine(const char* data, size_t len, Reply& reply)
{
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
