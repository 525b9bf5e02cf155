/*
 * Runs uploads through FtpHarness and compares the resulting log lines with the expected ones, and
 * often the server's folder too. The rows of kCases share one parameterised test: start a server
 * with the row's options, point the settings at it, let the row change them, upload, compare the
 * log, inspect the folder. The separate tests cover what a row can't express, such as the commands
 * sent, the passwords offered, or how long a failure takes. Where no real server is wanted, a
 * Listener supplies a local port, and a thread of the test may play a stalled server on it.
 */
#include "FtpHarness.h"

#include "output/Upload.h"
#include "platform/net/FtpSession.h"
#include "platform/store/Profile.h"
#include "platform/store/Secret.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Holds a CR LF pair, an embedded NUL and bytes above 0x7F, so a transfer that converts line ends
// or stops at a NUL shows up as different content.
const char kContent[] = "\xFF\xD8 new image \r\n\0 bytes \xFF\xD9";
// The explicit length keeps the embedded NUL, where a string built from the pointer alone would
// end; the 1 taken off is the literal's own terminator.
const std::string kNew(kContent, sizeof kContent - 1);
// Has to stay above kCases, which copies it while the file's globals are initialised from top to
// bottom.
const std::string kOk = "{ok}"; // stands for the success line of the upload

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores. A null `prepare` or `check` is skipped.
struct UploadCase {
    const char* name;
    FtpServer::Options server;
    // Prepares the server's folder and the settings.
    std::function<void(const std::string& root, UploadSettings& settings)> prepare;
    // The whole log in order, not a selection: a refused SITE command, for example, gives its
    // warning and then still the success line.
    std::vector<std::string> expected;
    // Checks the server's folder afterwards.
    std::function<void(const std::string& root)> check;
};

FtpServer::Options Perm(const char* perm)
{
    FtpServer::Options o;
    o.perm = perm;
    return o;
}

void Mkdir(const std::string& path)
{
    fs::create_directories(path);
}

