// The S3 client against a real Ceph RADOS Gateway on loopback (one cluster
// for the whole binary, brought up by tests/common/ceph-rgw): what the
// gateway stores, what it refuses and how, and the bounds on a server that
// dies or stalls.
#include "common/LoopbackPort.h"
#include "common/TempDir.h"

#include "output/ActivityLog.h"
#include "output/Upload.h"
#include "platform/LibraryGuard.h"
#include "platform/net/FtpSession.h"
#include "platform/net/S3Client.h"
#include "platform/net/TransferAbort.h"
#include "settings/Settings.h"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using ::testing::HasSubstr;
using platform::S3Client;
using Kind = S3Client::Error::Kind;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kScript = VORNETCAM_SOURCE_DIR "/tests/common/ceph-rgw";
const std::string kOtherAccess = "OTHERACCESSKEY000002";
const std::string kOtherSecret = "other-secret-key-00000000000000000000002";

// Runs a shell command; its standard output, and its exit status in `status`.
std::string RunShell(const std::string& command, int& status)
{
    // Output is read to its end before pclose. Waiting for the command first could hang, since a
    // command that fills the pipe blocks until someone reads it.
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    const int raw = ::pclose(p);
    // Death by a signal gives -1, the same as a command that could not be started, so a status of
    // 0 means a normal, successful exit.
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

void WriteFile(const std::string& path, const std::string& content)
{
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // can be read as soon as the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A picture-sized file whose every byte depends on `version`.
std::string Picture(int version, size_t size = 100 * 1024)
{
    std::string s(size, '\0');
    // Multiplying by an odd number modulo 2^32 maps different versions to different seeds, and the
    // + 1 keeps version 0 from starting at zero. The same version always gives the same bytes, so
    // a test can rebuild what it sent.
    uint32_t x = 2654435761u * static_cast<uint32_t>(version + 1);
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The top byte is used because the low bits of such a generator repeat after very few
        // steps; the lowest one merely alternates.
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// The cluster, started once for the binary.
class Gateway : public ::testing::Environment {
public:
    // Starts the cluster, reads its settings from the script's output and adds the second user.
    // The steps are fatal assertions and s_gateway is set last, so Get() has an object to return
    // only after complete success.
    void SetUp() override
    {
        m_libraries.emplace();
        ASSERT_TRUE(m_libraries->Started());
        ASSERT_TRUE(m_dir.valid());
        int status = 0;
        const auto start = Clock::now();
        // Standard error is merged into the output, so that a failing start shows its reason in
        // the assertion's message.
        const std::string out = RunShell(kScript + " start " + Dir() + " 2>&1", status);
        ASSERT_EQ(status, 0) << out;
        std::istringstream lines(out);
        // Lines of the form NAME=value become settings and others are skipped. The split is at the
        // first '=', so a value may contain that character itself.
        for (std::string line; std::getline(lines, line);)
            if (const size_t eq = line.find('='); eq != std::string::npos)
                m_env[line.substr(0, eq)] = line.substr(eq + 1);
        std::printf("Ceph gateway up in %.1f s\n", std::chrono::duration<double>(Clock::now() - start).count());
        // A second user with a bucket of its own, which the first may not write.
        RunShell(kScript + " user " + Dir() + " other " + kOtherAccess + " " + kOtherSecret + " 2>&1", status);
        ASSERT_EQ(status, 0);
        const std::string bucket = RunShell(kScript + " bucket " + Dir() + " " + kOtherAccess + " " + kOtherSecret +
                                           " others 2>&1",
                                       status);
        ASSERT_EQ(status, 0) << bucket;
        s_gateway = this;
    }
    void TearDown() override
    {
        int status = 0;
        RunShell(kScript + " stop " + Dir(), status);
        s_gateway = nullptr;
        // Released after the gateway has stopped, the reverse of the order in SetUp.
        m_libraries.reset();
    }

    static Gateway& Get() { return *s_gateway; }
    std::string Dir() const { return m_dir.path() + "/ceph"; }
    std::string Env(const std::string& name) const
    {
        // Uses find and not operator[], which would insert the missing name and cannot be called
        // on a const map. An unknown name gives an empty string.
        const auto it = m_env.find(name);
        return it == m_env.end() ? std::string() : it->second;
    }

    // Options that reach the tester's bucket over plain HTTP.
    S3Client::Options Options() const
    {
        // Every call builds a fresh copy, so a test can change a field without touching the
        // options of another.
        S3Client::Options o;
        o.endpoint = "http://" + Env("CEPH_RGW_HTTP");
        o.region = Env("CEPH_RGW_REGION");
        o.directory = Env("CEPH_RGW_BUCKET");
        o.accessKey = Env("CEPH_RGW_ACCESS_KEY");
        o.secret = Env("CEPH_RGW_SECRET");
        return o;
    }

private:
    // Optional, because the object is registered during static initialisation while the guard is
    // to live just from SetUp to TearDown.
    std::optional<platform::LibraryGuard> m_libraries;
    TempDir m_dir;
    std::map<std::string, std::string> m_env;
    static Gateway* s_gateway;
};

Gateway* Gateway::s_gateway = nullptr;
// The variable exists for its initialiser, which registers the environment before main runs.
// GoogleTest takes ownership of the pointer and deletes it.
const auto* const kGateway = ::testing::AddGlobalTestEnvironment(new Gateway);

// Reads objects back with a signed GET of libcurl's own, on one connection.
class Reader {
public:
    struct Object {
        long status = 0;
        std::string body;
        std::string contentType;
    };

    // With `sign` false the request carries no credentials, which shows what an anonymous visitor
    // gets. Reading through libcurl directly also means that the client under test does not vouch
    // for its own uploads.
    explicit Reader(bool sign = true) : m_curl(curl_easy_init())
    {
        const Gateway& g = Gateway::Get();
        m_user = g.Env("CEPH_RGW_ACCESS_KEY") + ":" + g.Env("CEPH_RGW_SECRET");
        // Keeps libcurl from using signals for its timeouts. One test runs a reader on a second
        // thread, where signals would be a hazard.
        curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 10L);
        if (sign) {
            // libcurl computes the Signature Version 4 itself from this scope (provider, region
            // and service) and the key pair set on the next line.
            curl_easy_setopt(m_curl, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
            curl_easy_setopt(m_curl, CURLOPT_USERPWD, m_user.c_str());
            m_headers = curl_slist_append(
                nullptr,
                "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
            // libcurl keeps a pointer to this list and does not copy it, so the list must live as
            // long as the handle uses it; the destructor frees it after the handle.
            curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, m_headers);
        }
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &OnBody);
        // The handle points into this very object, which is why a Reader cannot be copied. Get()
        // assigns to m_object in place, so the address stays valid from request to request.
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_object.body);
    }
    ~Reader()
    {
        curl_easy_cleanup(m_curl);
        curl_slist_free_all(m_headers);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // `path` as it stands in the URL: "photos/a%20b.jpg".
    Object Get(const std::string& path)
    {
        // The callback appends, so without this reset a second Get() would return the first body
        // with the second one behind it. After a transfer error the status stays 0, which matches
        // no HTTP answer.
        m_object = Object{};
        const std::string url = "http://" + Gateway::Get().Env("CEPH_RGW_HTTP") + "/" + path;
        curl_easy_setopt(m_curl, CURLOPT_URL, url.c_str());
        if (curl_easy_perform(m_curl) == CURLE_OK) {
            curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &m_object.status);
            // The string belongs to libcurl and is null when the answer has no Content-Type, hence
            // the check and the copy.
            const char* type = nullptr;
            curl_easy_getinfo(m_curl, CURLINFO_CONTENT_TYPE, &type);
            m_object.contentType = type ? type : "";
        }
        return m_object;
    }

private:
    // A static function, since libcurl is a C library; `body` is the pointer given as
    // CURLOPT_WRITEDATA. One block may be just a part of the body.
    static size_t OnBody(char* data, size_t size, size_t count, void* body)
    {
        static_cast<std::string*>(body)->append(data, size * count);
        // Any other number than the one passed in would make libcurl abort the transfer as a write
        // error.
        return size * count;
    }

    CURL* m_curl;
    curl_slist* m_headers = nullptr;
    std::string m_user;
    Object m_object;
};

// A port that accepts connections (the kernel completes them) but never
// answers: a stalled server.
class SilentServer {
public:
    SilentServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0 in the zeroed address, so the kernel picks a free one, and getsockname
        // then writes it back into the same structure. If any of the calls fails, m_port remains
        // 0.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~SilentServer() { ::close(m_fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A server that takes every PUT (200) and answers a HEAD with `headAnswer`:
// one that keeps less than it was sent, or cannot tell.
class LyingServer {
public:
    // `headAnswer` is placed between the status line and the blank line, so a header in it must
    // bring its own line end.
    explicit LyingServer(std::string headAnswer) : m_head(std::move(headAnswer))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_fd, 8) == 0 &&
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        // Started last, once the socket listens and the members that the thread reads are set.
        m_thread = std::thread([this] { Serve(); });
    }
    ~LyingServer()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        // The shutdown above makes the blocked accept fail, which ends Serve(). The descriptor is
        // closed only after the join, because until then the thread still uses it.
        m_thread.join();
        ::close(m_fd);
    }
    LyingServer(const LyingServer&) = delete;
    LyingServer& operator=(const LyingServer&) = delete;
    std::string Endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    // Serves one connection at a time and as many requests on it as the client sends. `in`
    // collects received bytes until a complete request is there, which is then answered and cut
    // off the front. Accept is reached again only when the current connection ends.
    void Serve()
    {
        for (;;) {
            const int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            std::string in;
            bool continued = false;
            char buffer[8192];
            for (;;) {
                const size_t end = in.find("\r\n\r\n");
                if (end != std::string::npos) {
                    const std::string head = in.substr(0, end);
                    long long length = 0;
                    // 16 is the length of "Content-Length: ", so atoll starts at the digits. A
                    // request without the header, such as a HEAD, keeps length 0 and is complete
                    // with its blank line.
                    if (const size_t at = head.find("Content-Length: "); at != std::string::npos)
                        length = std::atoll(head.c_str() + at + 16);
                    // The 4 is the blank line's "\r\n\r\n". With a header of 200 bytes and a
                    // length of 10000, the request is complete once 10204 bytes have arrived.
                    if (static_cast<long long>(in.size() - end - 4) < length) {
                        // libcurl waits a second for this before sending a body.
                        if (!continued && head.find("Expect: 100-continue") != std::string::npos) {
                            // Remembered so that the interim answer goes out once per request,
                            // although this branch runs again for each further piece of the body.
                            continued = true;
                            ::send(c, "HTTP/1.1 100 Continue\r\n\r\n", 25, MSG_NOSIGNAL);
                        }
                        // Jumps past the answer straight to the receive call, since nothing may be
                        // answered before the body is complete.
                        goto more; // the rest of the body
                    }
                    // The next request on this connection may ask for its own "100 Continue".
                    continued = false;
                    // rfind with position 0 is a "starts with" test. Everything that is not a HEAD
                    // gets the empty 200, whatever its body was.
                    const std::string answer = head.rfind("HEAD", 0) == 0
                                                   ? "HTTP/1.1 200 OK\r\n" + m_head + "\r\n"
                                                   : std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
                    // MSG_NOSIGNAL turns a connection closed by the client into an error here;
                    // otherwise SIGPIPE would end the whole test program.
                    if (::send(c, answer.data(), answer.size(), MSG_NOSIGNAL) < 0)
                        break;
                    // Removes exactly one request. Bytes after it belong to the next one, so the
                    // loop parses them before it waits for more.
                    in.erase(0, end + 4 + static_cast<size_t>(length));
                    continue;
                }
            more:
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                // 0 means that the client closed the connection and a negative value is an error;
                // both end this connection and lead back to accept.
                if (n <= 0)
                    break;
                in.append(buffer, static_cast<size_t>(n));
            }
            ::close(c);
        }
    }

    std::string m_head;
    int m_fd = -1;
    int m_port = 0;
    std::thread m_thread;
};

