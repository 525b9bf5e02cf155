#include "platform/net/SftpSession.h"

#include "platform/LastError.h"
#include "platform/RegularFile.h"
#include "platform/UniqueFile.h"
#include "platform/net/FtpSession.h"
#include "platform/net/KnownHosts.h"

#include <libssh2.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds as the FTP path has them: connecting, greeting and login together;
// a server that sends nothing for a while; one request as a whole.
constexpr int kConnectTimeoutSec = 10;
constexpr int kStallTimeoutSec = 30;
constexpr int kRequestTimeoutSec = 120;
// Closing never waits longer on a server than this.
constexpr int kCloseTimeoutSec = 2;
// A known hosts file larger than this is refused rather than read: the
// program's own, and OpenSSH's, which hold every host the user reached.
constexpr off_t kMaxKnownHostsBytes = 1 << 20;
constexpr size_t kMaxOpenSshKnownHostsBytes = size_t{16} << 20;
// OpenSSH's own client writes 32 KiB per request with many in flight: over
// a slow link the transfer is bound by the bandwidth, not the round trips.
constexpr size_t kWriteChunk = 32768;
constexpr size_t kWritesInFlight = 16;
// No reply of the requests sent is anywhere near this.
constexpr uint32_t kMaxPacket = 256 * 1024;
// A server's own text shown in an error, at most.
constexpr size_t kMaxServerText = 200;

// SFTP version 3 (draft-ietf-secsh-filexfer-02), the version OpenSSH speaks.
enum : uint8_t {
    FXP_INIT = 1,
    FXP_VERSION = 2,
    FXP_OPEN = 3,
    FXP_CLOSE = 4,
    FXP_WRITE = 6,
    FXP_SETSTAT = 9,
    FXP_REMOVE = 13,
    FXP_STAT = 17,
    FXP_RENAME = 18,
    FXP_STATUS = 101,
    FXP_HANDLE = 102,
    FXP_ATTRS = 105,
    FXP_EXTENDED = 200,
};
enum : uint32_t {
    FXF_WRITE = 0x02,
    FXF_CREAT = 0x08,
    FXF_TRUNC = 0x10,
};
enum : uint32_t {
    ATTR_SIZE = 0x01,
    ATTR_UIDGID = 0x02,
    ATTR_PERMISSIONS = 0x04,
    ATTR_ACMODTIME = 0x08,
    ATTR_EXTENDED = 0x80000000u,
};
enum : uint32_t {
    FX_OK = 0,
    FX_EOF = 1,
    FX_NO_SUCH_FILE = 2,
    FX_PERMISSION_DENIED = 3,
    FX_FAILURE = 4,
    FX_BAD_MESSAGE = 5,
    FX_NO_CONNECTION = 6,
    FX_CONNECTION_LOST = 7,
    FX_OP_UNSUPPORTED = 8,
};
constexpr char kPosixRename[] = "posix-rename@openssh.com";

// libssh2, loaded at the first SFTP session for the reason libcurl is (see
// CurlLibrary.cpp): it brings OpenSSL, which a program that never uploads
// over SFTP should not pay for.
#define VORNETCAM_SSH2_FUNCTIONS(X)                                                                                    \
    X(init)                                                                                                            \
    X(session_init_ex)                                                                                                 \
    X(session_set_blocking)                                                                                            \
    X(session_handshake)                                                                                               \
    X(session_method_pref)                                                                                             \
    X(session_hostkey)                                                                                                 \
    X(hostkey_hash)                                                                                                    \
    X(knownhost_init)                                                                                                  \
    X(knownhost_readline)                                                                                              \
    X(knownhost_checkp)                                                                                                \
    X(knownhost_free)                                                                                                  \
    X(session_last_error)                                                                                              \
    X(session_last_errno)                                                                                              \
    X(session_block_directions)                                                                                        \
    X(session_disconnect_ex)                                                                                           \
    X(session_free)                                                                                                    \
    X(userauth_password_ex)                                                                                            \
    X(userauth_publickey_fromfile_ex)                                                                                  \
    X(channel_open_ex)                                                                                                 \
    X(channel_process_startup)                                                                                         \
    X(channel_handle_extended_data2)                                                                                   \
    X(channel_read_ex)                                                                                                 \
    X(channel_write_ex)                                                                                                \
    X(channel_eof)                                                                                                     \
    X(channel_close)                                                                                                   \
    X(channel_free)

struct Ssh2 {
#define VORNETCAM_SSH2_MEMBER(name) decltype(&::libssh2_##name) name = nullptr;
    VORNETCAM_SSH2_FUNCTIONS(VORNETCAM_SSH2_MEMBER)
#undef VORNETCAM_SSH2_MEMBER
};

