// Publishing against the daemons hosting runs: FTP over TLS in the default
// settings never sends the picture in the clear, the published name never
// goes missing, a short store is never published, SFTP host keys are kept
// per host and port, and an upload ended by Quit says so.
#include "FtpHarness.h"

#include "common/DelayProxy.h"
#include "common/SshServer.h"
#include "common/TestUser.h"
#include "common/VsftpServer.h"
#include "output/Publish.h"
#include "output/Upload.h"
#include "platform/net/FtpSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

bool Succeeded(const std::vector<std::string>& lines)
{
    return !lines.empty() && lines.back().find("Uploaded ftp file successfully") != std::string::npos;
}

// A packet capture of the loopback interface while it lives (tcpdump), of
// the packets `filter` selects. A large buffer and a narrow filter keep it
// from dropping packets on a busy machine.
class LoopbackCapture {
public:
    LoopbackCapture(const std::string& file, const std::string& filter) : m_file(file)
    {
        const std::string err = file + ".err";
        m_pid = ::fork();
        if (m_pid == 0) {
            const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, STDERR_FILENO);
            // -Z root: written by root, into the test's own folder.
            ::execl("/usr/bin/tcpdump", "tcpdump", "-i", "lo", "--immediate-mode", "-U", "-B", "65536", "-s", "0", "-Z", "root", "-w",
                    file.c_str(), filter.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        for (int i = 0; i < 500 && FtpHarness::ReadFile(err).find("listening on") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_listening = FtpHarness::ReadFile(err).find("listening on") != std::string::npos;
    }
    ~LoopbackCapture() { Stop(); }
    bool Listening() const { return m_listening; }
    std::string Messages() const { return FtpHarness::ReadFile(m_file + ".err"); }
    // Ends the capture and returns what it recorded.
    std::string Stop()
    {
        if (m_pid > 0) {
            // Packets still on their way are written before it ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            ::kill(m_pid, SIGINT);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
        return FtpHarness::ReadFile(m_file);
    }

private:
    std::string m_file;
    pid_t m_pid = -1;
    bool m_listening = false;
};

// How many of the picture's 64-byte pieces (at every 64th byte) the capture
// holds as they are.
int PiecesInTheClear(const std::string& capture, const std::string& picture)
{
    int found = 0;
    for (size_t at = 0; at + 64 <= picture.size(); at += 64)
        found += capture.find(picture.substr(at, 64)) != std::string::npos;
    return found;
}

TEST(TlsDefaultSettings, VsftpdRequiringProtectedDataGetsThePictureAndNoByteCrossesInTheClear)
{
    if (std::string why = VsftpServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    if (::access("/usr/bin/tcpdump", X_OK) != 0)
        GTEST_SKIP() << "tcpdump is not installed (scripts/install-deps)";
    TempDir captures;
    const std::string picture = RandomBytes(100000, 7);
    for (bool tls : {false, true}) {
        VsftpServer server;
        VsftpServer::Options o;
        o.tls = tls;
        o.fixedDataPort = true;
        ASSERT_TRUE(server.Start(o)) << server.Log();
        FtpHarness h;
        auto& a = h.Setup().applied.upload;
        a.hostname = server.Host();
        a.username = server.User();
        a.password = server.Password();
        a.filename = "grab.jpg";
        a.directory.clear();
        a.passive = 0; // the default
        a.SetTransport(tls ? "tls" : "none");
        a.caFile = tls ? server.CertFile() : "";

        // The control connection and the data connections, nothing else on the machine.
        LoopbackCapture capture(captures.file(tls ? "tls.pcap" : "plain.pcap"),
                                "tcp port " + std::to_string(server.Port()) + " or tcp port " + std::to_string(server.DataPort()));
        ASSERT_TRUE(capture.Listening());
        const auto lines = h.Upload(picture);
        const std::string recorded = capture.Stop();
        EXPECT_TRUE(Succeeded(lines)) << (lines.empty() ? "" : lines.front());
        EXPECT_TRUE(FtpHarness::ReadFile(server.Root() + "/grab.jpg") == picture);
        const int pieces = static_cast<int>(picture.size() / 64);
        if (tls) {
            EXPECT_EQ(PiecesInTheClear(recorded, picture), 0);
            EXPECT_EQ(recorded.find(server.Password()), std::string::npos);
        } else {
            // The capture sees a plain transfer: its silence above means something.
            EXPECT_GT(PiecesInTheClear(recorded, picture), pieces / 2) << recorded.size() << " bytes captured; " << capture.Messages();
        }
    }
}

// Through a link with 25 ms each way the published name, once there, is
// never missing: the new file is renamed over it.
TEST(NoGap, PublishedFileNeverMissingThroughASlowLink)
{
    struct Server {
        const char* name;
        std::function<bool(int& port, std::string& root, std::string& user, std::string& password)> start;
    };
    FtpServer pyftpd;
    VsftpServer vsftpd;
    const bool haveVsftpd = VsftpServer::Unavailable().empty();
    std::vector<Server> servers = {
        {"pyftpdlib", [&](int& port, std::string& root, std::string& user, std::string& password) {
             if (!pyftpd.Start())
                 return false;
             port = pyftpd.Port();
             root = pyftpd.Root();
             user = pyftpd.User();
             password = pyftpd.Password();
             return true;
         }}};
    if (haveVsftpd)
        servers.push_back({"vsftpd", [&](int& port, std::string& root, std::string& user, std::string& password) {
                               if (!vsftpd.Start())
                                   return false;
                               port = vsftpd.Port();
                               root = vsftpd.Root();
                               user = vsftpd.User();
                               password = vsftpd.Password();
                               return true;
                           }});
    for (const Server& s : servers) {
        int port = 0;
        std::string root, user, password;
        ASSERT_TRUE(s.start(port, root, user, password)) << s.name;
        DelayProxy link;
        ASSERT_TRUE(link.Start(port, 25));
        FtpHarness h;
        auto& a = h.Setup().applied.upload;
        a.hostname = "127.0.0.1:" + std::to_string(link.Port());
        a.username = user;
        a.password = password;
        a.filename = "grab.jpg";
        a.directory.clear();
        a.passive = 1;
        ASSERT_TRUE(Succeeded(h.Upload("first"))) << s.name;

        std::atomic<bool> done{false};
        std::atomic<int> reads{0}, missing{0};
        std::thread poller([&] {
            const std::string path = root + "/grab.jpg";
            while (!done) {
                struct stat st{};
                ++reads;
                if (::stat(path.c_str(), &st) != 0)
                    ++missing;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        int failures = 0;
        for (int i = 0; i < 4; ++i)
            failures += !Succeeded(h.Upload("image " + std::to_string(i)));
        done = true;
        poller.join();
        EXPECT_EQ(failures, 0) << s.name;
        EXPECT_EQ(missing.load(), 0) << s.name << ": missing in " << missing << " of " << reads << " reads";
        EXPECT_GT(reads.load(), 20) << s.name;
        EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "image 3") << s.name;
    }
}

// A data connection closed early still ends in "226"; the stored size shows
// it, and the short file is neither published nor left behind.
TEST(ShortStore, CutDataConnectionIsNeverPublished)
{
    FtpServer server;
    FtpServer::Options o;
    o.cutStorAt = 6000;
    ASSERT_TRUE(server.Start(o));
    FtpHarness::WriteFile(server.Root() + "/grab.jpg", "old");
    for (bool passive : {false, true}) {
        FtpHarness h;
        h.UseServer(server);
        h.Setup().applied.upload.passive = passive;
        EXPECT_EQ(h.Upload(RandomBytes(20000, 3)),
                  std::vector<std::string>{"ERROR : Couldn't upload file via ftp (the server stored 6000 of 20000 bytes)"});
        EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), "old");
        EXPECT_EQ(NamesIn(server.Root()), std::vector<std::string>{"grab.jpg"});
        const auto received = server.ReceivedFiles();
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back().size(), 6000u) << "the server cut the file";
    }
}

// A server without SIZE is asked for MLST's size fact, then for a LIST line;
// one that can tell no size at all is said so once, and taken at its word.
TEST(ShortStore, CheckedWithoutSizeAndSaidOnceWhenNoSizeCanBeHad)
{
    struct Case {
        const char* notImplemented;
        std::vector<std::string> first, second; // the lines of two uploads
    };
    const std::string cut = "ERROR : Couldn't upload file via ftp (the server stored 100 of 20000 bytes)";
    const Case cases[] = {
        {"SIZE", {cut}, {cut}},
        {"SIZE MLST", {cut}, {cut}},
        {"SIZE MLST LIST",
         {"WARNING : Couldn't check the size of the uploaded ftp file (the server tells no file sizes; a short "
          "upload cannot be noticed)",
          "{ok}"},
         {"{ok}"}},
    };
    for (const Case& c : cases) {
        FtpServer server;
        FtpServer::Options o;
        o.cutStorAt = 100;
        o.notImplemented = c.notImplemented;
        ASSERT_TRUE(server.Start(o));
        FtpHarness::WriteFile(server.Root() + "/grab.jpg", "old");
        FtpHarness h;
        h.UseServer(server);
        for (const auto* expected : {&c.first, &c.second}) {
            auto lines = h.Upload(RandomBytes(20000, 5));
            for (auto& l : lines)
                if (l.find("Uploaded ftp file successfully") != std::string::npos)
                    l = "{ok}";
            EXPECT_EQ(lines, *expected) << c.notImplemented;
        }
        if (c.first.size() == 1) {
            EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), "old") << c.notImplemented;
            EXPECT_EQ(NamesIn(server.Root()), std::vector<std::string>{"grab.jpg"}) << c.notImplemented;
        }
    }
}

// The upload with its own known hosts file, as the upload worker runs it.
std::vector<std::string> UploadWith(FtpHarness& h, const std::string& knownHosts, const std::string& content,
                                    platform::TransferAbort* abort = nullptr)
{
    h.ClearLog();
    const std::string path = h.local.file("upload.jpg");
    FtpHarness::WriteFile(path, content);
    UploadFile(h.Setup().applied.upload, {knownHosts, {}}, path, time(nullptr), h.dlg.Camera().Log(), abort);
    return h.LogLines();
}

void UseSsh(FtpHarness& h, const SshServer& server)
{
    auto& a = h.Setup().applied.upload;
    a.SetTransport("sftp");
    a.hostname = server.Host();
    a.username = server.User();
    a.password = server.Password();
    a.filename = "grab.jpg";
    a.directory.clear();
    a.keyFile.clear();
}

// The same over SFTP, with OpenSSH's posix-rename. A server that refuses it
// or lacks it publishes through the delete and rename, whose gap the poller
// sees: it would see one in the first row.
TEST(NoGap, SftpPublishedFileNeverMissingWithPosixRename)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    enum class Server { Offers, Refuses, Lacks };
    for (Server kind : {Server::Offers, Server::Refuses, Server::Lacks}) {
        const bool fallback = kind != Server::Offers;
        SshServer server;
        SshServer::Options o;
        o.refusePosixRename = kind == Server::Refuses;
        o.withoutExtensions = kind == Server::Lacks;
        ASSERT_TRUE(server.Start(o)) << server.Log();
        DelayProxy link;
        ASSERT_TRUE(link.Start(server.Port(), 25));
        FtpHarness h;
        UseSsh(h, server);
        h.Setup().applied.upload.hostname = "127.0.0.1:" + std::to_string(link.Port());
        TempDir known;
        const std::string knownHosts = known.file("known_hosts");
        ASSERT_TRUE(Succeeded(UploadWith(h, knownHosts, "first"))) << h.LogLines().front();

        std::atomic<bool> done{false};
        std::atomic<int> reads{0}, missing{0};
        std::thread poller([&] {
            const std::string path = server.Root() + "/grab.jpg";
            while (!done) {
                struct stat st{};
                ++reads;
                if (::stat(path.c_str(), &st) != 0)
                    ++missing;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::vector<std::string> failures;
        for (int i = 0; i < 4; ++i) {
            const auto lines = UploadWith(h, knownHosts, "image " + std::to_string(i));
            // Only the success line: the fallback's delete found the file.
            if (lines.size() != 1 || !Succeeded(lines))
                failures.push_back(lines.empty() ? "no line" : lines.front());
        }
        done = true;
        poller.join();
        EXPECT_EQ(failures, std::vector<std::string>{}) << static_cast<int>(kind);
        if (fallback) {
            EXPECT_GT(missing.load(), 0) << "the poller never saw the fallback's gap in " << reads << " reads";
        } else {
            EXPECT_EQ(missing.load(), 0) << "missing in " << missing << " of " << reads << " reads";
        }
        EXPECT_GT(reads.load(), 20);
        EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), "image 3") << static_cast<int>(kind);
        EXPECT_EQ(NamesIn(server.Root()), std::vector<std::string>{"grab.jpg"}) << static_cast<int>(kind);
    }
}

// The line `ssh-keygen -F name -f file` prints for a known host, or "".
std::string SshKeygenFind(const std::string& name, const std::string& file)
{
    TempDir out;
    const std::string command = "/usr/bin/ssh-keygen -F '" + name + "' -f '" + file + "' > " + out.file("found");
    if (std::system(command.c_str()) != 0)
        return {};
    return FtpHarness::ReadFile(out.file("found"));
}

TEST(SftpHostKeys, KeptPerHostAndPortAndEveryRefusalSaysWhatToDo)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SshServer edServer, ecServer;
    SshServer::Options ed, ec;
    ec.keyType = "ecdsa";
    ASSERT_TRUE(edServer.Start(ed)) << edServer.Log();
    ASSERT_TRUE(ecServer.Start(ec)) << ecServer.Log();
    FtpHarness h;
    // A long path: the program's own message is never cut.
    TempDir dir;
    const std::string knownHosts = dir.path() + "/" + std::string(60, 'k') + "/" + std::string(60, 'n') + "/known_hosts";
    // A hand-edited file whose last line has no line end.
    fs::create_directories(fs::path(knownHosts).parent_path());
    FtpHarness::WriteFile(knownHosts, "# kept by hand");