class S3ClientTest : public ::testing::Test {
protected:
    // The counter gives each call its own file, so a picture written earlier in a test is not
    // overwritten by a later one. The files last as long as the fixture's folder.
    std::string File(const std::string& content)
    {
        const std::string path = m_dir.file("picture" + std::to_string(m_files++) + ".jpg");
        WriteFile(path, content);
        return path;
    }

    TempDir m_dir;
    int m_files = 0;
};

TEST_F(S3ClientTest, FirstPublishStoresTheBytesAsAJpegWhoseSizeTheServerConfirms)
{
    S3Client client;
    ASSERT_TRUE(client.Open(Gateway::Get().Options()));
    const std::string picture = Picture(1);
    ASSERT_TRUE(client.Publish(File(picture), "first.jpg")) << client.LastError().text;
    // The server did tell a size after the upload, so the success rests on a comparison and not on
    // the status alone.
    EXPECT_FALSE(client.SizeUntold());
    const Reader::Object o = Reader().Get("photos/first.jpg");
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.contentType, "image/jpeg");
    EXPECT_TRUE(o.body == picture) << o.body.size() << " bytes read";
    long long size = 0;
    ASSERT_TRUE(client.HeadObject("first.jpg", size));
    EXPECT_EQ(size, static_cast<long long>(picture.size()));
    EXPECT_FALSE(client.AclRefused());
    // A missing object is a failed call with the server's status. It shows that the successful
    // HEAD above was not just a call that passes for any name.
    EXPECT_FALSE(client.HeadObject("never-stored.jpg", size));
    EXPECT_EQ(client.LastError().kind, Kind::Server);
    EXPECT_EQ(client.LastError().status, 404);
}