const Ssh2* LoadSsh2()
{
    static Ssh2 functions;
    static bool loaded = false;
    static std::once_flag once;
    std::call_once(once, [] {
        // Stays loaded to the end: OpenSSL cannot be unloaded.
        void* library = dlopen("libssh2.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        bool all = true;
#define VORNETCAM_SSH2_RESOLVE(name)                                                                                   \
    functions.name = reinterpret_cast<decltype(functions.name)>(dlsym(library, "libssh2_" #name));                    \
    all = all && functions.name;
        VORNETCAM_SSH2_FUNCTIONS(VORNETCAM_SSH2_RESOLVE)
#undef VORNETCAM_SSH2_RESOLVE
        loaded = all && functions.init(0) == 0;
    });
    return loaded ? &functions : nullptr;
}

void Put32(std::string& out, uint32_t v)
{
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

void Put64(std::string& out, uint64_t v)
{
    Put32(out, static_cast<uint32_t>(v >> 32));
    Put32(out, static_cast<uint32_t>(v));
}

void PutString(std::string& out, const char* data, size_t len)
{
    Put32(out, static_cast<uint32_t>(len));
    out.append(data, len);
}

void PutString(std::string& out, const std::string& s)
{
    PutString(out, s.data(), s.size());
}

// Reads the fields of a packet; `ok` turns false for good at the first
// field that runs past its end.
struct Reader {
    const std::string& data;
    size_t at = 0;
    bool ok = true;

    uint32_t U32()
    {
        if (!ok || data.size() - at < 4) {
            ok = false;
            return 0;
        }
        const auto* p = reinterpret_cast<const unsigned char*>(data.data() + at);
        at += 4;
        return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    uint64_t U64()
    {
        const uint64_t high = U32();
        return high << 32 | U32();
    }
    std::string Str()
    {
        const uint32_t len = U32();
        if (!ok || data.size() - at < len) {
            ok = false;
            return {};
        }
        at += len;
        return data.substr(at - len, len);
    }
    bool AtEnd() const { return at >= data.size(); }
};

struct Attrs {
    bool hasSize = false;
    bool hasPermissions = false;
    uint64_t size = 0;
    uint32_t permissions = 0;
};

bool ReadAttrs(Reader& r, Attrs& a)
{
    const uint32_t flags = r.U32();
    if (flags & ATTR_SIZE) {
        a.hasSize = true;
        a.size = r.U64();
    }
    if (flags & ATTR_UIDGID) {
        r.U32();
        r.U32();
    }
    if (flags & ATTR_PERMISSIONS) {
        a.hasPermissions = true;
        a.permissions = r.U32();
    }
    if (flags & ATTR_ACMODTIME) {
        r.U32();
        r.U32();
    }
    if (flags & ATTR_EXTENDED) {
        for (uint32_t n = r.U32(); r.ok && n > 0; --n) {
            r.Str();
            r.Str();
        }
    }
    return r.ok;
}

const char* StatusName(uint32_t code)
{
    switch (code) {
    case FX_EOF: return "End of file";
    case FX_NO_SUCH_FILE: return "No such file";
    case FX_PERMISSION_DENIED: return "Permission denied";
    case FX_FAILURE: return "Failure";
    case FX_BAD_MESSAGE: return "Bad message";
    case FX_NO_CONNECTION: return "No connection";
    case FX_CONNECTION_LOST: return "Connection lost";
    case FX_OP_UNSUPPORTED: return "Operation unsupported";
    default: return "Unknown status";
    }
}

std::string Base64(const unsigned char* data, size_t len)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < len; i += 3) {
        const unsigned v = unsigned{data[i]} << 16 | (i + 1 < len ? unsigned{data[i + 1]} << 8 : 0) |
            (i + 2 < len ? data[i + 2] : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < len ? digits[v >> 6 & 63] : '=';
        out += i + 2 < len ? digits[v & 63] : '=';
    }
    return out;
}

// The host key algorithms that present a key of a recorded type: an RSA
// key signs with SHA-2 on today's servers.
std::string HostKeyMethods(const std::string& type)
{
    return type == "ssh-rsa" ? "rsa-sha2-512,rsa-sha2-256,ssh-rsa" : type;
}

// A well-formed Ed25519 key in OpenSSH's text, which libssh2 insists on to
// read a line at all: hashed names are asked about alone.
constexpr char kStandInKey[] = "AAAAC3NzaC1lZDI1NTE5AAAAIAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";

std::string AddressText(const sockaddr* address, socklen_t len)
{
    char text[NI_MAXHOST];
    return ::getnameinfo(address, len, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 ? text : "";
}

// The host as the known hosts files name it: lower case, and an address in
// its usual text, so that 127.1 and 0x7f.0.0.1 are 127.0.0.1.
std::string CanonicalHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0) {
        const std::string text = AddressText(found->ai_addr, found->ai_addrlen);
        ::freeaddrinfo(found);
        if (!text.empty())
            return text;
    }
    std::string lower = host;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

} // namespace

struct SftpSession::Impl {
    TransferAbort* abort = nullptr;
    std::string keyFile;
    FtpSession::KnownHostsFiles knownHostsFiles;
    std::function<void(const std::string&)> notice;
    const Ssh2* ssh = nullptr;

    int fd = -1;
    LIBSSH2_SESSION* session = nullptr;
    LIBSSH2_CHANNEL* channel = nullptr;
    std::unique_ptr<SftpStream> stream; // in place of the channel when given
    bool ready = false;  // logged in, the SFTP server answered
    bool broken = false; // the connection failed: nothing more is sent on it
    bool aborted = false;
    bool timedOut = false;
    bool posixRename = false; // offered by the server
    uint32_t nextId = 1;
    std::string input; // read from the channel, not yet taken as packets
    std::string directory;
    Clock::time_point deadline;
    Clock::time_point lastProgress;

    // Host keys: the program's own known hosts file, checked and open for
    // recording; every file's content, the own one first; the names the
    // server is looked up by (the host, then the address connected to, as
    // ssh's CheckHostIP has it: no other spelling of the host can trust a
    // changed key) and the lines that name it.
    UniqueFd knownHosts;
    struct HostKeysFile {
        std::string path;
        std::string content;
    };
    std::vector<HostKeysFile> hostKeysFiles;
    std::string canonicalHost;
    int hostPort = 0;
    std::vector<std::string> lookupNames;
    std::string hostLabel; // "host 127.0.0.1 port 2222", for messages
    std::vector<KnownHostKey> recorded;
    bool endsMidLine = false;

    ~Impl() { Close(); }

    bool Aborting() const { return aborted || (abort && abort->Aborted()); }

    // The abort's own reason: the program ending, or the time limit.
    void SetAbortError() const
    {
        const bool late = abort && !abort->Ending() && abort->Expired();
        SetLastError(late ? ETIMEDOUT : ECANCELED, abort ? abort->Why() : std::string("aborted"));
    }

    void Begin(int seconds)
    {
        const Clock::time_point now = Clock::now();
        deadline = now + std::chrono::seconds(seconds);
        lastProgress = now;
        timedOut = false;
    }

    // Waits until the socket can move what libssh2 waits for; false once the
    // request's time is up, the server has been silent too long, or the
    // program is ending (whose socket shutdown also ends the wait at once).
    bool Wait()
    {
        for (;;) {
            if (Aborting()) {
                aborted = true;
                return false;
            }
            const Clock::time_point now = Clock::now();
            const Clock::time_point limit = std::min(deadline, lastProgress + std::chrono::seconds(kStallTimeoutSec));
            if (now >= limit) {
                timedOut = true;
                return false;
            }
            const int directions = ssh->session_block_directions(session);
            pollfd p{fd, 0, 0};
            if (directions & LIBSSH2_SESSION_BLOCK_INBOUND)
                p.events |= POLLIN;
            if (directions & LIBSSH2_SESSION_BLOCK_OUTBOUND)
                p.events |= POLLOUT;
            if (!p.events)
                p.events = POLLIN;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
            const int r = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 1, 250)));
            if (r > 0)
                return true;
            if (r < 0 && errno != EINTR)
                return true; // the call itself reports the socket's fault
        }
    }

    // Runs a libssh2 call until it no longer asks to be called again.
    template <typename F>
    auto Call(F f) -> decltype(f())
    {
        for (;;) {
            const auto rc = f();
            if (rc != LIBSSH2_ERROR_EAGAIN) {
                if (rc >= 0)
                    lastProgress = Clock::now();
                return rc;
            }
            if (!Wait())
                return LIBSSH2_ERROR_TIMEOUT;
        }
    }

    // A failure of the connection itself: the session is of no more use.
    bool TransportFailed(const std::string& what)
    {
        broken = true;
        if (Aborting()) {
            SetAbortError();
        } else if (timedOut) {
            SetLastFtpError(0, what + ": no answer from the server in time");
        } else {
            char* message = nullptr;
            if (session)
                ssh->session_last_error(session, &message, nullptr, 0);
            SetLastFtpError(0, what + (message && *message ? " (" + std::string(message) + ")" : std::string()));
        }
        return false;
    }

    bool ProtocolError(const std::string& what)
    {
        broken = true;
        SetLastFtpError(0, "the SFTP server sent " + what);
        return false;
    }

    // Whether a request may be sent now; the reason is the last error when not.
    bool Usable()
    {
        if (Aborting())
            return SetAbortError(), false;
        if (!ready || broken)
            return SetLastFtpError(0, "connection to the server lost"), false;
        return true;
    }

    bool ConnectSocket(const std::string& host, int port)
    {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
            SetLastFtpError(0, "cannot resolve " + host + " (" + ::gai_strerror(rc) + ")");
            return false;
        }
        int err = ECONNREFUSED;
        for (addrinfo* a = found; a && fd < 0 && !Aborting(); a = a->ai_next) {
            const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
            if (s < 0) {
                err = errno;
                continue;
            }
            if (abort)
                abort->Opened(s);
            fd = s;
            if (::connect(s, a->ai_addr, a->ai_addrlen) != 0 && errno != EINPROGRESS) {
                err = errno;
                CloseSocket();
                continue;
            }
            // Connected once writable; SO_ERROR says how.
            for (;;) {
                if (Aborting())
                    break;
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    timedOut = true;
                    break;
                }
                pollfd p{s, POLLOUT, 0};
                if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 250))) > 0)
                    break;
            }
            int soError = 0;
            socklen_t len = sizeof soError;
            if (Aborting() || timedOut || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
                err = timedOut ? ETIMEDOUT : soError ? soError : errno;
                CloseSocket();
                if (timedOut)
                    break;
            }
        }
        ::freeaddrinfo(found);
        if (fd >= 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
        if (Aborting())
            SetAbortError();
        else
            SetLastError(err, "cannot connect to " + hostLabel + ": " + std::strerror(err));
        return false;
    }

    void CloseSocket()
    {
        if (fd < 0)
            return;
        if (abort)
            abort->Closing(fd);
        ::close(fd);
        fd = -1;
    }

    // Opens the program's own known hosts file without ever blocking on it
    // (a FIFO, a link to a device) and only when it is a regular file of
    // sane size, then reads OpenSSH's files the same way. A file of
    // OpenSSH's that is missing holds nothing; one that cannot be read
    // might hold the server's key, so nothing is trusted without it.
    bool OpenKnownHosts(const std::string& host, int port)
    {
        const std::string& path = knownHostsFiles.own;
        if (path.empty())
            return SetLastFtpError(0, "no known hosts file"), false;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        // Created owner-only when missing; appended to when a key is recorded.
        knownHosts.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600));
        if (!knownHosts) {
            SetLastFtpError(0, "cannot open the known hosts file " + path + " (" + ErrnoText(errno) + ")");
            return false;
        }
        struct stat st{};
        if (::fstat(knownHosts.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
            knownHosts.reset();
            SetLastFtpError(0, "the known hosts file " + path + " is not a regular file");
            return false;
        }
        if (st.st_size > kMaxKnownHostsBytes) {
            knownHosts.reset();
            SetLastFtpError(0, "the known hosts file " + path + " is larger than 1 MiB");
            return false;
        }
        const int flags = ::fcntl(knownHosts.get(), F_GETFL);
        ::fcntl(knownHosts.get(), F_SETFL, flags & ~O_NONBLOCK);
        std::string content(static_cast<size_t>(st.st_size), '\0');
        const ssize_t got = ::pread(knownHosts.get(), content.data(), content.size(), 0);
        content.resize(got > 0 ? static_cast<size_t>(got) : 0);
        endsMidLine = !content.empty() && content.back() != '\n';
        hostKeysFiles.clear();
        hostKeysFiles.push_back({path, std::move(content)});

        for (const std::string& other : knownHostsFiles.readOnly) {
            std::string problem, text;
            int err = 0;
            const UniqueFd file = OpenRegularFile(other, kMaxOpenSshKnownHostsBytes, &problem, &err);
            if (!file && (err == ENOENT || err == ENOTDIR))
                continue;
            if (!file || !ReadBounded(file.get(), kMaxOpenSshKnownHostsBytes, &text, &problem)) {
                knownHosts.reset();
                SetLastFtpError(0, "cannot read the known hosts file " + other + " (" + problem + ")");
                return false;
            }
            hostKeysFiles.push_back({other, std::move(text)});
        }

        // An IPv6 address without the URL's brackets.
        std::string bare = host;
        if (bare.size() > 2 && bare.front() == '[')
            bare = bare.substr(1, bare.size() - 2);
        canonicalHost = CanonicalHost(bare);
        hostPort = port;
        hostLabel = "host " + canonicalHost + " port " + std::to_string(port);
        return true;
    }

    // libssh2 holds the HMAC-SHA1 that hashed names need. It is asked about
    // the name alone, with the port already in the name: given a port, it
    // would also take a line for port 22 as the server's.
    bool HashedNameIs(const std::string& hashed, const std::string& name)
    {
        LIBSSH2_KNOWNHOSTS* hosts = ssh->knownhost_init(session);
        if (!hosts)
            return false;
        const std::string line = hashed + " ssh-ed25519 " + kStandInKey;
        const int typeMask =
            LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_BASE64 | LIBSSH2_KNOWNHOST_KEY_ED25519;
        const bool named =
            ssh->knownhost_readline(hosts, line.data(), line.size(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0 &&
            ssh->knownhost_checkp(hosts, name.c_str(), -1, kStandInKey, 0, typeMask, nullptr) ==
                LIBSSH2_KNOWNHOST_CHECK_MATCH;
        ssh->knownhost_free(hosts);
        return named;
    }

    // Once connected: the lines of every file that name the host or the
    // address the connection went to.
    void FindHostKeys()
    {
        lookupNames = {KnownHostName(canonicalHost, hostPort)};
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) == 0) {
            const std::string address = AddressText(reinterpret_cast<const sockaddr*>(&peer), peerLen);
            if (!address.empty() && KnownHostName(address, hostPort) != lookupNames.front())
                lookupNames.push_back(KnownHostName(address, hostPort));
        }
        recorded.clear();
        const HashedNameMatch hashed = [this](const std::string& field, const std::string& name) {
            return HashedNameIs(field, name);
        };
        for (size_t i = 0; i < hostKeysFiles.size(); ++i) {
            std::vector<KnownHostKey> found = FindKnownHostKeys(hostKeysFiles[i].content, i, lookupNames, hashed);
            recorded.insert(recorded.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
        }
    }

    // The host key algorithms for the types recorded, in the files' order.
    std::string RecordedMethods() const
    {
        std::vector<std::string> types;
        std::string methods;
        for (const KnownHostKey& r : recorded) {
            if (r.revoked || std::find(types.begin(), types.end(), r.type) != types.end())
                continue;
            types.push_back(r.type);
            methods += (methods.empty() ? "" : ",") + HostKeyMethods(r.type);
        }
        return methods;
    }

    const KnownHostKey* FirstRecorded() const
    {
        for (const KnownHostKey& r : recorded)
            if (!r.revoked)
                return &r;
        return nullptr;
    }

    // Where the server's key is recorded, and how to trust a new one.
    std::string RecordedAt(const KnownHostKey& r) const
    {
        return hostKeysFiles[r.file].path + ", line " + std::to_string(r.line) +
            ": not trusted; if the server's key really changed, deleting that line trusts the new key";
    }

    bool OtherType(const KnownHostKey& r)
    {
        broken = true;
        SetLastFtpError(0, "the host key of " + hostLabel + " is of another type than the one recorded (" + r.type +
                               ") in " + RecordedAt(r));
        return false;
    }

    // "host:port", "[v6]:port", as the log names the server.
    std::string ServerName() const
    {
        const std::string host =
            canonicalHost.find(':') == std::string::npos ? canonicalHost : "[" + canonicalHost + "]";
        return host + ":" + std::to_string(hostPort);
    }

    // As OpenSSH prints it: "SHA256:" and the digest in base64 without
    // padding.
    std::string Fingerprint() const
    {
        const char* hash = ssh->hostkey_hash(session, LIBSSH2_HOSTKEY_HASH_SHA256);
        if (!hash)
            return "SHA256 unknown";
        std::string text = Base64(reinterpret_cast<const unsigned char*>(hash), 32);
        while (!text.empty() && text.back() == '=')
            text.pop_back();
        return "SHA256:" + text;
    }

    // Trust on first use: an unknown server's key is recorded, a known
    // server with another key is refused before any login.
    bool CheckHostKey()
    {
        size_t len = 0;
        int kind = 0;
        const auto* raw = reinterpret_cast<const unsigned char*>(ssh->session_hostkey(session, &len, &kind));
        // The raw key is SSH's wire form, which starts with its type's name.
        const size_t nameLen =
            raw && len >= 4 ? (size_t{raw[0]} << 24 | size_t{raw[1]} << 16 | size_t{raw[2]} << 8 | raw[3]) : 0;
        const std::string type = nameLen > 0 && nameLen <= 64 && 4 + nameLen <= len
            ? std::string(reinterpret_cast<const char*>(raw) + 4, nameLen)
            : std::string();
        if (type.empty() || type.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789@.-") !=
                                std::string::npos) {
            broken = true;
            return SetLastFtpError(0, "the server presented a host key of unknown form"), false;
        }
        const std::string blob(reinterpret_cast<const char*>(raw), len);
        const HostKeyVerdict verdict = JudgeHostKey(recorded, type, blob, lookupNames.size());
        switch (verdict.kind) {
        case HostKeyVerdict::Kind::Known:
            return !verdict.unrecorded || RecordHostKey(verdict.unrecorded, type, blob, false);
        case HostKeyVerdict::Kind::New:
            return RecordHostKey((1u << lookupNames.size()) - 1, type, blob, true);
        case HostKeyVerdict::Kind::OtherType:
            return OtherType(recorded[verdict.record]);
        case HostKeyVerdict::Kind::Changed:
            broken = true;
            SetLastFtpError(0, "the host key of " + hostLabel + " has changed since it was recorded in " +
                                   RecordedAt(recorded[verdict.record]));
            return false;
        case HostKeyVerdict::Kind::Revoked:
            broken = true;
            SetLastFtpError(0, "the host key of " + hostLabel + " is revoked in " +
                                   hostKeysFiles[recorded[verdict.record].file].path + ", line " +
                                   std::to_string(recorded[verdict.record].line) + ": not trusted");
            return false;
        }
        return false;
    }

    // Appends "names type base64-key", the line OpenSSH writes, in one
    // write: a second instance of the program recording at the same time
    // appends its own whole line. The names are those of `names`' bits.
    bool RecordHostKey(unsigned names, const std::string& type, const std::string& blob, bool firstTrust)
    {
        std::string hosts;
        for (size_t i = 0; i < lookupNames.size(); ++i)
            if (names >> i & 1)
                hosts += (hosts.empty() ? "" : ",") + lookupNames[i];
        // A hand-edited file may lack its last line end.
        const std::string line = std::string(endsMidLine ? "\n" : "") + hosts + " " + type + " " +
            Base64(reinterpret_cast<const unsigned char*>(blob.data()), blob.size()) + "\n";
        if (::write(knownHosts.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            broken = true;
            SetLastFtpError(0, "cannot record the server's host key in " + knownHostsFiles.own + " (" +
                                   ErrnoText(errno) + ")");
            return false;
        }
        endsMidLine = false;
        const std::string key = " (" + type + " " + Fingerprint() + ")";
        if (notice)
            notice(firstTrust ? "Trusted the new SSH host key of " + ServerName() + key
                              : "Recorded the SSH host key of " + ServerName() + " under " + hosts + " as well" + key);
        return true;
    }

    bool Connect(const std::string& host, int port, const std::string& user, const SecretString& password)
    {
        ssh = LoadSsh2();
        if (!ssh)
            return SetLastFtpError(0, "SFTP needs libssh2 (libssh2.so.1), which cannot be loaded"), false;
        broken = aborted = posixRename = false;
        directory.clear();
        recorded.clear();
        if (!OpenKnownHosts(host, port))
            return false;
        if (Aborting())
            return SetAbortError(), false;
        Begin(kConnectTimeoutSec);
        std::string bare = host;
        if (bare.size() > 2 && bare.front() == '[')
            bare = bare.substr(1, bare.size() - 2);
        if (!ConnectSocket(bare, port))
            return false;
        session = ssh->session_init_ex(nullptr, nullptr, nullptr, nullptr);
        if (!session)
            return SetLastError(ENOMEM), false;
        ssh->session_set_blocking(session, 0);
        FindHostKeys();
        // Asked for the recorded key types alone, the server shows a key
        // that can be checked, or fails the key exchange.
        const std::string methods = RecordedMethods();
        const bool typeAsked =
            !methods.empty() && ssh->session_method_pref(session, LIBSSH2_METHOD_HOSTKEY, methods.c_str()) == 0;
        if (const int rc = Call([&] { return ssh->session_handshake(session, fd); }); rc != 0) {
            if (rc == LIBSSH2_ERROR_KEX_FAILURE && typeAsked && !Aborting())
                return OtherType(*FirstRecorded());
            return TransportFailed("SSH connection to " + hostLabel + " failed");
        }
        if (!CheckHostKey())
            return false;
        const int rc = keyFile.empty()
            ? Call([&] {
                  return ssh->userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                   password.data(), static_cast<unsigned>(password.size()), nullptr);
              })
            : Call([&] {
                  return ssh->userauth_publickey_fromfile_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                                             nullptr, keyFile.c_str(), password.c_str());
              });
        if (rc != 0)
            return TransportFailed(keyFile.empty() ? "login refused" : "login with the key file " + keyFile + " refused");
        for (;;) {
            channel = ssh->channel_open_ex(session, "session", sizeof "session" - 1, LIBSSH2_CHANNEL_WINDOW_DEFAULT,
                                           LIBSSH2_CHANNEL_PACKET_DEFAULT, nullptr, 0);
            if (channel || ssh->session_last_errno(session) != LIBSSH2_ERROR_EAGAIN || !Wait())
                break;
        }
        if (!channel)
            return TransportFailed("cannot open an SSH channel");
        if (Call([&] { return ssh->channel_process_startup(channel, "subsystem", 9, "sftp", 4); }) != 0)
            return TransportFailed("the server offers no SFTP");
        Call([&] { return ssh->channel_handle_extended_data2(channel, LIBSSH2_CHANNEL_EXTENDED_DATA_IGNORE); });
        return Hello();
    }

    bool Start(std::unique_ptr<SftpStream> given)
    {
        broken = aborted = posixRename = false;
        directory.clear();
        stream = std::move(given);
        Begin(kConnectTimeoutSec);
        return Hello();
    }

    // The version exchange, which makes the session ready.
    bool Hello()
    {
        std::string init;
        Put32(init, 3);
        if (!Send(FXP_INIT, init))
            return false;
        uint8_t type = 0;
        std::string body;
        if (!ReadPacket(type, body))
            return false;
        Reader r{body};
        const uint32_t version = r.U32();
        if (type != FXP_VERSION || !r.ok)
            return ProtocolError("no version");
        if (version < 3)
            return ProtocolError("version " + std::to_string(version) + "; version 3 is needed");
        while (r.ok && !r.AtEnd()) {
            const std::string name = r.Str();
            const std::string data = r.Str();
            if (r.ok && name == kPosixRename && data == "1")
                posixRename = true;
        }
        ready = true;
        return true;
    }

    bool Send(uint8_t type, const std::string& body)
    {
        std::string packet;
        Put32(packet, static_cast<uint32_t>(body.size() + 1));
        packet += static_cast<char>(type);
        packet += body;
        const char* data = packet.data();
        size_t left = packet.size();
        while (left > 0) {
            const ssize_t n =
                stream ? stream->Write(data, left) : Call([&] { return ssh->channel_write_ex(channel, 0, data, left); });
            if (n < 0)
                return TransportFailed("connection to the server lost");
            data += n;
            left -= static_cast<size_t>(n);
        }
        return true;
    }

    bool ReadPacket(uint8_t& type, std::string& body)
    {
        for (;;) {
            if (input.size() >= 4) {
                Reader r{input};
                const uint32_t len = r.U32();
                if (len == 0 || len > kMaxPacket)
                    return ProtocolError("a packet of " + std::to_string(len) + " bytes");
                if (input.size() - 4 >= len) {
                    type = static_cast<uint8_t>(input[4]);
                    body.assign(input, 5, len - 1);
                    input.erase(0, 4 + size_t{len});
                    return true;
                }
            }
            char buffer[32768];
            const ssize_t n = stream ? stream->Read(buffer, sizeof buffer)
                                     : Call([&] { return ssh->channel_read_ex(channel, 0, buffer, sizeof buffer); });
            if (n < 0)
                return TransportFailed("connection to the server lost");
            if (n == 0) {
                if (stream || ssh->channel_eof(channel)) {
                    broken = true;
                    return SetLastFtpError(0, "connection to the server lost (the SFTP server ended)"), false;
                }
                if (!Wait())
                    return TransportFailed("connection to the server lost");
                continue;
            }
            input.append(buffer, static_cast<size_t>(n));
        }
    }

    // Sends a request and reads its reply, of which `reply` holds what
    // follows the request id.
    bool Request(uint8_t type, const std::string& args, uint8_t& replyType, std::string& reply)
    {
        const uint32_t id = nextId++;
        std::string body;
        Put32(body, id);
        body += args;
        if (!Send(type, body) || !ReadPacket(replyType, reply))
            return false;
        Reader r{reply};
        if (r.U32() != id || !r.ok)
            return ProtocolError("a reply to another request");
        reply.erase(0, 4);
        return true;
    }

    // A STATUS reply: true for OK; the server's refusal is the last error
    // otherwise, and its code goes to `code`.
    bool StatusOk(uint8_t type, const std::string& reply, uint32_t* code = nullptr)
    {
        if (type != FXP_STATUS)
            return ProtocolError("an unexpected reply");
        Reader r{reply};
        const uint32_t status = r.U32();
        std::string message = r.Str();
        if (!r.ok)
            return ProtocolError("a malformed status");
        if (code)
            *code = status;
        if (status == FX_OK)
            return true;
        return Refused(status, message);
    }

    bool Refused(uint32_t status, std::string message)
    {
        if (message.empty())
            message = StatusName(status);
        if (message.size() > kMaxServerText)
            message.resize(kMaxServerText);
        SetLastError(static_cast<int>(status), message);
        return false;
    }

    // A request answered by STATUS alone.
    bool Simple(uint8_t type, const std::string& args, uint32_t* code = nullptr)
    {
        uint8_t replyType = 0;
        std::string reply;
        return Request(type, args, replyType, reply) && StatusOk(replyType, reply, code);
    }

    bool Stat(const std::string& path, Attrs& attrs)
    {
        std::string args;
        PutString(args, path);
        uint8_t type = 0;
        std::string reply;
        if (!Request(FXP_STAT, args, type, reply))
            return false;
        if (type != FXP_ATTRS)
            return StatusOk(type, reply) && ProtocolError("no attributes");
        Reader r{reply};
        return ReadAttrs(r, attrs) || ProtocolError("malformed attributes");
    }

    std::string PathOf(const std::string& name) const
    {
        if (directory.empty() || (!name.empty() && name.front() == '/'))
            return name;
        return directory + "/" + name;
    }

    bool SetCurrentDirectory(const std::string& name)
    {
        if (!Usable())
            return false;
        Begin(kRequestTimeoutSec);
        std::string path = PathOf(name);
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        Attrs attrs;
        if (!Stat(path, attrs))
            return false;
        if (attrs.hasPermissions && !S_ISDIR(attrs.permissions))
            return SetLastError(ENOTDIR, path + ": not a folder"), false;
        directory = path;
        return true;
    }

    bool PutFile(const std::string& localPath, const std::string& remoteName)
    {
        if (!Usable())
            return false;
        UniqueFd file(::open(localPath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat st{};
        if (!file || ::fstat(file.get(), &st) != 0) {
            SetLastError(errno);
            return false;
        }
        Begin(kRequestTimeoutSec);
        const std::string path = PathOf(remoteName);
        std::string args;
        PutString(args, path);
        Put32(args, FXF_WRITE | FXF_CREAT | FXF_TRUNC);
        Put32(args, ATTR_PERMISSIONS);
        Put32(args, 0644);
        uint8_t type = 0;
        std::string reply;
        if (!Request(FXP_OPEN, args, type, reply))
            return false;
        if (type != FXP_HANDLE)
            return StatusOk(type, reply) && ProtocolError("no file handle");
        Reader hr{reply};
        const std::string handle = hr.Str();
        if (!hr.ok)
            return ProtocolError("a malformed file handle");

        // Writes in flight, answered in any order; the first refusal stops
        // the sending, and the answers still due are read.
        std::deque<uint32_t> inFlight;
        uint64_t offset = 0;
        bool atEnd = false;
        int readError = 0;
        uint32_t refusal = FX_OK;
        std::string refusalText;
        std::vector<char> chunk(kWriteChunk);
        for (;;) {
            while (!atEnd && refusal == FX_OK && !readError && inFlight.size() < kWritesInFlight) {
                const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    atEnd = n == 0;
                    readError = n < 0 ? errno : 0;
                    break;
                }
                const uint32_t id = nextId++;
                std::string body;
                Put32(body, id);
                PutString(body, handle);
                Put64(body, offset);
                PutString(body, chunk.data(), static_cast<size_t>(n));
                if (!Send(FXP_WRITE, body))
                    return false;
                inFlight.push_back(id);
                offset += static_cast<uint64_t>(n);
            }
            if (inFlight.empty())
                break;
            if (!ReadPacket(type, reply))
                return false;
            Reader r{reply};
            const uint32_t id = r.U32();
            const auto it = std::find(inFlight.begin(), inFlight.end(), id);
            if (!r.ok || it == inFlight.end())
                return ProtocolError("a reply to another request");
            inFlight.erase(it);
            reply.erase(0, 4);
            if (type != FXP_STATUS)
                return ProtocolError("an unexpected reply");
            Reader sr{reply};
            const uint32_t status = sr.U32();
            const std::string message = sr.Str();
            if (!sr.ok)
                return ProtocolError("a malformed status");
            if (status != FX_OK && refusal == FX_OK) {
                refusal = status;
                refusalText = message;
            }
        }
        std::string closeArgs;
        PutString(closeArgs, handle);
        const bool closed = Simple(FXP_CLOSE, closeArgs);
        if (refusal != FX_OK)
            return Refused(refusal, refusalText);
        if (readError)
            return SetLastError(readError), false;
        if (!closed)
            return false;
        // The stored size is checked before the file can be published, as
        // over FTP. A server that cannot tell the size is taken at its word.
        Attrs attrs;
        if (Stat(path, attrs) && attrs.hasSize && attrs.size != offset) {
            SetLastFtpError(0, "the server stored " + std::to_string(attrs.size) + " of " + std::to_string(offset) +
                                   " bytes");
            return false;
        }
        // A server that broke the session on the check has said why.
        return !broken;
    }

    bool MakeWorldReadable(const std::string& name)
    {
        if (!Usable())
            return false;
        Begin(kRequestTimeoutSec);
        std::string args;
        PutString(args, PathOf(name));
        Put32(args, ATTR_PERMISSIONS);
        Put32(args, 0644);
        return Simple(FXP_SETSTAT, args);
    }

    bool DeleteFile(const std::string& name)
    {
        if (!Usable())
            return false;
        Begin(kRequestTimeoutSec);
        std::string args;
        PutString(args, PathOf(name));
        return Simple(FXP_REMOVE, args);
    }

    bool RenameFile(const std::string& from, const std::string& to)
    {
        if (!Usable())
            return false;
        Begin(kRequestTimeoutSec);
        std::string names;
        PutString(names, PathOf(from));
        PutString(names, PathOf(to));
        if (!posixRename)
            return Simple(FXP_RENAME, names);
        std::string args;
        PutString(args, kPosixRename);
        args += names;
        uint32_t code = FX_FAILURE;
        if (Simple(FXP_EXTENDED, args, &code))
            return true;
        if (broken)
            return false;
        // Offered yet refused (a server may deny it by configuration): the
        // plain rename, which works where nothing is in the way; where the
        // published file is, the caller deletes it and tries again. The
        // first refusal is the one reported.
        if (code == FX_OP_UNSUPPORTED)
            posixRename = false;
        const LastError refusal = GetLastError();
        if (Simple(FXP_RENAME, names))
            return true;
        if (!broken)
            RestoreLastError(refusal);
        return false;
    }

    bool FileSize(const std::string& name, long long& size)
    {
        size = -1;
        if (!Usable())
            return false;
        Begin(kRequestTimeoutSec);
        Attrs attrs;
        if (!Stat(PathOf(name), attrs))
            return false;
        if (attrs.hasPermissions && !S_ISREG(attrs.permissions))
            return SetLastError(EISDIR, name + ": not a file"), false;
        // A size no file can have (above 2^63 - 1) is no answer either.
        if (!attrs.hasSize || attrs.size > static_cast<uint64_t>(std::numeric_limits<long long>::max()))
            return false;
        size = static_cast<long long>(attrs.size);
        return true;
    }

    // Runs a closing call; a server that holds it up past the close's time
    // has its socket shut down, which ends the call.
    template <typename F>
    void Finish(F f)
    {
        for (int tries = 0; tries < 8; ++tries) {
            if (f() != LIBSSH2_ERROR_EAGAIN)
                return;
            if (!Wait() && fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
        }
    }

    void Close()
    {
        if (session) {
            const bool polite = ready && !broken && !Aborting();
            if (!polite && fd >= 0)
                ::shutdown(fd, SHUT_RDWR);
            Begin(kCloseTimeoutSec);
            if (channel) {
                if (polite)
                    Finish([&] { return ssh->channel_close(channel); });
                Finish([&] { return ssh->channel_free(channel); });
                channel = nullptr;
            }
            if (polite)
                Finish([&] {
                    return ssh->session_disconnect_ex(session, SSH_DISCONNECT_BY_APPLICATION, "", "");
                });
            Finish([&] { return ssh->session_free(session); });
            session = nullptr;
        }
        stream.reset();
        CloseSocket();
        ready = false;
        input.clear();
    }
};

SftpSession::SftpSession(TransferAbort* abort, const FtpSession::Transport& transport)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->abort = abort;
    m_impl->keyFile = transport.keyFile;
    m_impl->knownHostsFiles = transport.knownHosts;
    m_impl->notice = transport.notice;
}