    UseSsh(h, edServer);
    ASSERT_TRUE(Succeeded(UploadWith(h, knownHosts, "ed"))) << h.LogLines().front() << edServer.Log();
    UseSsh(h, ecServer);
    ASSERT_TRUE(Succeeded(UploadWith(h, knownHosts, "ec"))) << h.LogLines().front();
    ASSERT_TRUE(Succeeded(UploadWith(h, knownHosts, "ec again"))) << h.LogLines().front();
    const std::string edName = "[127.0.0.1]:" + std::to_string(edServer.Port());
    const std::string ecName = "[127.0.0.1]:" + std::to_string(ecServer.Port());
    EXPECT_NE(SshKeygenFind(edName, knownHosts).find(edName + " ssh-ed25519 "), std::string::npos);
    EXPECT_NE(SshKeygenFind(ecName, knownHosts).find(ecName + " ecdsa-sha2-nistp256 "), std::string::npos);
    const std::string recorded = FtpHarness::ReadFile(knownHosts);
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 3) << recorded;
    EXPECT_EQ(recorded.rfind("# kept by hand\n", 0), 0u) << recorded;

    // The second server now presents a key of another type, the first
    // another key of the same type.
    const std::string trust = ": not trusted; if the server's key really changed, deleting that line trusts the new key)";
    ecServer.Stop();
    ec.keyType = "ed25519";
    ec.port = std::stoi(ecName.substr(ecName.rfind(':') + 1));
    ASSERT_TRUE(ecServer.Start(ec)) << ecServer.Log();
    EXPECT_EQ(UploadWith(h, knownHosts, "intruder"),
              std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (the host key of host 127.0.0.1 "
                                       "port " + std::to_string(ec.port) +
                                       " is of another type than the one recorded (ecdsa-sha2-nistp256) in " +
                                       knownHosts + ", line 3" + trust});
    edServer.Stop();
    ed.hostKey = 1;
    ed.port = std::stoi(edName.substr(edName.rfind(':') + 1));
    ASSERT_TRUE(edServer.Start(ed)) << edServer.Log();
    UseSsh(h, edServer);
    EXPECT_EQ(UploadWith(h, knownHosts, "intruder"),
              std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (the host key of host 127.0.0.1 "
                                       "port " + std::to_string(ed.port) + " has changed since it was recorded in " +
                                       knownHosts + ", line 2" + trust});
    EXPECT_EQ(FtpHarness::ReadFile(knownHosts), recorded) << "the recorded keys stay";
    EXPECT_EQ(FtpHarness::ReadFile(edServer.Root() + "/grab.jpg"), "ed");
}