// The program's own upload path with [FTP] Security=s3: the picture is
// published under the file name, once, with the usual success line, and
// the server's refusal is the store's ERROR line with S3's own code.
TEST_F(S3ClientTest, UploadsWithTheS3TransportGoThroughThePublishingSteps)
{
    const Gateway& g = Gateway::Get();
    // Runs one upload and returns the lines it logged on this thread.
    auto upload = [this](const UploadSettings& s, const std::string& content) {
        std::vector<std::string> lines;
        SetThreadLogSink([&lines](std::string line) { lines.push_back(std::move(line)); });
        ActivityLog log;
        UploadFile(s, platform::KnownHostsFiles{}, File(content), time(nullptr), log, nullptr);
        // The sink holds a reference to `lines`, so it is removed before that vector leaves the
        // function.
        SetThreadLogSink(nullptr);
        return lines;
    };
    UploadSettings s;
    // The word is accepted in capitals and read back in lower case.
    s.SetTransport("S3");
    ASSERT_EQ(s.transport, Transport::S3);
    ASSERT_EQ(s.TransportWord(), "s3");
    s.hostname = "http://" + g.Env("CEPH_RGW_HTTP");
    s.region = g.Env("CEPH_RGW_REGION");
    // The first part of the directory is the bucket and the rest a prefix. With the file name
    // below, the object becomes photos/seam/cam/grab.jpg.
    s.directory = g.Env("CEPH_RGW_BUCKET") + "/seam";
    s.username = g.Env("CEPH_RGW_ACCESS_KEY");
    s.password = g.Env("CEPH_RGW_SECRET");
    s.filename = "cam/grab.jpg";

    const std::string picture = Picture(21);
    const std::vector<std::string> ok = upload(s, picture);
    // Exactly one line: neither a step of the upload nor a retry may add its own.
    ASSERT_EQ(ok.size(), 1u) << ::testing::PrintToString(ok);
    EXPECT_THAT(ok[0], HasSubstr("Uploaded ftp file successfully"));
    const Reader::Object o = Reader().Get("photos/seam/cam/grab.jpg");
    EXPECT_EQ(o.status, 200);
    EXPECT_TRUE(o.body == picture);
    // No temporary object is ever made.
    EXPECT_EQ(Reader().Get("photos/seam/cam/_grab.jpg").status, 404);

    // Just the secret changes, so the refusal comes from the signature while bucket and key name
    // stay valid.
    s.password = "not-the-secret";
    const std::vector<std::string> refused = upload(s, Picture(22));
    ASSERT_EQ(refused.size(), 1u) << ::testing::PrintToString(refused);
    EXPECT_THAT(refused[0], HasSubstr("ERROR : Couldn't upload file via ftp"));
    EXPECT_THAT(refused[0], HasSubstr("SignatureDoesNotMatch"));
    // The log is meant to be read by people, so the secret must not appear in it even when it was
    // the cause.
    EXPECT_THAT(refused[0], ::testing::Not(HasSubstr("not-the-secret")));
    EXPECT_TRUE(Reader().Get("photos/seam/cam/grab.jpg").body == picture) << "the published picture stays";
}

