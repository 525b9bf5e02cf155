// The upload over every transport: plain FTP in active and passive mode, FTP
// over TLS and SFTP, against real servers on loopback.
#include "FtpHarness.h"

#include "common/SshServer.h"
#include "output/FtpUpload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

enum class Mode { Active, Passive, Tls, SftpPassword, SftpKey };

const char* ModeName(Mode m)
{
    switch (m) {
    case Mode::Active: return "Active";
    case Mode::Passive: return "Passive";
    case Mode::Tls: return "Tls";
    case Mode::SftpPassword: return "SftpPassword";
    case Mode::SftpKey: return "SftpKey";
    }
    return "";
}

bool IsSftp(Mode m)
{
    return m == Mode::SftpPassword || m == Mode::SftpKey;
}

// A running server for one mode, and the settings that reach it.
class Endpoint {
public:
    // Empty when started, else why it could not be.
    std::string Start(Mode mode)
    {
        m_mode = mode;
        if (IsSftp(mode)) {
            if (std::string why = SshServer::Unavailable(); !why.empty())
                return why;
            return ssh.Start() ? "" : "sshd did not start:\n" + ssh.Log();
        }
        FtpServer::Options o;
        o.tls = mode == Mode::Tls;
        return ftp.Start(o) ? "" : "the FTP server did not start";
    }
    std::string Root() const { return IsSftp(m_mode) ? ssh.Root() : ftp.Root(); }
    void Configure(CSetupDlg::Applied& a) const
    {
        a.strFtpDirectory.clear();
        a.strFtpFilename = "grab.jpg";
        // pyftpdlib 1.5.7's TLS handler fails its handshake on data
        // connections it opens itself (522), so TLS runs in passive mode.
        a.bFtpPassive = m_mode == Mode::Passive || m_mode == Mode::Tls;
        a.strFtpCAFile.clear();
        a.strFtpKeyFile.clear();
        if (IsSftp(m_mode)) {
            a.strFtpSecurity = "sftp";
            a.strFtpHostname = ssh.Host();
            a.strFtpUsername = ssh.User();
            a.strFtpPassword = ssh.Password();
            if (m_mode == Mode::SftpKey)
                a.strFtpKeyFile = ssh.KeyFile();
        } else {
            a.strFtpSecurity = m_mode == Mode::Tls ? "tls" : "none";
            a.strFtpHostname = ftp.Host();
            a.strFtpUsername = ftp.User();
            a.strFtpPassword = ftp.Password();
            if (m_mode == Mode::Tls)
                a.strFtpCAFile = ftp.CertFile();
        }
    }

    FtpServer ftp;
    SshServer ssh;

private:
    Mode m_mode = Mode::Active;
};

// A log line without its detail in parentheses.
std::string WithoutDetail(const std::string& line)
{
    const size_t open = line.find(" (");
    return open == std::string::npos ? line : line.substr(0, open);
}

const char kContent[] = "\xFF\xD8 new image \r\n\0 bytes \xFF\xD9";
const std::string kNew(kContent, sizeof kContent - 1);
const char kOk[] = "{ok}";

struct FailureRow {
    const char* name;
    std::function<void(const std::string& root, CSetupDlg::Applied& s)> prepare;
    std::vector<std::string> expected; // lines without their details
    std::function<void(const std::string& root)> check;
};