// A known hosts file that is no file must neither hang the upload (and Quit
// after it) nor fill the memory.
TEST(SftpHostKeys, KnownHostsThatIsNoRegularFileIsOneClearLine)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SshServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    TempDir dir;
    const std::string fifo = dir.file("fifo"), zero = dir.file("zero");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    FtpHarness h;
    UseSsh(h, server);
    for (const std::string& path : {fifo, zero}) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UploadWith(h, path, "x"),
                  std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (the known hosts file " + path +
                                           " is not a regular file)"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_FALSE(fs::exists(server.Root() + "/grab.jpg"));
}

// What `command` prints on standard output, or "" when it fails.
std::string Output(const std::string& command)
{
    TempDir out;
    if (std::system((command + " > " + out.file("out")).c_str()) != 0)
        return {};
    return FtpHarness::ReadFile(out.file("out"));
}

// "type base64" of a public key file, as a known hosts line holds it.
std::string KeyOf(const std::string& pubFile)
{
    const std::string pub = FtpHarness::ReadFile(pubFile);
    return pub.substr(0, pub.find(' ', pub.find(' ') + 1));
}

// OpenSSH's own fingerprint of a public key: "SHA256:...".
std::string FingerprintOf(const std::string& pubFile)
{
    const std::string line = Output("/usr/bin/ssh-keygen -lf '" + pubFile + "' -E sha256");
    const size_t start = line.find("SHA256:");
    return start == std::string::npos ? "" : line.substr(start, line.find(' ', start) - start);
}

