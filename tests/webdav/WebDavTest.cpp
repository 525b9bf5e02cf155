// Publishing over WebDAV against a real Apache httpd (mod_dav, mod_dav_fs,
// mod_ssl) on loopback: the whole upload step with its log lines, the
// server's folder afterwards and the requests the server saw.
#include "common/ApacheServer.h"
#include "common/NginxServer.h"
#include "common/SmallTmpfs.h"

#include "output/ActivityLog.h"
#include "output/Publish.h"
#include "output/Upload.h"
#include "platform/net/WebDavSession.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

const std::string kOk = "{ok}"; // stands for the success line

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// A picture-sized file whose every byte depends on `version`.
std::string Picture(int version, size_t size = 100 * 1024)
{
    std::string s(size, '\0');
    uint32_t x = 2654435761u * static_cast<uint32_t>(version + 1);
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

// A socket listening on a free loopback port that nothing answers on its
// own; -1 when none could be made.
int ListeningSocket(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(a.sin_port);
    return fd;
}

class WebDavTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_why = ApacheServer::Unavailable();
        if (!s_why.empty())
            return;
        s_full = new SmallTmpfs(64 * 1024);
        if (!s_full->ok()) {
            s_why = s_full->error();
            return;
        }
        s_server = new ApacheServer;
        ApacheServer::Options o;
        o.fullDiskDir = s_full->path();
        if (!s_server->Start(o))
            s_why = "Apache did not start: " + s_server->ErrorLog();
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
        delete s_full;
        s_full = nullptr;
    }

    void SetUp() override
    {
        if (!s_why.empty())
            GTEST_SKIP() << s_why;
        // Each test starts from an empty server folder.
        for (const auto& e : fs::directory_iterator(Root()))
            if (!Keep(e.path().filename().string()))
                fs::remove_all(e.path());
        for (const char* sub : {"ro", "digest", "noreplace"})
            for (const auto& e : fs::directory_iterator(Root() + "/" + sub))
                fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(s_full->path()))
            fs::remove_all(e.path());
        settings = UploadSettings{};
        settings.SetTransport("webdav");
        settings.hostname = s_server->Host();
        settings.username = s_server->User();
        settings.password = s_server->Password();
        settings.caFile = s_server->CAFile();
        settings.filename = "grab.jpg";
    }

    static bool Keep(const std::string& name) { return name == "ro" || name == "digest" || name == "noreplace"; }
    static std::string Root() { return s_server->Root(); }

    // Publishes a local file holding `content`; the log lines it made, its
    // success line as kOk.
    std::vector<std::string> Upload(const std::string& content, platform::TransferAbort* abort = nullptr)
    {
        WriteFile(local.file("grab.jpg"), content);
        std::vector<std::string> lines;
        SetThreadLogSink([&lines](std::string line) { lines.push_back(std::move(line)); });
        ActivityLog log;
        UploadFile(settings, {}, local.file("grab.jpg"), time(nullptr), log, abort);
        SetThreadLogSink(nullptr);
        for (auto& l : lines)
            if (l.find(" : Uploaded ftp file successfully") != std::string::npos && l.size() == 41)
                l = kOk;
        return lines;
    }

    // The server's requests once its log stopped growing: Apache logs a
    // request just after answering it.
    static std::vector<ApacheServer::Request> SettledRequests()
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        auto requests = s_server->Requests();
        auto still = Clock::now();
        while (Clock::now() - still < std::chrono::milliseconds(300) && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            auto now = s_server->Requests();
            if (now.size() != requests.size()) {
                requests = std::move(now);
                still = Clock::now();
            }
        }
        return requests;
    }

    // The requests the server saw since `from` (an earlier Requests().size()).
    static std::vector<std::string> RequestsSince(size_t from)
    {
        std::vector<std::string> out;
        const auto all = SettledRequests();
        for (size_t i = from; i < all.size(); ++i)
            out.push_back(all[i].method + " " + all[i].path + " " + std::to_string(all[i].status));
        return out;
    }

    static std::string s_why;
    static ApacheServer* s_server;
    static SmallTmpfs* s_full;
    UploadSettings settings;
    TempDir local;
};

std::string WebDavTest::s_why;
ApacheServer* WebDavTest::s_server = nullptr;
SmallTmpfs* WebDavTest::s_full = nullptr;