const UploadCase kCases[] = {
    {"FirstUploadHasNothingToWarnAbout", {}, nullptr, {kOk},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), kNew);
         EXPECT_FALSE(fs::exists(root + "/_grab.jpg"));
         // This is mode 0644. The upload sends its chmod for the temporary name, so the mode has
         // to survive the rename to the published one.
         EXPECT_EQ(fs::status(root + "/grab.jpg").permissions() & fs::perms::all,
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
     }},
    {"ReplacesTheExistingFile", {},
     [](const std::string& root, UploadSettings&) { FtpHarness::WriteFile(root + "/grab.jpg", "old"); }, {kOk},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), kNew);
         EXPECT_FALSE(fs::exists(root + "/_grab.jpg"));
     }},
    {"WrongPasswordStopsAtLogin", {},
     [](const std::string& root, UploadSettings& s) {
         // Replaces the correct password that UseServer has already put in.
         s.password = "wrong";
         FtpHarness::WriteFile(root + "/grab.jpg", "old");
     },
     {"ERROR : Couldn't create ftp internet connection (530 Authentication failed.)"},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old");
         EXPECT_FALSE(fs::exists(root + "/_grab.jpg"));
     }},
    {"ServerRejectsSite", Perm("elradfmwT"), nullptr,
     {"WARNING : Couldn't perform site ftp command (550 Not enough privileges.; the published file may not be "
      "readable by others)",
      kOk},
     [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), kNew); }},
    {"DirectoryIsEnteredFirst", {},
     [](const std::string& root, UploadSettings& s) {
         Mkdir(root + "/pub cam");
         FtpHarness::WriteFile(root + "/pub cam/grab.jpg", "old");
         s.directory = "pub cam";
     },
     {kOk},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/pub cam/grab.jpg"), kNew);
         // A file here would mean that the upload ran in the login directory instead of the
         // configured one.
         EXPECT_FALSE(fs::exists(root + "/grab.jpg"));
     }},
    {"MissingDirectory", {}, [](const std::string&, UploadSettings& s) { s.directory = "nope"; },
     {"ERROR : Couldn't set current ftp directory (550 No such file or directory.)"},
     [](const std::string& root) { EXPECT_TRUE(fs::is_empty(root)); }},
    // The underscore goes on the file's own name: the temporary file lies
    // beside the published one.
    {"FinalNameWithSubdirectory", {},
     [](const std::string& root, UploadSettings& s) {
         Mkdir(root + "/cam");
         s.filename = "cam/now.jpg";
     },
     {kOk},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/cam/now.jpg"), kNew);
         // Comparing the whole listing also catches a stray temporary file, here and in the
         // subfolder.
         EXPECT_EQ(NamesIn(root), std::vector<std::string>{"cam"});
         EXPECT_EQ(NamesIn(root + "/cam"), std::vector<std::string>{"now.jpg"});
     }},
    {"ReadOnlyTarget", Perm("elr"),
     [](const std::string& root, UploadSettings&) { FtpHarness::WriteFile(root + "/grab.jpg", "old"); },
     {"ERROR : Couldn't upload file via ftp (550 Not enough privileges.)"},
     [](const std::string& root) {
         // The refused transfer was aimed at the temporary name, so the published image keeps its
         // old content.
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old");
         EXPECT_FALSE(fs::exists(root + "/_grab.jpg"));
     }},
    // A folder in the way of the final name: the rename is refused, and
    // nothing is left behind.
    {"RenameRefusedRemovesTheTemporaryFile", {},
     [](const std::string& root, UploadSettings&) {
         Mkdir(root + "/grab.jpg");
         FtpHarness::WriteFile(root + "/grab.jpg/inside", "x");
     },
     {"ERROR : Couldn't rename ftp file (550 Is a directory.)"},
     [](const std::string& root) { EXPECT_EQ(NamesIn(root), std::vector<std::string>{"grab.jpg"}); }},
    // A server that refuses renaming altogether: the published file is
    // never deleted for a rename that cannot follow.
    {"RenameFromRefused", Perm("elradmwMT"),
     [](const std::string& root, UploadSettings&) { FtpHarness::WriteFile(root + "/grab.jpg", "old"); },
     {"ERROR : Couldn't rename ftp file (550 Not enough privileges.)"},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old");
         EXPECT_FALSE(fs::exists(root + "/_grab.jpg"));
     }},
    {"OddCharactersInTheName", {},
     [](const std::string&, UploadSettings& s) { s.filename = "a#b c%20?&;type=a \xC3\xA9.jpg"; },
     {kOk},
     [](const std::string& root) {
         // These characters mean something in a URL: # starts a fragment, ? a query, %20 decodes
         // to a space and ;type=a asks libcurl for a text transfer. The file must arrive under the
         // literal name, with %20 still three characters long.
         EXPECT_EQ(FtpHarness::ReadFile(root + "/a#b c%20?&;type=a \xC3\xA9.jpg"), kNew);
         // Exactly one entry: neither a shortened name nor the temporary file may lie beside it.
         EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
     }},
};

class FtpUploadTable : public ::testing::TestWithParam<UploadCase> {};

TEST_P(FtpUploadTable, LogsEachOutcomeOnceAndLeavesTheServerConsistent)
{
    const UploadCase& c = GetParam();
    FtpServer server;
    ASSERT_TRUE(server.Start(c.server));
    FtpHarness h;
    // Must come before `prepare`, because it sets the password, directory and filename again. In
    // the other order WrongPasswordStopsAtLogin would log in with the right password.
    h.UseServer(server);
    if (c.prepare)
        c.prepare(server.Root(), h.Setup().applied.upload);

    // A fixed time other than 0, which Upload would take as now. The expected line can then be
    // worked out without racing the clock.
    const time_t when = 1110789005;
    std::vector<std::string> expected = c.expected;
    // The placeholder is replaced in a copy, since the row is const and the success line depends
    // on `when`.
    for (auto& line : expected)
        if (line == kOk)
            line = FtpHarness::SuccessLine(when);
    EXPECT_EQ(h.Upload(kNew, when), expected);
    if (c.check)
        c.check(server.Root());
}