const FailureRow kRows[] = {
    {"FirstUpload", nullptr, {"WARNING : Couldn't delete existing ftp file", kOk},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), kNew);
         EXPECT_FALSE(fs::exists(root + "/_grab.jpg"));
         EXPECT_EQ(fs::status(root + "/grab.jpg").permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
     }},
    {"IntoADirectory",
     [](const std::string& root, CSetupDlg::Applied& s) {
         fs::create_directories(root + "/pub cam");
         FtpHarness::WriteFile(root + "/pub cam/grab.jpg", "old");
         s.strFtpDirectory = "pub cam";
     },
     {kOk}, [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/pub cam/grab.jpg"), kNew); }},
    {"WrongPassword",
     [](const std::string& root, CSetupDlg::Applied& s) {
         s.strFtpPassword = "wrong";
         FtpHarness::WriteFile(root + "/grab.jpg", "old");
     },
     {"ERROR : Couldn't create ftp internet connection"},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old");
         EXPECT_FALSE(fs::exists(root + "/_grab.jpg"));
     }},
    {"MissingDirectory", [](const std::string&, CSetupDlg::Applied& s) { s.strFtpDirectory = "nope"; },
     {"ERROR : Couldn't set current ftp directory"},
     [](const std::string& root) { EXPECT_TRUE(fs::is_empty(root)); }},
    // A folder in the way of the final name: delete and rename are refused,
    // the temporary file stays for the next upload to overwrite.
    {"RenameRefused",
     [](const std::string& root, CSetupDlg::Applied&) {
         fs::create_directories(root + "/grab.jpg");
         FtpHarness::WriteFile(root + "/grab.jpg/inside", "x");
     },
     {"WARNING : Couldn't delete existing ftp file", "ERROR : Couldn't rename ftp file"},
     [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/_grab.jpg"), kNew); }},
};

const Mode kModes[] = {Mode::Active, Mode::Passive, Mode::Tls, Mode::SftpPassword, Mode::SftpKey};

class SecureUploadTable : public ::testing::TestWithParam<std::tuple<Mode, FailureRow>> {};

TEST_P(SecureUploadTable, SameSequenceAndTextsInEveryMode)
{
    const auto& [mode, row] = GetParam();
    Endpoint server;
    if (const std::string why = server.Start(mode); !why.empty()) {
        if (IsSftp(mode) && ::geteuid() != 0)
            GTEST_SKIP() << why;
        FAIL() << why;
    }
    FtpHarness h;
    server.Configure(h.Setup().m_applied);
    if (row.prepare)
        row.prepare(server.Root(), h.Setup().m_applied);

    const time_t when = 1110789005;
    std::vector<std::string> expected = row.expected;
    for (auto& line : expected)
        if (line == kOk)
            line = FtpHarness::SuccessLine(when);
    std::vector<std::string> lines = h.Upload(kNew, when);
    for (auto& line : lines) {
        // Every failure carries a detail.
        if (line.find("Couldn't") != std::string::npos) {
            EXPECT_NE(line.find(" ("), std::string::npos) << line;
        }
        line = WithoutDetail(line);
    }
    EXPECT_EQ(lines, expected) << h.LogLines().front();
    if (row.check)
        row.check(server.Root());
}

INSTANTIATE_TEST_SUITE_P(Modes, SecureUploadTable, ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kRows)),
                         [](const auto& info) {
                             return std::string(ModeName(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

// While uploads replace the file, a reader of the server's folder only ever
// sees a complete file, or briefly none.
class SecureReader : public ::testing::TestWithParam<Mode> {};

TEST_P(SecureReader, NeverSeesAPartialFile)
{
    Endpoint server;
    if (const std::string why = server.Start(GetParam()); !why.empty()) {
        if (IsSftp(GetParam()) && ::geteuid() != 0)
            GTEST_SKIP() << why;
        FAIL() << why;
    }
    FtpHarness h;
    server.Configure(h.Setup().m_applied);
    const std::vector<std::string> files = {std::string(200000, 'a'), std::string(150000, 'b'),
                                            std::string(250000, 'c')};
    std::atomic<bool> done{false};
    std::atomic<int> complete{0}, partial{0};
    std::atomic<size_t> partialSize{0};
    std::thread reader([&] {
        const std::string path = server.Root() + "/grab.jpg";
        while (!done.load()) {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                continue;
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (std::find(files.begin(), files.end(), bytes) != files.end())
                ++complete;
            else if (++partial == 1)
                partialSize = bytes.size();
        }
    });
    // Over TLS the test server sometimes takes a reset data connection for
    // the end of the file; the size check must refuse to publish it.
    int failures = 0, refusedShort = 0;
    for (int i = 0; i < 30; ++i) {
        const auto lines = h.Upload(files[static_cast<size_t>(i) % files.size()]);
        if (!lines.empty() && lines.back().find("Uploaded ftp file successfully") != std::string::npos)
            EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), files[static_cast<size_t>(i) % files.size()]);
        else if (GetParam() == Mode::Tls && lines.size() == 1 && lines[0].find("bytes)") != std::string::npos)
            ++refusedShort;
        else
            ++failures;
    }
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LT(refusedShort, 10);
    EXPECT_EQ(partial.load(), 0) << "first partial read: " << partialSize.load() << " bytes";
    EXPECT_GT(complete.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SecureReader, ::testing::Values(Mode::Passive, Mode::Tls, Mode::SftpPassword),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// Whether a command of that name was received.
bool Contains(const std::vector<std::string>& commands, const std::string& name)
{
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c == name || c.rfind(name + " ", 0) == 0; });
}

TEST(TransferMode, PassiveAsksForEpsvOrPasvAndNeverOffersAPort)
{
    for (bool passive : {false, true}) {
        FtpServer server;
        ASSERT_TRUE(server.Start());
        FtpHarness h;
        h.UseServer(server);
        h.Setup().m_applied.bFtpPassive = passive;
        ASSERT_EQ(h.Upload(kNew).back(), FtpHarness::SuccessLine(time(nullptr))) << passive;
        const auto commands = server.Commands();
        const bool askedPassive = Contains(commands, "EPSV") || Contains(commands, "PASV");
        const bool offeredPort = Contains(commands, "EPRT") || Contains(commands, "PORT");
        EXPECT_EQ(askedPassive, passive);
        EXPECT_EQ(offeredPort, !passive);
    }
}

// A client whose data connection cannot come back (NAT) sees this in active
// mode; a server that refuses to connect back stands in for it here.
TEST(TransferMode, ActiveDataConnectionFailureSuggestsPassiveMode)
{
    FtpServer server;
    FtpServer::Options o;
    o.refuseActive = true;
    ASSERT_TRUE(server.Start(o));
    FtpHarness h;
    h.UseServer(server);
    const auto lines = h.Upload(kNew);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutDetail(lines[0]), "ERROR : Couldn't upload file via ftp");
    EXPECT_NE(lines[0].find("try passive mode"), std::string::npos) << lines[0];
}

TEST(Tls, CertificateThatDoesNotVerifyStopsBeforeLogin)
{
    struct Row {
        const char* name;
        const char* certHost;
        bool trustOther; // trust an unrelated certificate instead of the server's
        const char* detail;
    } rows[] = {
        {"UnknownIssuer", "127.0.0.1", true, "SSL certificate problem"},
        {"WrongHost", "camera.example", false, "127.0.0.1"},
        {"NoCAFile", "127.0.0.1", false, "SSL certificate problem"},
    };
    for (const Row& row : rows) {
        FtpServer server;
        FtpServer::Options o;
        o.tls = true;
        o.certHost = row.certHost;
        ASSERT_TRUE(server.Start(o));
        FtpHarness h;
        h.UseServer(server);
        auto& a = h.Setup().m_applied;
        a.strFtpSecurity = "tls";
        a.strFtpCAFile = row.trustOther ? server.OtherCertFile() : std::string(row.name) == "NoCAFile" ? "" : server.CertFile();
        const auto lines = h.Upload(kNew);
        ASSERT_EQ(lines.size(), 1u) << row.name;
        EXPECT_EQ(WithoutDetail(lines[0]), "ERROR : Couldn't create ftp internet connection") << row.name;
        EXPECT_NE(lines[0].find(row.detail), std::string::npos) << row.name << ": " << lines[0];
        EXPECT_FALSE(Contains(server.Commands(), "PASS")) << row.name;
        EXPECT_TRUE(fs::is_empty(server.Root())) << row.name;
    }
}

TEST(Tls, PlainServerIsRefusedAndThePasswordNeverSent)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    FtpHarness h;
    h.UseServer(server);
    h.Setup().m_applied.strFtpSecurity = "tls";
    const auto lines = h.Upload(kNew);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutDetail(lines[0]), "ERROR : Couldn't create ftp internet connection");
    const auto commands = server.Commands();
    EXPECT_TRUE(Contains(commands, "AUTH"));
    EXPECT_FALSE(Contains(commands, "USER"));
    EXPECT_FALSE(Contains(commands, "PASS"));
    EXPECT_TRUE(fs::is_empty(server.Root()));
}