TEST_F(S3ClientTest, FoldersInTheDirectoryAndTheNameMakeTheKey)
{
    S3Client::Options options = Gateway::Get().Options();
    // The slashes at both ends must not end up in the key, while the space has to survive as part
    // of it.
    options.directory = "/photos/site one/";
    S3Client client;
    ASSERT_TRUE(client.Open(options));
    const std::string picture = Picture(2, 5000);
    // Bytes that must be encoded, in the URL and in what is signed alike.
    ASSERT_TRUE(client.Publish(File(picture), "front door/été+1.jpg")) << client.LastError().text;
    // In UTF-8 "é" is the two bytes C3 A9, each escaped on its own. The plus sign becomes %2B,
    // since a bare one can be taken for a space.
    const Reader::Object o = Reader().Get("photos/site%20one/front%20door/%C3%A9t%C3%A9%2B1.jpg");
    EXPECT_EQ(o.status, 200);
    EXPECT_TRUE(o.body == picture);
}

// The gateway serves "localhost" names (its DNS name), and libcurl takes any
// *.localhost to be loopback: bucket.localhost needs no resolver.
TEST_F(S3ClientTest, VirtualHostedAndPathStyleReachTheSameObject)
{
    // Each addressing style stores another picture under the same key, so the second read cannot
    // pass on what the first round left there.
    int version = 20;
    for (const auto addressing : {S3Client::Addressing::Path, S3Client::Addressing::VirtualHosted}) {
        SCOPED_TRACE(addressing == S3Client::Addressing::Path ? "path-style" : "virtual-hosted");
        S3Client::Options options = Gateway::Get().Options();
        options.endpoint = "http://localhost:" + Gateway::Get().Env("CEPH_RGW_HTTP").substr(10);
        options.directory = "photos/hosted";
        options.addressing = addressing;
        S3Client client;
        ASSERT_TRUE(client.Open(options));
        const std::string picture = Picture(version++);
        EXPECT_TRUE(client.Publish(File(picture), "cam/a.jpg")) << client.LastError().text;
        EXPECT_TRUE(Reader().Get("photos/hosted/cam/a.jpg").body == picture);
    }
}