std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The host key lines of the program's own file, OpenSSH's file in the home
// and the system's file decide together: a key verified with ssh is
// trusted, any spelling of the host and its address find the same lines,
// and a key that differs from a line in any of the files is refused.
TEST(SftpHostKeys, OwnUserAndSystemFilesTable)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SshServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    TempDir keys;
    ASSERT_EQ(std::system(("/usr/bin/ssh-keygen -q -t ed25519 -N '' -f " + keys.file("other")).c_str()), 0);
    const std::string port = std::to_string(server.Port());
    const std::string pub = server.HostKeyFile() + ".pub";
    const std::string fingerprint = FingerprintOf(pub);
    ASSERT_FALSE(fingerprint.empty());
    // Refused: the detail after "the host key of host <host> port <port> ".
    const std::string trust = ": not trusted; if the server's key really changed, deleting that line trusts the new key";
    struct Row {
        const char* name;
        const char* host;
        // The files' lines before the upload: {key} is the server's key,
        // {other} another one, {port} the server's port.
        std::string own, user, system;
        bool hashUser;       // the user's file as ssh writes it on Debian: ssh-keygen -H
        std::string refusal; // the refusal's detail after the host's name; "" when published
        std::string notice;  // the line before the success line, if any
        std::string added;   // the line the own file gains
    } const rows[] = {
        {"HashedInUsersFile", "localhost", "", "[localhost]:{port} {key}\n[127.0.0.1]:{port} {key}\n", "", true, "",
         "", ""},
        {"UpperCaseSpellingOfARecordedHost", "LOCALHOST", "[localhost]:{port},[127.0.0.1]:{port} {key}\n", "", "",
         false, "", "", ""},
        {"MixedCaseTabsAndCommentsInUsersFile", "localhost", "",
         "# checked with the server's owner\n\n[LocalHost]:{port}\t{key}\tcam\n \t[127.0.0.1]:{port}\t{key}\n", "",
         false, "", "", ""},
        {"KnownToUsersFileByNameOnly", "localhost", "", "[localhost]:{port} {key}\n", "", false, "",
         "Recorded the SSH host key of localhost:{port} under [127.0.0.1]:{port} as well (ssh-ed25519 {fp})",
         "[127.0.0.1]:{port} {key}\n"},
        {"ChangedInUsersFile", "localhost", "", "[localhost]:{port} {other}\n", "", false,
         "has changed since it was recorded in {user}, line 1" + trust, "", ""},
        {"ChangedForTheAddressInOwnFile", "localhost", "[127.0.0.1]:{port} {other}\n", "[localhost]:{port} {key}\n", "",
         false, "has changed since it was recorded in {own}, line 1" + trust, "", ""},
        {"ChangedInSystemFile", "localhost", "[localhost]:{port},[127.0.0.1]:{port} {key}\n", "",
         "# all hosts\n[*]:{port} {other}\n", false, "has changed since it was recorded in {system}, line 2" + trust,
         "", ""},
        {"RevokedInUsersFile", "localhost", "[localhost]:{port},[127.0.0.1]:{port} {key}\n", "@revoked * {key}\n", "",
         false, "is revoked in {user}, line 1: not trusted", "", ""},
        {"NegatedNamesRuleTheLineOut", "localhost", "", "",
         "[*]:{port},![localhost]:{port},![127.0.0.1]:{port} {other}\n", false, "",
         "Trusted the new SSH host key of localhost:{port} (ssh-ed25519 {fp})",
         "[localhost]:{port},[127.0.0.1]:{port} {key}\n"},
        {"CertAuthorityLinesNeitherTrustNorRefuse", "localhost", "",
         "@cert-authority [localhost]:{port} {other}\n@cert-authority * {key}\n", "", false, "",
         "Trusted the new SSH host key of localhost:{port} (ssh-ed25519 {fp})",
         "[localhost]:{port},[127.0.0.1]:{port} {key}\n"},
        {"FirstTrustLogsTheFingerprint", "localhost", "", "", "", false, "",
         "Trusted the new SSH host key of localhost:{port} (ssh-ed25519 {fp})",
         "[localhost]:{port},[127.0.0.1]:{port} {key}\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FtpHarness h;
        UseSsh(h, server);
        h.Setup().applied.upload.hostname = std::string(row.host) + ":" + port;
        platform::FtpSession::KnownHostsFiles files = KnownHostsLocations();
        // The system's files are not the test's to write: one of its own
        // stands for them.
        std::erase_if(files.readOnly, [](const std::string& f) { return f.starts_with("/etc/"); });
        files.readOnly.push_back(keys.file("ssh_known_hosts"));
        const std::string user = h.userHome.path() + "/.ssh/known_hosts";
        ASSERT_EQ(files.own, KnownHostsPath());
        ASSERT_NE(std::find(files.readOnly.begin(), files.readOnly.end(), user), files.readOnly.end());
        const std::pair<std::string, std::string> fields[] = {
            {"{key}", KeyOf(pub)}, {"{other}", KeyOf(keys.file("other.pub"))}, {"{port}", port},
            {"{fp}", fingerprint}, {"{own}", files.own},  {"{user}", user},
            {"{system}", files.readOnly.back()}};
        auto expand = [&](std::string text) {
            for (const auto& [from, to] : fields)
                text = Replaced(text, from, to);
            return text;
        };
        fs::create_directories(fs::path(files.own).parent_path());
        fs::create_directories(fs::path(user).parent_path());
        const std::string own = expand(row.own);
        FtpHarness::WriteFile(files.own, own);
        FtpHarness::WriteFile(user, expand(row.user));
        FtpHarness::WriteFile(files.readOnly.back(), expand(row.system));
        if (row.hashUser) {
            ASSERT_EQ(std::system(("/usr/bin/ssh-keygen -H -f '" + user + "' > /dev/null 2>&1").c_str()), 0);
            ASSERT_EQ(FtpHarness::ReadFile(user).rfind("|1|", 0), 0u) << FtpHarness::ReadFile(user);
        }
        const std::string userBefore = FtpHarness::ReadFile(user);

        const auto logins = [&] {
            const std::string log = server.Log();
            size_t n = 0;
            for (size_t at = log.find("Accepted "); at != std::string::npos; at = log.find("Accepted ", at + 1))
                ++n;
            return n;
        };
        const size_t loginsBefore = logins();
        h.ClearLog();
        const std::string local = h.local.file("upload.jpg");
        FtpHarness::WriteFile(local, row.name);
        const time_t when = time(nullptr);
        UploadFile(h.Setup().applied.upload, files, local, when, h.dlg.Camera().Log(), nullptr);

        std::vector<std::string> expected;
        if (!row.refusal.empty()) {
            expected.push_back("ERROR : Couldn't create ftp internet connection (the host key of host localhost port " +
                               port + " " + expand(row.refusal) + ")");
        } else {
            if (!row.notice.empty())
                expected.push_back(expand(row.notice));
            expected.push_back(FtpHarness::SuccessLine(when));
        }
        EXPECT_EQ(h.LogLines(), expected);
        EXPECT_EQ(FtpHarness::ReadFile(files.own), own + expand(row.added));
        EXPECT_EQ(FtpHarness::ReadFile(user), userBefore) << "OpenSSH's files are only read";
        EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg") == row.name, row.refusal.empty());
        if (!row.refusal.empty()) {
            EXPECT_EQ(logins(), loginsBefore) << "a refused key is refused before the login";
        }
    }
}