// The row's name ends the full test name, as in
// Server/FtpUploadTable.LogsEachOutcomeOnceAndLeavesTheServerConsistent/MissingDirectory.
INSTANTIATE_TEST_SUITE_P(Server, FtpUploadTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every command names the path exactly as typed (dot segments are the
// server's to resolve) and the same folder: the temporary name differs from
// the published one in the file's own name, so no ".." makes them one file.
TEST(FtpUploadPaths, DotSegmentsReachTheServerAsTypedAndNameOneFolder)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    FtpHarness h;
    h.UseServer(server);
    Mkdir(server.Root() + "/x");
    FtpHarness::WriteFile(server.Root() + "/grab.jpg", "old");
    h.Setup().applied.upload.filename = "x/../grab.jpg";
    EXPECT_EQ(h.Upload(kNew, 1110789005), std::vector<std::string>{FtpHarness::SuccessLine(1110789005)});
    std::vector<std::string> paths;
    // Keeps the commands that act on a file and drops the rest, such as the login. rfind with
    // position 0 matches only at the start of the command. DELE is collected although none is
    // expected, so that a deletion breaks the comparison below.
    for (const std::string& c : server.Commands())
        if (c.rfind("STOR ", 0) == 0 || c.rfind("SITE ", 0) == 0 || c.rfind("DELE ", 0) == 0 ||
            c.rfind("RNFR ", 0) == 0 || c.rfind("RNTO ", 0) == 0)
            paths.push_back(c);
    // The order matters as well: the file is stored and made readable under the temporary name
    // before the rename publishes it.
    EXPECT_EQ(paths, (std::vector<std::string>{"STOR x/../_grab.jpg", "SITE chmod 644 x/../_grab.jpg",
                                               "RNFR x/../_grab.jpg", "RNTO x/../grab.jpg"}));
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), kNew);
    EXPECT_EQ(NamesIn(server.Root()), (std::vector<std::string>{"grab.jpg", "x"}));
}

// A STOR refused on a live connection leaves nothing to clean up: no
// second login; a temporary file left by a lost connection is removed over
// a new one.
TEST(FtpUploadDebris, SecondLoginOnlyWhenTheConnectionWasLost)
{
    FtpServer server;
    ASSERT_TRUE(server.Start(Perm("elr")));
    FtpHarness h;
    h.UseServer(server);
    EXPECT_EQ(h.Upload(kNew), std::vector<std::string>{"ERROR : Couldn't upload file via ftp (550 Not enough privileges.)"});
    const auto commands = server.Commands();
    // Each login sends one USER command, so a count of 1 means that no second session was opened
    // to clean up.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "USER camera"), 1);
}

// A server's reply cannot drive the terminal that follows the log.
TEST(FtpUploadReplies, ControlCharactersNeverReachTheLog)
{
    FtpServer server;
    FtpServer::Options o;
    o.hostileReplies = true;
    ASSERT_TRUE(server.Start(o));
    FtpHarness h;
    h.UseServer(server);
    h.Setup().applied.upload.directory = "missing";
    const auto lines = h.Upload(kNew);
    // Stops the test here on an empty log, because the next check reads the first line.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "ERROR : Couldn't set current ftp directory (550 ?[2J?gone?]0;title? away)");
    // The cast matters where char is signed: a byte such as 0xC3 would be negative and count as
    // below 0x20.
    for (const std::string& line : lines)
        EXPECT_EQ(std::count_if(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }),
                  0)
            << line;
}