// The gateway never serves a missing or partial picture while it is replaced.
TEST_F(S3ClientTest, OverwriteNeverShowsAReaderAMissingOrPartialObject)
{
    constexpr int kVersions = 8;
    std::vector<std::string> versions;
    for (int v = 0; v < kVersions; ++v)
        versions.push_back(Picture(100 + v, 300 * 1024));
    S3Client client;
    ASSERT_TRUE(client.Open(Gateway::Get().Options()));
    // Stored before the reader starts, so that any 404 it sees is a gap in the replacement and not
    // the time before the first upload.
    ASSERT_TRUE(client.PutObject(File(versions[0]), "overwritten.jpg")) << client.LastError().text;
    // The files are written beforehand, so the loop below spends its time on uploads alone.
    std::vector<std::string> files;
    for (const std::string& v : versions)
        files.push_back(File(v));

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // Filled by the reader thread and looked at after the join, so it needs no lock.
    std::vector<std::string> bad;
    std::thread reader([&] {
        Reader r;
        while (!done.load()) {
            const Reader::Object o = r.Get("photos/overwritten.jpg");
            // The body must equal one version as a whole. A truncated picture or a mix of two
            // matches none of them.
            if (o.status != 200 || std::find(versions.begin(), versions.end(), o.body) == versions.end())
                bad.push_back(std::to_string(o.status) + " with " + std::to_string(o.body.size()) + " bytes");
            ++reads;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Replaced until the reader has looked often enough, on a busy machine too.
    int puts = 0;
    bool stored = true;
    // Makes at least 40 uploads, goes on until 200 reads are done, and gives up at 1000 uploads or
    // at the first failure.
    for (; stored && (puts < 40 || (reads.load() < 200 && puts < 1000)); ++puts)
        stored = client.PutObject(files[(puts + 1) % kVersions], "overwritten.jpg");
    EXPECT_TRUE(stored) << client.LastError().text;
    done = true;
    // No fatal assertion stands between the thread's start and this join: it would return with the
    // thread still joinable, and that terminates the program.
    reader.join();
    EXPECT_THAT(bad, ::testing::IsEmpty());
    EXPECT_GE(reads.load(), 200);
    // The last round ran with puts - 1 and stored version ((puts - 1) + 1) % 8, so after 40
    // uploads version 0 must be there.
    EXPECT_TRUE(Reader().Get("photos/overwritten.jpg").body == versions[puts % kVersions]);
}

// Each refusal comes back as S3's own code, with the status and a hint.
TEST_F(S3ClientTest, RefusalsCarryTheServersErrorCode)
{
    struct Row {
        const char* name;
        // Alters otherwise valid options in one respect, so each row has a single cause for its
        // refusal.
        std::function<void(S3Client::Options&)> change;
        int status;
        const char* code;
        const char* hint;
    };
    const Row rows[] = {
        {"wrong secret", [](S3Client::Options& o) { o.secret = "not-the-secret"; }, 403, "SignatureDoesNotMatch",
         "secret key"},
        {"unknown access key", [](S3Client::Options& o) { o.accessKey = "NOSUCHACCESSKEY00000"; }, 403,
         "InvalidAccessKeyId", "access key"},
        {"unknown bucket", [](S3Client::Options& o) { o.directory = "no-such-bucket/x"; }, 404, "NoSuchBucket",
         "no such bucket"},
        {"another user's bucket", [](S3Client::Options& o) { o.directory = "others"; }, 403, "AccessDenied",
         "may not write"},
    };
    const std::string file = File(Picture(3, 1000));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        S3Client::Options options = Gateway::Get().Options();
        row.change(options);
        S3Client client;
        // Open succeeds even with wrong credentials or an unknown bucket; those errors appear with
        // the first request.
        ASSERT_TRUE(client.Open(options));
        EXPECT_FALSE(client.PutObject(file, "refused.jpg"));
        const S3Client::Error& e = client.LastError();
        EXPECT_EQ(e.kind, Kind::Server);
        EXPECT_EQ(e.status, row.status);
        EXPECT_EQ(e.code, row.code);
        EXPECT_THAT(e.text, HasSubstr(row.code));
        EXPECT_THAT(e.text, HasSubstr(row.hint));
    }
    // Nothing of it reached the bucket.
    EXPECT_EQ(Reader().Get("photos/refused.jpg").status, 404);
}

TEST_F(S3ClientTest, AClockAnHourAheadIsNamedWithItsOffset)
{
    const Gateway& g = Gateway::Get();
    const std::string file = File(Picture(4, 1000));
    int status = 0;
    // The upload runs in a separate program because libfaketime works by preloading and must be
    // there when a process starts. The monotonic clock stays real, so time limits keep their
    // meaning. The ASan option permits a library to be loaded ahead of its runtime, and the
    // ${...:+...:} form keeps options that are already set, so "a=1" becomes
    // "a=1:verify_asan_link_order=0".
    const std::string out =
        RunShell("ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" "
                 "LD_PRELOAD=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1 FAKETIME=+1h "
                 "FAKETIME_DONT_FAKE_MONOTONIC=1 " S3_PUT_PROGRAM " http://" +
                g.Env("CEPH_RGW_HTTP") + " photos " + g.Env("CEPH_RGW_ACCESS_KEY") + " " + g.Env("CEPH_RGW_SECRET") +
                " " + file + " skewed.jpg",
            status);
    EXPECT_EQ(status, 1) << out;
    // The program prints the error's kind, code, clock offset in seconds and text, one to a line
    // in this order.
    std::istringstream lines(out);
    std::string kind, code, skew, text;
    std::getline(lines, kind);
    std::getline(lines, code);
    std::getline(lines, skew);
    std::getline(lines, text);
    EXPECT_EQ(code, "RequestTimeTooSkewed");
    // One hour is 3600 s; the minute of tolerance covers rounding and the time the request takes.
    EXPECT_NEAR(std::atoll(skew.c_str()), 3600, 60) << out;
    EXPECT_THAT(text, HasSubstr("clock is 1 h 0 min ahead of the server's"));
}

TEST_F(S3ClientTest, HttpsNeedsTheGatewaysCertificateAuthority)
{
    const Gateway& g = Gateway::Get();
    S3Client::Options options = g.Options();
    options.endpoint = g.Env("CEPH_RGW_HTTPS"); // HTTPS when no scheme is given
    {
        // A client of its own, opened before the authority's file is set, shows that the
        // certificate is checked by default.
        S3Client client;
        ASSERT_TRUE(client.Open(options));
        EXPECT_FALSE(client.PutObject(File(Picture(5)), "tls.jpg"));
        EXPECT_EQ(client.LastError().kind, Kind::Transport);
        EXPECT_THAT(client.LastError().text, HasSubstr("certificate was not accepted"));
        EXPECT_THAT(client.LastError().text, HasSubstr("CAFile"));
    }
    options.caFile = g.Env("CEPH_RGW_CA_FILE");
    S3Client client;
    ASSERT_TRUE(client.Open(options));
    const std::string picture = Picture(6);
    EXPECT_TRUE(client.Publish(File(picture), "tls.jpg")) << client.LastError().text;
    // Read back over plain HTTP: both endpoints serve the same bucket, so this also proves that
    // the bytes passed through TLS unchanged.
    EXPECT_TRUE(Reader().Get("photos/tls.jpg").body == picture);
}

TEST_F(S3ClientTest, ACannedAclIsSentOnlyWhenAskedAndARefusalStillPublishes)
{
    struct Row {
        const char* acl;
        long anonymousStatus; // what a reader without credentials gets
        bool refused;
    };
    const Row rows[] = {{"", 403, false}, {"public-read", 200, false}, {"no-such-acl", 403, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.acl);
        S3Client::Options options = Gateway::Get().Options();
        options.cannedAcl = row.acl;
        S3Client client;
        ASSERT_TRUE(client.Open(options));
        // One object per row, or an ACL set by one row could still be in force when the next is
        // checked.
        const std::string name = std::string("acl") + row.acl + ".jpg";
        const std::string picture = Picture(7);
        ASSERT_TRUE(client.Publish(File(picture), name)) << client.LastError().text;
        // Publishing and the ACL are judged separately: for the unknown ACL, Publish returns true
        // and the refusal is found in AclRefused() and AclError().
        EXPECT_EQ(client.AclRefused(), row.refused);
        if (row.refused) {
            EXPECT_EQ(client.AclError().code, "InvalidArgument");
            EXPECT_THAT(client.AclError().text, HasSubstr("canned ACL \"no-such-acl\" refused"));
        }
        EXPECT_TRUE(Reader().Get("photos/" + name).body == picture);
        // The anonymous read shows what the ACL really did. After a refused one the object stays
        // private, so the answer is 403.
        EXPECT_EQ(Reader(false).Get("photos/" + name).status, row.anonymousStatus);
    }
}

TEST_F(S3ClientTest, AGatewayKilledMidUploadIsAnErrorAtOnce)
{
    int status = 0;
    // Starts a further gateway on the same cluster and gets its port and pid. Killing this one
    // leaves the gateway that the other tests use running.
    const std::string out = RunShell(kScript + " gateway " + Gateway::Get().Dir() + " doomed", status);
    ASSERT_EQ(status, 0) << out;
    int port = 0;
    pid_t pid = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "%d %d", &port, &pid), 2) << out;
    S3Client::Options options = Gateway::Get().Options();
    options.endpoint = "http://127.0.0.1:" + std::to_string(port);
    // 2 MiB at 256 KiB per second take 8 s, so the kill after one second falls in the middle of
    // the body.
    options.sendLimit = 256 * 1024; // 8 s for the picture below
    S3Client client;
    ASSERT_TRUE(client.Open(options));
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(pid, SIGKILL);
    });
    const auto start = Clock::now();
    EXPECT_FALSE(client.PutObject(File(Picture(8, 2 * 1024 * 1024)), "killed.jpg"));
    const auto took = Clock::now() - start;
    // Joined before the checks, since the thread has to be finished on every path out of the test.
    killer.join();
    EXPECT_EQ(client.LastError().kind, Kind::Transport) << client.LastError().text;
    EXPECT_THAT(client.LastError().text, HasSubstr("127.0.0.1:" + std::to_string(port)));
    // Less than the 8 s of a full upload, so the call returned because of the broken connection
    // and not because it had sent everything.
    EXPECT_LT(took, std::chrono::seconds(4));
    // Asked through the surviving gateway, which sees the same cluster: the interrupted upload
    // left no partial object.
    EXPECT_EQ(Reader().Get("photos/killed.jpg").status, 404);
}