TEST(Security, UnknownWordNeverFallsBackToPlainFtp)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    FtpHarness h;
    h.UseServer(server);
    h.Setup().m_applied.strFtpSecurity = "ssl";
    EXPECT_EQ(h.Upload(kNew),
              std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (unknown FTP/Security \"ssl\")"});
    EXPECT_TRUE(server.Commands().empty());
}

TEST(Sftp, HostKeyTrustedOnFirstUseAndAChangedKeyRefusedBeforeLogin)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SshServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    FtpHarness h;
    auto& a = h.Setup().m_applied;
    a.strFtpSecurity = "sftp";
    a.strFtpHostname = server.Host();
    a.strFtpUsername = server.User();
    a.strFtpPassword = server.Password();
    a.strFtpFilename = "grab.jpg";

    ASSERT_EQ(h.Upload(kNew).back(), FtpHarness::SuccessLine(time(nullptr)));
    struct stat st{};
    ASSERT_EQ(::stat(KnownHostsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string known = FtpHarness::ReadFile(KnownHostsPath());
    EXPECT_EQ(known.rfind("127.0.0.1 ssh-ed25519 ", 0), 0u) << known;
    EXPECT_EQ(h.Upload("second").back(), FtpHarness::SuccessLine(time(nullptr))) << "the recorded key is trusted";

    // Another key on the same address.
    const int port = server.Port();
    server.Stop();
    SshServer::Options other;
    other.hostKey = 1;
    other.port = port;
    ASSERT_TRUE(server.Start(other)) << server.Log();
    const auto lines = h.Upload("intruder");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutDetail(lines[0]), "ERROR : Couldn't create ftp internet connection");
    EXPECT_NE(lines[0].find("host key has changed"), std::string::npos) << lines[0];
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), "second");
    const std::string log = server.Log();
    EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed password"), std::string::npos) << log;
    EXPECT_EQ(FtpHarness::ReadFile(KnownHostsPath()), known) << "the recorded key stays";
}

} // namespace