struct PublishCase {
    const char* name;
    // Prepares the server's folder (`root`) and the settings.
    std::function<void(const std::string& root, UploadSettings& s)> prepare;
    std::vector<std::string> expected; // exact lines, kOk for the success line
    // Checks the server's folder afterwards, and the requests it saw.
    std::function<void(const std::string& root, const std::vector<std::string>& requests)> check;
};

const std::string kNew = Picture(7);

void ExpectPublished(const std::string& path)
{
    EXPECT_EQ(ReadFile(path), kNew) << path;
    const fs::path p(path);
    EXPECT_FALSE(fs::exists(p.parent_path() / ("_" + p.filename().string()))) << "temporary file left";
}

void MakeServerFolder(const std::string& path)
{
    fs::create_directories(path);
    ApacheServer::GiveToServer(path);
}

const PublishCase kCases[] = {
    // Apache writes a PUT to a file of its own and renames it over the
    // target, while its MOVE deletes the target first: the picture is put
    // onto the published name, and its stored size checked.
    {"FirstUploadPutsOntoThePublishedName", nullptr, {kOk},
     [](const std::string& root, const std::vector<std::string>& requests) {
         ExpectPublished(root + "/grab.jpg");
         // The first request learns whether the server wants Basic or Digest.
         EXPECT_EQ(requests, (std::vector<std::string>{"PROPFIND / 401", "PROPFIND / 207", "PUT /grab.jpg 201",
                                                       "PROPFIND /grab.jpg 207"}));
     }},
    {"ReplacesTheExistingFileInOnePut",
     [](const std::string& root, UploadSettings&) {
         WriteFile(root + "/grab.jpg", "old");
         ApacheServer::GiveToServer(root + "/grab.jpg");
     },
     {kOk},
     [](const std::string& root, const std::vector<std::string>& requests) {
         ExpectPublished(root + "/grab.jpg");
         EXPECT_THAT(requests, ::testing::Contains("PUT /grab.jpg 204"));
         EXPECT_THAT(requests, ::testing::Not(::testing::Contains(StartsWith("DELETE"))));
     }},
    {"IntoAFolder",
     [](const std::string& root, UploadSettings& s) {
         MakeServerFolder(root + "/cams/live cam");
         s.directory = "/cams/live cam/";
     },
     {kOk}, [](const std::string& root, const std::vector<std::string>&) { ExpectPublished(root + "/cams/live cam/grab.jpg"); }},
    {"AFolderInTheFileName",
     [](const std::string& root, UploadSettings& s) {
         MakeServerFolder(root + "/cams");
         s.filename = "cams/now.jpg";
     },
     {kOk},
     [](const std::string& root, const std::vector<std::string>& requests) {
         ExpectPublished(root + "/cams/now.jpg");
         EXPECT_THAT(requests, ::testing::Contains("PUT /cams/now.jpg 201"));
     }},
    {"UnderABaseAddressWithDigestLogin",
     [](const std::string&, UploadSettings& s) { s.hostname = "https://" + s.hostname + "/digest"; },
     {kOk}, [](const std::string& root, const std::vector<std::string>&) { ExpectPublished(root + "/digest/grab.jpg"); }},
    {"WhereAMoveWouldBeRefusedThePutStillReplaces",
     [](const std::string& root, UploadSettings& s) {
         WriteFile(root + "/noreplace/grab.jpg", "old");
         ApacheServer::GiveToServer(root + "/noreplace/grab.jpg");
         s.directory = "noreplace";
     },
     {kOk},
     [](const std::string& root, const std::vector<std::string>& requests) {
         ExpectPublished(root + "/noreplace/grab.jpg");
         ASSERT_GE(requests.size(), 2u);
         EXPECT_EQ(std::vector<std::string>(requests.begin() + 2, requests.end()),
                   (std::vector<std::string>{"PUT /noreplace/grab.jpg 204", "PROPFIND /noreplace/grab.jpg 207"}));
     }},
    {"WrongPassword",
     [](const std::string&, UploadSettings& s) { s.password = "wrong"; },
     {"ERROR : Couldn't create ftp internet connection (401 Unauthorized)"},
     [](const std::string& root, const std::vector<std::string>& requests) {
         EXPECT_FALSE(fs::exists(root + "/grab.jpg"));
         EXPECT_THAT(requests, ::testing::Not(::testing::Contains(StartsWith("PUT"))));
     }},
    {"MissingFolder", [](const std::string&, UploadSettings& s) { s.directory = "nowhere"; },
     {"ERROR : Couldn't set current ftp directory (404 Not Found)"},
     [](const std::string&, const std::vector<std::string>& requests) {
         EXPECT_THAT(requests, ::testing::Not(::testing::Contains(StartsWith("PUT"))));
     }},
    {"ReadOnlyFolder", [](const std::string&, UploadSettings& s) { s.directory = "ro"; },
     {"ERROR : Couldn't upload file via ftp (403 Forbidden)"},
     [](const std::string& root, const std::vector<std::string>&) { EXPECT_TRUE(fs::is_empty(root + "/ro")); }},
    {"DiskFullKeepsThePublishedFile",
     [](const std::string&, UploadSettings& s) { s.hostname = "https://" + s.hostname + "/full/"; },
     {"ERROR : Couldn't upload file via ftp (507 Insufficient Storage)"},
     [](const std::string&, const std::vector<std::string>& requests) {
         // Apache removes its own partial file; the published one is not
         // touched.
         EXPECT_EQ(requests, (std::vector<std::string>{"PROPFIND /full/ 401", "PROPFIND /full/ 207",
                                                       "PUT /full/grab.jpg 507"}));
     }},
    {"RedirectToALoginPage",
     [](const std::string&, UploadSettings& s) { s.hostname = "https://" + s.hostname + "/portal/"; },
     {}, nullptr},
    {"AnUntrustedCertificateIsRefused", [](const std::string&, UploadSettings& s) { s.caFile.clear(); },
     {}, nullptr},
};