SftpSession::~SftpSession() = default;

bool SftpSession::Connect(const std::string& host, int port, const std::string& user, const SecretString& password)
{
    m_impl->Close();
    return m_impl->Connect(host, port, user, password);
}

bool SftpSession::Start(std::unique_ptr<SftpStream> stream)
{
    m_impl->Close();
    return m_impl->Start(std::move(stream));
}

bool SftpSession::SetCurrentDirectory(const std::string& directory)
{
    return m_impl->SetCurrentDirectory(directory);
}

bool SftpSession::PutFile(const std::string& localPath, const std::string& remoteName)
{
    return m_impl->PutFile(localPath, remoteName);
}

bool SftpSession::MakeWorldReadable(const std::string& name)
{
    return m_impl->MakeWorldReadable(name);
}

bool SftpSession::DeleteFile(const std::string& name)
{
    return m_impl->DeleteFile(name);
}

bool SftpSession::RenameFile(const std::string& from, const std::string& to)
{
    return m_impl->RenameFile(from, to);
}

bool SftpSession::FileSize(const std::string& name, long long& size)
{
    return m_impl->FileSize(name, size);
}

bool SftpSession::Connected() const
{
    return m_impl->ready && !m_impl->broken;
}

void SftpSession::Close()
{
    m_impl->Close();
}

} // namespace platform