TEST_F(S3ClientTest, AbortEndsAStalledUploadWithinASecond)
{
    // Through the client itself, and through the abort the program's other
    // transfers share.
    for (const bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "shared abort" : "client's abort");
        SilentServer server;
        S3Client::Options options = Gateway::Get().Options();
        options.endpoint = server.Endpoint();
        // Declared before the client that is given its address, so it is destroyed after it.
        platform::TransferAbort abort;
        S3Client client(shared ? &abort : nullptr);
        ASSERT_TRUE(client.Open(options));
        std::atomic<bool> finished{false};
        // A plain variable is enough: the upload thread writes it and this thread reads it after
        // the join.
        Clock::time_point ended;
        std::thread upload([&] {
            EXPECT_FALSE(client.PutObject(File(Picture(9)), "stalled.jpg"));
            ended = Clock::now();
            finished = true;
        });
        // Gives the upload time to connect and get stuck. The check after it makes sure that the
        // abort meets a request still under way and not one that has already failed.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        EXPECT_FALSE(finished.load());
        const auto aborted = Clock::now();
        shared ? abort.Abort() : client.Abort();
        upload.join();
        EXPECT_LT(ended - aborted, std::chrono::seconds(1));
        EXPECT_EQ(client.LastError().kind, Kind::Aborted);
        // And for good: the next request does not start.
        long long size = 0;
        EXPECT_FALSE(client.HeadObject("stalled.jpg", size));
        EXPECT_EQ(client.LastError().kind, Kind::Aborted);
    }
}