void PrintTo(const PublishCase& c, std::ostream* os)
{
    *os << c.name;
}

class PublishTest : public WebDavTest, public ::testing::WithParamInterface<PublishCase> {};

TEST_P(PublishTest, Publishes)
{
    const PublishCase& c = GetParam();
    if (c.prepare)
        c.prepare(Root(), settings);
    const size_t before = SettledRequests().size();
    const auto lines = Upload(kNew);
    const auto requests = RequestsSince(before);
    if (std::string(c.name) == "RedirectToALoginPage") {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], StartsWith("ERROR : Couldn't create ftp internet connection (302 Found; redirected to "
                                         "a login page: https://127.0.0.1:"));
        EXPECT_THAT(lines[0], HasSubstr("/index.php/login?redirect_url=/portal/; WebDAV needs the folder's own "
                                        "address)"));
    } else if (std::string(c.name) == "AnUntrustedCertificateIsRefused") {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], StartsWith("ERROR : Couldn't create ftp internet connection (60: SSL certificate "
                                         "problem"));
        EXPECT_TRUE(requests.empty()) << "no request got past the handshake";
    } else {
        EXPECT_EQ(lines, c.expected);
    }
    if (c.check)
        c.check(Root(), requests);
}

INSTANTIATE_TEST_SUITE_P(Apache, PublishTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What a reader polling a published file every few milliseconds saw while
// `publishAll` replaced it.
struct ReadersView {
    int reads = 0, partial = 0, missing = 0;
};

ReadersView PollWhilePublishing(const std::string& published, const std::vector<std::string>& versions,
                                const std::function<void()>& publishAll)
{
    std::atomic<bool> stop{false};
    ReadersView seen;
    std::thread reader([&] {
        while (!stop.load()) {
            const int fd = ::open(published.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                ++seen.missing;
            } else {
                std::string content;
                char buffer[65536];
                ssize_t n;
                while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                    content.append(buffer, static_cast<size_t>(n));
                ::close(fd);
                ++seen.reads;
                if (std::find(versions.begin(), versions.end(), content) == versions.end())
                    ++seen.partial;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    publishAll();
    stop = true;
    reader.join();
    return seen;
}

std::vector<std::string> Versions(int count)
{
    std::vector<std::string> versions;
    for (int v = 0; v < count; ++v)
        versions.push_back(Picture(v, 150 * 1024));
    return versions;
}

// Apache's MOVE onto an existing file deletes it before it renames (a
// reader found the name missing at 8 of 12 replacements that way), its PUT
// writes a file of its own and renames it: replaced by PUTs, the published
// file is never missing and never partial.
TEST_F(WebDavTest, AReaderNeverSeesAPartialOrMissingPicture)
{
    constexpr int kVersions = 12;
    const std::vector<std::string> versions = Versions(kVersions);
    ASSERT_EQ(Upload(versions[0]), std::vector<std::string>{kOk});
    const size_t before = SettledRequests().size();
    const ReadersView seen = PollWhilePublishing(Root() + "/grab.jpg", versions, [&] {
        for (int v = 1; v < kVersions; ++v)
            EXPECT_EQ(Upload(versions[v]), std::vector<std::string>{kOk}) << v;
    });
    EXPECT_EQ(ReadFile(Root() + "/grab.jpg"), versions.back());
    EXPECT_GT(seen.reads, kVersions);
    EXPECT_EQ(seen.partial, 0);
    EXPECT_EQ(seen.missing, 0);
    EXPECT_THAT(RequestsSince(before), ::testing::Not(::testing::Contains(StartsWith("MOVE"))));
}

// nginx's PUT, too, writes a file of its own and renames it.
TEST(NginxWebDav, AReaderNeverSeesAPartialOrMissingPicture)
{
    if (std::string why = NginxServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    NginxServer server;
    ASSERT_TRUE(server.Start()) << server.ErrorLog();
    UploadSettings settings;
    settings.SetTransport("webdav");
    settings.hostname = server.Url();
    settings.username = server.User();
    settings.password = server.Password();
    settings.filename = "grab.jpg";
    TempDir local;
    auto upload = [&](const std::string& content) {
        WriteFile(local.file("grab.jpg"), content);
        std::vector<std::string> lines;
        SetThreadLogSink([&lines](std::string line) { lines.push_back(std::move(line)); });
        ActivityLog log;
        UploadFile(settings, {}, local.file("grab.jpg"), time(nullptr), log, nullptr);
        SetThreadLogSink(nullptr);
        return lines.size() == 1 && lines[0].find("Uploaded ftp file successfully") != std::string::npos
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << ::testing::PrintToString(lines);
    };
    // Plain HTTP on loopback is quick: more replacements give the reader
    // as many chances as over Apache's TLS.
    constexpr int kVersions = 40;
    const std::vector<std::string> versions = Versions(kVersions);
    ASSERT_TRUE(upload(versions[0])) << server.ErrorLog();
    const ReadersView seen = PollWhilePublishing(server.Root() + "/grab.jpg", versions, [&] {
        for (int v = 1; v < kVersions; ++v)
            EXPECT_TRUE(upload(versions[v])) << v;
    });
    EXPECT_EQ(ReadFile(server.Root() + "/grab.jpg"), versions.back());
    EXPECT_GT(seen.reads, 5) << "the reader ran alongside";
    EXPECT_EQ(seen.partial, 0);
    EXPECT_EQ(seen.missing, 0);
}

// The abort of a program that is ending stops an upload whose server never
// answers (here: the TLS handshake), from another thread and at once.
TEST_F(WebDavTest, AbortEndsAStalledUpload)
{
    int port = 0;
    const int fd = ListeningSocket(port);
    ASSERT_GE(fd, 0);
    settings.hostname = "127.0.0.1:" + std::to_string(port);

    platform::TransferAbort abort;
    std::thread aborter([&abort] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        abort.Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    const auto lines = Upload(kNew, &abort);
    const auto took = std::chrono::steady_clock::now() - start;
    aborter.join();
    ::close(fd);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the connect time-out is 10 s, the stall time-out 30 s";
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("ERROR : Couldn't create ftp internet connection ("));
    EXPECT_THAT(lines[0], HasSubstr("aborted: the program is ending)"));
}

std::string Reply(const std::string& status, const std::string& type = "", const std::string& body = "")
{
    return "HTTP/1.1 " + status + "\r\n" + (type.empty() ? "" : "Content-Type: " + type + "\r\n") +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A stand-in for what no Apache set-up does: a plain-HTTP server on loopback
// that answers each request with `answer(method, path)` and keeps every
// request's head.
class OddServer {
public:
    using Answer = std::function<std::string(const std::string& method, const std::string& path)>;
    explicit OddServer(Answer answer) : m_answer(std::move(answer))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(m_listen, 4) == 0 &&
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~OddServer()
    {
        ::shutdown(m_listen, SHUT_RDWR);
        m_thread.join();
        ::close(m_listen);
    }
    int Port() const { return m_port; }
    std::string Heads()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heads;
    }

private:
    void Serve()
    {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::string in;
            char buffer[4096];
            bool continued = false;
            for (;;) {
                // One whole request (head and body) at a time.
                const size_t end = in.find("\r\n\r\n");
                std::string head;
                size_t length = 0;
                if (end != std::string::npos) {
                    head = in.substr(0, end + 4);
                    if (const size_t at = LowerCase(head).find("content-length:"); at != std::string::npos)
                        length = std::stoul(head.substr(at + 15));
                }
                if (!in.empty() && !std::isalpha(static_cast<unsigned char>(in[0]))) {
                    // No HTTP at all (a TLS handshake): what a plain server says.
                    const std::string reply = Reply("400 Bad Request");
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    break;
                }
                if (end != std::string::npos && in.size() < end + 4 + length && !continued &&
                    LowerCase(head).find("expect: 100-continue") != std::string::npos) {
                    const std::string reply = "HTTP/1.1 100 Continue\r\n\r\n";
                    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                    continued = true;
                }
                if (end == std::string::npos || in.size() < end + 4 + length) {
                    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                    if (n <= 0)
                        break;
                    in.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                in.erase(0, end + 4 + length);
                continued = false;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_heads += head;
                }
                std::istringstream line(head);
                std::string method, path;
                line >> method >> path;
                const std::string reply = m_answer(method, path);
                if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                    break;
            }
            ::close(fd);
        }
    }
    static std::string LowerCase(std::string s)
    {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    Answer m_answer;
    int m_listen = -1;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_heads;
    std::thread m_thread;
};

const char kCollection[] = "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/</D:href>"
                           "<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
                           "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>";

// A file's properties as a PROPFIND answers them, with `length` as its
// getcontentlength ("" for none).
std::string FileProps(const std::string& length)
{
    return Reply("207 Multi-Status", "application/xml",
                 "<?xml version=\"1.0\"?><D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>/f</D:href>"
                 "<D:propstat><D:prop><D:getcontentlength>" +
                     length +
                     "</D:getcontentlength></D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
                     "</D:response></D:multistatus>");
}

// A server that refuses to MOVE over an existing file (412) gets it deleted
// first, then the MOVE again; no Server header names a server whose PUT
// replaces in one step, so the picture goes under the temporary name.
TEST_F(WebDavTest, ARefusedOverwriteGetsDeleteThenMove)
{
    std::atomic<int> moves{0};
    OddServer server([&moves](const std::string& method, const std::string& path) {
        if (method == "PROPFIND")
            return path.ends_with(".jpg") ? FileProps(std::to_string(kNew.size()))
                                          : Reply("207 Multi-Status", "application/xml", kCollection);
        if (method == "PUT")
            return Reply("201 Created");
        if (method == "MOVE")
            return Reply(++moves == 1 ? "412 Precondition Failed" : "201 Created");
        if (method == "HEAD")
            return Reply("404 Not Found");
        return Reply("204 No Content");
    });
    settings.hostname = "http://127.0.0.1:" + std::to_string(server.Port()) + "/dav/";
    EXPECT_EQ(Upload(kNew), std::vector<std::string>{kOk});
    std::vector<std::string> requests;
    std::istringstream heads(server.Heads());
    for (std::string line; std::getline(heads, line);)
        if (line.find(" HTTP/1.1\r") != std::string::npos)
            requests.push_back(line.substr(0, line.find(" HTTP/1.1")));
    EXPECT_EQ(requests, (std::vector<std::string>{"PROPFIND /dav/", "PUT /dav/_grab.jpg", "PROPFIND /dav/_grab.jpg",
                                                  "MOVE /dav/_grab.jpg", "DELETE /dav/grab.jpg",
                                                  "MOVE /dav/_grab.jpg", "HEAD /dav/_grab.jpg"}));
}

// What the server stored is checked before the picture is published: by
// PROPFIND's getcontentlength, else by HEAD's length. A server that tells
// neither is said so once, and taken at its word.
TEST_F(WebDavTest, AShortStoreIsNeverPublished)
{
    struct Case {
        const char* name;
        std::string propfindLength; // "" for none
        std::string headAnswer;
        std::vector<std::string> first, second; // the lines of two uploads
    };
    const std::string cut = "ERROR : Couldn't upload file via ftp (the server stored 100 of 102400 bytes)";
    const Case cases[] = {
        {"PropfindTells", "100", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", {cut}, {cut}},
        {"HeadTells", "", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", {cut}, {cut}},
        {"NoneTells", "", "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n",
         {"WARNING : Couldn't check the size of the uploaded ftp file (the server tells no file sizes; a short "
          "upload cannot be noticed)",
          kOk},
         {kOk}},
    };
    for (const Case& c : cases) {
        OddServer server([&c](const std::string& method, const std::string& path) {
            if (method == "PROPFIND")
                return path.ends_with(".jpg") ? FileProps(c.propfindLength)
                                              : Reply("207 Multi-Status", "application/xml", kCollection);
            if (method == "PUT" || method == "MOVE")
                return Reply("201 Created");
            if (method == "HEAD")
                return c.headAnswer;
            return Reply("204 No Content");
        });
        settings.hostname = "http://127.0.0.1:" + std::to_string(server.Port()) + "/dav/";
        EXPECT_EQ(Upload(kNew), c.first) << c.name;
        EXPECT_EQ(Upload(kNew), c.second) << c.name;
        const std::string heads = server.Heads();
        if (c.first.size() == 1) {
            EXPECT_THAT(heads, ::testing::Not(HasSubstr("MOVE "))) << c.name;
            EXPECT_THAT(heads, HasSubstr("DELETE /dav/_grab.jpg ")) << c.name;
        }
    }
}

// A server that never ends its answer, slowly or at full speed, holds the
// upload no longer than its time limit: one ERROR line then.
TEST_F(WebDavTest, AnEndlessAnswerEndsAtTheTimeLimit)
{
    for (const int pauseMs : {200, 0}) {
        int port = 0;
        const int fd = ListeningSocket(port);
        ASSERT_GE(fd, 0);
        std::thread server([fd, pauseMs] {
            const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            char buffer[4096];
            std::string in;
            while (in.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                in.append(buffer, static_cast<size_t>(n));
            }
            const std::string head = "HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n"
                                     "Transfer-Encoding: chunked\r\n\r\n";
            ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
            const std::string chunk = pauseMs ? "1\r\n<\r\n" : "1000\r\n" + std::string(4096, '<') + "\r\n";
            while (::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0)
                if (pauseMs)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            ::close(client);
        });
        settings.hostname = "http://127.0.0.1:" + std::to_string(port);
        PublishTarget target = PublishTargetOf(settings, {});
        target.timeLimit = std::chrono::seconds(2);
        WriteFile(local.file("grab.jpg"), kNew);
        std::vector<std::string> lines;
        SetThreadLogSink([&lines](std::string line) { lines.push_back(std::move(line)); });
        ActivityLog log;
        const auto start = std::chrono::steady_clock::now();
        Publish(target, local.file("grab.jpg"), time(nullptr), log, nullptr);
        const auto took = std::chrono::steady_clock::now() - start;
        SetThreadLogSink(nullptr);
        ::shutdown(fd, SHUT_RDWR);
        server.join();
        ::close(fd);
        EXPECT_LT(took, std::chrono::milliseconds(3500)) << pauseMs;
        ASSERT_EQ(lines.size(), 1u) << pauseMs;
        EXPECT_EQ(lines[0], "ERROR : Couldn't create ftp internet connection (28: no end after 2 s, the time "
                            "allowed for an upload)")
            << pauseMs;
    }
}

// A server that copies on MOVE keeps the temporary name: said, and removed.
TEST_F(WebDavTest, AMoveTheServerTurnsIntoACopyIsAnError)
{
    OddServer server([](const std::string& method, const std::string& path) {
        if (method == "PROPFIND")
            return path.ends_with(".jpg") ? FileProps(std::to_string(kNew.size()))
                                          : Reply("207 Multi-Status", "application/xml", kCollection);
        if (method == "PUT" || method == "MOVE")
            return Reply("201 Created");
        if (method == "HEAD")
            return Reply("200 OK", "image/jpeg");
        return Reply("204 No Content");
    });
    settings.hostname = "http://127.0.0.1:" + std::to_string(server.Port()) + "/dav/";
    EXPECT_EQ(Upload(kNew), std::vector<std::string>{"ERROR : Couldn't rename ftp file (the server copied "
                                                     "_grab.jpg instead of moving it)"});
    const std::string heads = server.Heads();
    EXPECT_THAT(heads, HasSubstr("MOVE /dav/_grab.jpg HTTP/1.1\r\n"));
    EXPECT_THAT(heads, HasSubstr("Destination: http://127.0.0.1:" + std::to_string(server.Port()) +
                                     "/dav/grab.jpg\r\n"));
    EXPECT_THAT(heads, HasSubstr("Overwrite: T\r\n"));
    EXPECT_THAT(heads, HasSubstr("DELETE /dav/_grab.jpg HTTP/1.1\r\n"));
}

// A web page where a WebDAV answer belongs (a portal, a hosting error page
// sent as 200) is said to be one before the picture is sent.
TEST_F(WebDavTest, AWebPageInsteadOfAWebDavAnswerIsAnError)
{
    OddServer server([](const std::string&, const std::string&) {
        return Reply("200 OK", "text/html; charset=utf-8", "<html><body>Please sign in</body></html>");
    });
    settings.hostname = "http://127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(Upload(kNew), std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (200 OK; the "
                                                     "server answered with a web page, not a WebDAV answer)"});
    EXPECT_THAT(server.Heads(), ::testing::Not(HasSubstr("PUT ")));
}

// An address without a scheme means https: against a plain-HTTP server the
// handshake fails, and no credentials ever cross in the clear.
TEST_F(WebDavTest, NoPasswordOverPlainHttpUnlessTyped)
{
    OddServer server([](const std::string&, const std::string&) { return Reply("401 Unauthorized"); });
    settings.hostname = "127.0.0.1:" + std::to_string(server.Port());
    const auto lines = Upload(kNew);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], StartsWith("ERROR : Couldn't create ftp internet connection (35: "));
    EXPECT_THAT(server.Heads(), ::testing::Not(HasSubstr("Authorization")));
}

struct AddressCase {
    const char* hostname;
    const char* origin;   // empty when refused
    const char* basePath; // or the reason for the refusal
};

TEST(WebDavAddress, TakesHostsAndBaseUrlsAndRefusesTheRest)
{
    const AddressCase cases[] = {
        {"dav.example.com", "https://dav.example.com:443", "/"},
        {"dav.example.com:8443", "https://dav.example.com:8443", "/"},
        {"[::1]:8443", "https://[::1]:8443", "/"},
        {"https://cloud.example.org/remote.php/dav/files/anna/", "https://cloud.example.org:443",
         "/remote.php/dav/files/anna/"},
        {"HTTPS://cloud.example.org/remote.php/dav/files/anna smith", "https://cloud.example.org:443",
         "/remote.php/dav/files/anna%20smith/"},
        {"https://cloud.example.org/files/a%40b/", "https://cloud.example.org:443", "/files/a%40b/"},
        {"http://nas.local:8080/dav", "http://nas.local:8080", "/dav/"},
        {"ftp://ftp.example.com/", "", "only https:// or http:// addresses"},
        {"https://anna:secret@cloud.example.org/", "", "the address holds a user name: enter it under Username"},
        {"https://cloud.example.org/dav?x=1", "", "the address holds a query (?) or a fragment (#)"},
        {"https://cloud example.org/", "", "invalid host name"},
        {"https://cloud.example.org:99999/", "", "invalid host name"},
    };
    for (const auto& c : cases) {
        platform::WebDavSession::Address address;
        std::string why;
        const bool ok = platform::WebDavSession::ParseAddress(c.hostname, address, why);
        EXPECT_EQ(ok, *c.origin != '\0') << c.hostname;
        if (ok) {
            EXPECT_EQ(address.origin, c.origin) << c.hostname;
            EXPECT_EQ(address.basePath, c.basePath) << c.hostname;
        } else {
            EXPECT_EQ(why, c.basePath) << c.hostname;
        }
    }
}

} // namespace