// A listening socket of the test's own that never accepts: shows whether the
// upload tried to connect at all.
class Listener {
public:
    Listener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the system picks a free one at bind, and getsockname reads back
        // which one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(m_fd, 4);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        // The address holds the port in network byte order; it is converted because the tests
        // write it as a decimal number into a host name.
        m_port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(m_fd); }
    int Port() const { return m_port; }
    int Fd() const { return m_fd; }
    // Returns at once, as the time-out is 0. The system completes a TCP connection before anyone
    // accepts it and keeps it queued, so an attempt is still visible after the upload has
    // returned.
    bool HasPendingConnection() const
    {
        pollfd p{m_fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

TEST(FtpUploadInjection, LineBreaksInSettingsAreRefusedBeforeAnythingIsSent)
{
    // The fields are std::string because one filename contains a NUL; its length of 24 is 8 for
    // grab.jpg, 1 for the NUL and 15 for the rest. In the row where directory and filename are
    // both bad, only the directory is reported, as the upload stops at the first refusal.
    struct Row {
        std::string directory, filename, username, expected;
    } rows[] = {
        {"pub\r\nDELE victim.jpg", "grab.jpg", "camera",
         "ERROR : Couldn't set current ftp directory (line break or NUL in FTP/Directory refused)"},
        {"", "grab.jpg\r\nDELE victim.jpg", "camera",
         "ERROR : Couldn't upload file via ftp (line break or NUL in FTP/Filename refused)"},
        {"", std::string("grab.jpg\0DELE victim.jpg", 24), "camera",
         "ERROR : Couldn't upload file via ftp (line break or NUL in FTP/Filename refused)"},
        {"pub\nx", "grab.jpg\n", "camera",
         "ERROR : Couldn't set current ftp directory (line break or NUL in FTP/Directory refused)"},
        {"", "grab.jpg", "camera\r\nDELE victim.jpg",
         "ERROR : Couldn't create ftp internet connection (line break or NUL in the user name or password refused)"},
    };
    // Shared by the rows and never accepted from, so a connection made by one row would stay
    // queued and fail the later rows too.
    Listener listener;
    FtpHarness h;
    for (const Row& row : rows) {
        auto& s = h.Setup().applied.upload;
        // A port that really listens: an attempt to connect would succeed and be seen, not just
        // fail unnoticed.
        s.hostname = "127.0.0.1:" + std::to_string(listener.Port());
        s.directory = row.directory;
        s.filename = row.filename;
        s.username = row.username;
        EXPECT_EQ(h.Upload(kNew), std::vector<std::string>{row.expected});
        EXPECT_FALSE(listener.HasPendingConnection());
    }
}

// A protected password that this account cannot decrypt (the key file lost)
// is never offered to the server; every upload says why.
TEST(FtpUploadPassword, PasswordThatCannotBeDecryptedIsNeverOffered)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    FtpHarness h;
    const auto protectedForm = platform::ProtectSecret(server.Password());
    ASSERT_TRUE(protectedForm);
    platform::WriteProfileString("FTP", "Hostname", server.Host());
    platform::WriteProfileString("FTP", "Username", server.User());
    platform::WriteProfileString("FTP", "Password", *protectedForm);
    platform::FlushProfile();

    // The settings come from the stored profile here, not from UseServer, so the password goes
    // through its protected form.
    h.Setup().LoadSettings();
    EXPECT_EQ(h.Upload(kNew, 1110789005).back(), FtpHarness::SuccessLine(1110789005));
    // Shows that the protected form was turned back into the real password, which makes the later
    // refusal meaningful.
    EXPECT_EQ(server.OfferedPasswords(), std::vector<std::string>{server.Password()});

    // remove returns false when there was no such file, so this also proves that the key file
    // existed until now.
    ASSERT_TRUE(fs::remove(platform::SecretKeyPath()));
    h.Setup().LoadSettings();
    const std::vector<std::string> expected = {"ERROR : Couldn't create ftp internet connection (the stored FTP "
                                               "password cannot be decrypted: enter it again in Setup)"};
    EXPECT_EQ(h.Upload("second"), expected);
    EXPECT_EQ(h.Upload("third"), expected);
    // The one password is from the first upload; the two refused ones added none.
    EXPECT_EQ(server.OfferedPasswords().size(), 1u) << "no login attempted";
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), kNew);
}

// The client's code with its short text: a refused connection, an unknown
// host and a time-out read differently.
TEST(FtpUploadConnection, UnreachableServerGivesTheClientCodeAndItsText)
{
    FtpHarness h;
    // Taken from a Listener that is closed again before use, which gives a port number that
    // nothing is expected to listen on.
    int closedPort;
    {
        Listener l;
        closedPort = l.Port();
    }
    // The numbers 7 and 6 are libcurl's codes for a failed connection and a failed name lookup.
    // The last two rows show no code, because the host name is refused for its form. Names under
    // .invalid are reserved and never resolve.
    struct Row {
        std::string host, expected;
    } rows[] = {
        {"127.0.0.1:" + std::to_string(closedPort), "ERROR : Couldn't create ftp internet connection (7: Couldn't connect to server)"},
        {"no-such-host.invalid", "ERROR : Couldn't create ftp internet connection (6: Couldn't resolve host name)"},
        {"evil/host:21", std::string("ERROR : Couldn't create ftp internet connection (invalid host name \"evil/host:21\": ") +
                             platform::FtpSession::kHostForm + ")"},
        {"ftp://127.0.0.1:2321/", std::string("ERROR : Couldn't create ftp internet connection (invalid host name "
                                              "\"ftp://127.0.0.1:2321/\": ") +
                                      platform::FtpSession::kHostForm + ")"},
    };
    for (const Row& row : rows) {
        h.Setup().applied.upload.hostname = row.host;
        EXPECT_EQ(h.Upload(kNew), std::vector<std::string>{row.expected}) << row.host;
    }
}