TEST_F(S3ClientTest, ServersThatCannotBeReachedAreNamed)
{
    struct Row {
        const char* name;
        std::string endpoint;
        const char* text;
    };
    SilentServer silent;
    const Row rows[] = {
        {"nothing listening", "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()), "could not connect to"},
        {"never answers", silent.Endpoint(), "timed out talking to"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        S3Client::Options options = Gateway::Get().Options();
        options.endpoint = row.endpoint;
        // Bounds the request to the silent server, which accepts the connection and would
        // otherwise keep the client waiting. The limit of 4 s below leaves a margin of two.
        options.deadline = std::chrono::seconds(2);
        S3Client client;
        ASSERT_TRUE(client.Open(options));
        const auto start = Clock::now();
        EXPECT_FALSE(client.PutObject(File(Picture(10)), "unreached.jpg"));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(client.LastError().kind, Kind::Transport);
        EXPECT_THAT(client.LastError().text, HasSubstr(row.text));
        EXPECT_THAT(client.LastError().text, HasSubstr(row.endpoint.substr(7)));
    }
}

// Publishing succeeds only when the server holds every byte that was sent;
// a server that tells no size passes, flagged for a warning.
TEST_F(S3ClientTest, AStoredSizeThatDiffersFailsThePublishAndAnUntoldOneIsFlagged)
{
    struct Row {
        const char* headAnswer;
        bool published;
        bool untold;
        const char* text;
    };
    // Each row sets what the HEAD after the upload reports. A size of 100 against the 10000 bytes
    // sent fails with Kind::Size and both numbers in the text, while a matching size passes.
    const Row rows[] = {
        {"Content-Length: 100\r\n", false, false, "the server stored 100 bytes of \"short.jpg\", 10000 were sent"},
        {"Content-Length: 10000\r\n", true, false, ""},
        {"", true, true, ""},
    };
    const std::string file = File(Picture(11, 10000));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.headAnswer);
        // Declared before the client and so destroyed after it. The server's thread stays with a
        // connection until the client closes it, and the server's destructor waits for that
        // thread.
        LyingServer server(row.headAnswer);
        S3Client::Options options = Gateway::Get().Options();
        options.endpoint = server.Endpoint();
        S3Client client;
        ASSERT_TRUE(client.Open(options));
        EXPECT_EQ(client.Publish(file, "short.jpg"), row.published) << client.LastError().text;
        EXPECT_EQ(client.SizeUntold(), row.untold);
        if (!row.published) {
            EXPECT_EQ(client.LastError().kind, Kind::Size);
            EXPECT_EQ(client.LastError().text, row.text);
        }
    }
}