// A key first trusted as localhost is recorded for its address too: once the
// server's key changed, no spelling of the host nor its address trusts the
// new key, and none adds a line.
TEST(SftpHostKeys, NoSpellingTrustsAChangedKey)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SshServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string port = std::to_string(server.Port());
    FtpHarness h;
    UseSsh(h, server);
    h.Setup().applied.upload.hostname = "localhost:" + port;
    const auto first = h.Upload("first");
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0], "Trusted the new SSH host key of localhost:" + port + " (ssh-ed25519 " +
                            FingerprintOf(server.HostKeyFile() + ".pub") + ")");
    const std::string recorded = FtpHarness::ReadFile(KnownHostsPath());
    EXPECT_EQ(recorded, "[localhost]:" + port + ",[127.0.0.1]:" + port + " " + KeyOf(server.HostKeyFile() + ".pub") +
                            "\n");
    EXPECT_NE(SshKeygenFind("[127.0.0.1]:" + port, KnownHostsPath()), "");

    server.Stop();
    SshServer::Options changed;
    changed.hostKey = 1;
    changed.port = server.Port();
    ASSERT_TRUE(server.Start(changed)) << server.Log();
    const struct {
        const char* typed;
        const char* named; // as the message names it
    } spellings[] = {{"LOCALHOST", "localhost"}, {"127.1", "127.0.0.1"}, {"127.0.0.1", "127.0.0.1"},
                     {"0x7f.0.0.1", "127.0.0.1"}, {"localhost", "localhost"}};
    for (const auto& spelling : spellings) {
        h.Setup().applied.upload.hostname = std::string(spelling.typed) + ":" + port;
        EXPECT_EQ(h.Upload("intruder"),
                  std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (the host key of host " +
                                           std::string(spelling.named) + " port " + port +
                                           " has changed since it was recorded in " + KnownHostsPath() +
                                           ", line 1: not trusted; if the server's key really changed, deleting "
                                           "that line trusts the new key)"})
            << spelling.typed;
    }
    EXPECT_EQ(FtpHarness::ReadFile(KnownHostsPath()), recorded);
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), "first");
    EXPECT_EQ(server.Log().find("Accepted"), std::string::npos) << server.Log();
}