// A server that greets and then never answers again must not hold the window
// longer than the client's time-outs.
TEST(FtpUploadConnection, StalledServerEndsWithinTheTimeOut)
{
    Listener listener;
    // Needs its own thread, because Upload blocks this one. The wait for a connection is limited
    // to 20 s, so the join below returns even if the client never connects.
    std::thread server([&] {
        pollfd p{listener.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return;
        const int c = ::accept(listener.Fd(), nullptr, nullptr);
        const char greeting[] = "220 hello\r\n";
        (void)!::write(c, greeting, sizeof greeting - 1);
        // The loop ends when the client closes, as read then returns 0, or after 60 s without
        // data. That is longer than the 40 s allowed below, so an upload within the limit ends by
        // the client's own time-out.
        char buf[256];
        pollfd q{c, POLLIN, 0};
        // Swallow the login and stay silent until the client gives up.
        while (::poll(&q, 1, 60000) > 0 && ::read(c, buf, sizeof buf) > 0) {
        }
        ::close(c);
    });
    FtpHarness h;
    h.Setup().applied.upload.hostname = "127.0.0.1:" + std::to_string(listener.Port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(h.Upload(kNew), std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (28: Timeout was reached)"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
    // The thread uses `listener` by reference and has to be finished before that goes out of
    // scope; destroying an unjoined std::thread would also end the program.
    server.join();
}

} // namespace

// SFTP says the same: a refused connection, an unknown host, and a server
// that accepts the connection but never says a word, which ends within the
// connect time-out.
TEST(SftpConnection, UnreachableOrSilentServerSaysWhich)
{
    Listener silent;
    // Set by the test and read by the server thread, hence atomic.
    std::atomic<bool> done{false};
    std::thread server([&] {
        pollfd p{silent.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0)
            return;
        const int c = ::accept(silent.Fd(), nullptr, nullptr);
        char buf[256];
        pollfd q{c, POLLIN, 0};
        // Wakes every 100 ms to look at `done`. When poll times out, revents is 0 and the read,
        // which would block, is skipped; data is read and dropped; a closed connection makes read
        // return 0 and ends the loop.
        while (!done && ::poll(&q, 1, 100) >= 0 && (q.revents == 0 || ::read(c, buf, sizeof buf) > 0)) {
        }
        ::close(c);
    });
    int closedPort;
    {
        Listener l;
        closedPort = l.Port();
    }
    const std::string closed = "127.0.0.1:" + std::to_string(closedPort);
    const std::string quiet = "127.0.0.1:" + std::to_string(silent.Port());
    // Only the start of the line is compared, since the resolver's own wording follows the open
    // bracket in the second row. The 111 is Linux's error number for a refused connection.
    struct Row {
        std::string host, expectedStart;
    } rows[] = {
        {closed, "ERROR : Couldn't create ftp internet connection (111: cannot connect to host 127.0.0.1 port " +
                     std::to_string(closedPort) + ": Connection refused)"},
        {"no-such-host.invalid", "ERROR : Couldn't create ftp internet connection (cannot resolve no-such-host.invalid ("},
        {quiet, "ERROR : Couldn't create ftp internet connection (SSH connection to host 127.0.0.1 port " +
                    std::to_string(silent.Port()) + " failed: no answer from the server in time)"},
    };
    FtpHarness h;
    h.Setup().applied.upload.SetTransport("sftp");
    for (const Row& row : rows) {
        h.Setup().applied.upload.hostname = row.host;
        const auto start = std::chrono::steady_clock::now();
        const auto lines = h.Upload(kNew);
        ASSERT_EQ(lines.size(), 1u) << row.host;
        EXPECT_EQ(lines[0].substr(0, row.expectedStart.size()), row.expectedStart) << row.host;
        // Measured for each host separately, so a slow row can't hide behind quick ones.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << row.host;
    }
    // Must be set before the join, or the thread could go on polling for as long as the client's
    // connection stayed open.
    done = true;
    server.join();
}