// What Open refuses before anything is sent, and the URLs it makes.
TEST(S3ClientOptions, AddressesAndRefusals)
{
    struct Row {
        const char* endpoint;
        const char* directory;
        S3Client::Addressing addressing;
        const char* name;
        const char* url; // empty: Open or the name is refused
    };
    using A = S3Client::Addressing;
    // The accepted rows spell out what is normalised: a missing scheme becomes https, its port 443
    // is written out, surplus slashes disappear and a space in the name becomes %20. With virtual
    // hosting the bucket moves from the path into the host name.
    const Row rows[] = {
        {"s3.example.com", "photos", A::Path, "a.jpg", "https://s3.example.com:443/photos/a.jpg"},
        {"http://127.0.0.1:7480/", "photos/cams/", A::Path, "/x y.jpg", "http://127.0.0.1:7480/photos/cams/x%20y.jpg"},
        {"[::1]:9000", "b", A::Path, "a.jpg", "https://[::1]:9000/b/a.jpg"},
        {"s3.example.com", "photos/p", A::VirtualHosted, "d/a.jpg", "https://photos.s3.example.com:443/p/d/a.jpg"},
        {"127.0.0.1:7480", "photos", A::VirtualHosted, "a.jpg", ""}, // no host name for the bucket
        {"https://s3.example.com", "my.photos", A::VirtualHosted, "a.jpg", ""}, // outside the certificate
        {"s3.example.com/photos", "photos", A::Path, "a.jpg", ""},              // the bucket in the endpoint
        {"ftp://s3.example.com", "photos", A::Path, "a.jpg", ""},
        {"s3.example.com", "", A::Path, "a.jpg", ""},
        {"s3.example.com", "pho?tos", A::Path, "a.jpg", ""},
        {"s3.example.com", "photos", A::Path, "../a.jpg", ""}, // libcurl would send another key
        {"s3.example.com", "photos", A::Path, "a/./b.jpg", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.endpoint) + " " + row.directory + " " + row.name);
        S3Client::Options options;
        options.endpoint = row.endpoint;
        options.directory = row.directory;
        options.addressing = row.addressing;
        options.accessKey = "AK";
        options.secret = "secret";
        S3Client client;
        const bool opened = client.Open(options);
        // A row with a URL must open and produce exactly that URL; UrlOf sends nothing, so the
        // example hosts are not contacted. A row without one may be refused at either of two
        // points, by Open or by the first use of the name.
        if (*row.url) {
            ASSERT_TRUE(opened) << client.LastError().text;
            EXPECT_EQ(client.UrlOf(row.name), row.url);
        } else if (opened) {
            // Refused at the name, before anything is sent.
            EXPECT_FALSE(client.PutObject("/nonexistent", row.name));
            // The file does not exist either, so this kind of error also shows that the name is
            // judged before the file is read.
            EXPECT_EQ(client.LastError().kind, Kind::Refused);
        } else {
            EXPECT_EQ(client.LastError().kind, Kind::Refused);
            EXPECT_FALSE(client.LastError().text.empty());
        }
    }
}

} // namespace