// OpenSSH's file in the home is read with the same care as the program's
// own: a FIFO or a device there neither hangs the upload nor is passed over
// as if it held no key.
TEST(SftpHostKeys, UsersFileThatIsNoRegularFileStopsTheConnection)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SshServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    FtpHarness h;
    UseSsh(h, server);
    const std::string user = h.userHome.path() + "/.ssh/known_hosts";
    fs::create_directories(fs::path(user).parent_path());
    for (const bool fifo : {true, false}) {
        fs::remove(user);
        if (fifo) {
            ASSERT_EQ(::mkfifo(user.c_str(), 0600), 0);
        } else {
            fs::create_symlink("/dev/zero", user);
        }
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(h.Upload("x"), std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (cannot "
                                                          "read the known hosts file " +
                                                          user + " (not a regular file))"});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
    EXPECT_FALSE(fs::exists(server.Root() + "/grab.jpg"));
    EXPECT_EQ(FtpHarness::ReadFile(KnownHostsPath()), "") << "nothing trusted without it";
}

// Quit during a store: the upload ends at once and says it was aborted, in
// every mode, the published file is untouched and the partial one removed.
// Quit, or the upload's time limit, ends a slow store at once in every mode
// with one line that says which.
TEST(AbortDuringStor, SaysAbortedInEveryMode)
{
    if (std::string why = VsftpServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    const std::string big = RandomBytes(2 * 1024 * 1024, 5);
    for (const bool quitting : {true, false})
    for (const char* mode : {"active", "passive", "tls", "sftp"}) {
        // A rate-limited vsftpd store over TLS sometimes ends with "426
        // Failure reading network stream" of its own within a few seconds,
        // before the limit: the limit's row would measure the server.
        if (!quitting && std::string(mode) == "tls")
            continue;
        VsftpServer ftp;
        SshServer ssh;
        DelayProxy slow; // SFTP has no rate limit of its own: a slow link stands in
        FtpHarness h;
        std::string root;
        if (std::string(mode) == "sftp") {
            ASSERT_TRUE(ssh.Start()) << ssh.Log();
            UseSsh(h, ssh);
            ASSERT_TRUE(slow.Start(ssh.Port(), 100));
            h.Setup().applied.upload.hostname = "127.0.0.1:" + std::to_string(slow.Port());
            root = ssh.Root();
        } else {
            VsftpServer::Options o;
            o.tls = std::string(mode) == "tls";
            o.maxRate = 100000;
            ASSERT_TRUE(ftp.Start(o)) << ftp.Log();
            auto& a = h.Setup().applied.upload;
            a.hostname = ftp.Host();
            a.username = ftp.User();
            a.password = ftp.Password();
            a.filename = "grab.jpg";
            a.directory.clear();
            a.passive = std::string(mode) == "passive";
            a.SetTransport(o.tls ? "tls" : "none");
            a.caFile = o.tls ? ftp.CertFile() : "";
            root = ftp.Root();
        }
        FtpHarness::WriteFile(root + "/grab.jpg", "old");
        platform::TransferAbort abort;
        std::thread quit([&] {
            if (!quitting)
                return;
            // Once the store has begun.
            for (int i = 0; i < 1000 && !fs::exists(root + "/_grab.jpg"); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            abort.Abort();
        });
        TempDir known;
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::string> lines;
        if (quitting) {
            lines = FtpHarness::WithoutFirstTrust(UploadWith(h, known.file("known_hosts"), big, &abort));
        } else {
            // The store takes 20 s at its rate.
            h.ClearLog();
            const std::string path = h.local.file("upload.jpg");
            FtpHarness::WriteFile(path, big);
            PublishTarget target = PublishTargetOf(h.Setup().applied.upload, {known.file("known_hosts"), {}});
            target.timeLimit = std::chrono::seconds(4);
            Publish(target, path, time(nullptr), h.dlg.Camera().Log(), nullptr);
            lines = FtpHarness::WithoutFirstTrust(h.LogLines());
        }
        const auto took = std::chrono::steady_clock::now() - start;
        quit.join();
        ASSERT_EQ(lines.size(), 1u) << mode << (quitting ? " quitting" : " time limit") << ": "
                                    << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("ERROR : Couldn't upload file via ftp (", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(quitting ? "aborted: the program is ending" : "no end after 4 s, the time allowed "
                                                                              "for an upload"),
                  std::string::npos)
            << mode << (quitting ? " quitting: " : " time limit: ") << lines[0];
        EXPECT_LT(took, std::chrono::seconds(quitting ? 15 : 7)) << mode;
        EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old") << mode;
        // The partial file is removed over a fresh connection; through the
        // slow link SFTP's login takes longer than the clean-up may.
        if (std::string(mode) != "sftp") {
            EXPECT_FALSE(fs::exists(root + "/_grab.jpg")) << mode;
        }
    }
}

} // namespace
