// The upload over every transport: plain FTP in active and passive mode, FTP
// over TLS and SFTP, against real servers on loopback.
#include "FtpHarness.h"

#include "common/SmallTmpfs.h"
#include "common/SshServer.h"
#include "common/VsftpServer.h"
#include "output/Upload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The mode decides both the server and the settings. Active, Passive and Tls run on FtpServer, the
// Vsftpd modes on VsftpServer and the Sftp modes on SshServer. A new value also needs a case in
// ModeName, a place in IsSftp or IsVsftpd if it belongs there, and an entry in kModes; a value
// neither helper knows is served by FtpServer.
enum class Mode { Active, Passive, Tls, VsftpdActive, VsftpdPassive, VsftpdTls, SftpPassword, SftpKey, SftpChroot };

// The result becomes part of a gtest test name, so each mode needs its own text made of letters,
// digits or underscores.
const char* ModeName(Mode m)
{
    switch (m) {
    case Mode::Active: return "Active";
    case Mode::Passive: return "Passive";
    case Mode::Tls: return "Tls";
    case Mode::VsftpdActive: return "VsftpdActive";
    case Mode::VsftpdPassive: return "VsftpdPassive";
    case Mode::VsftpdTls: return "VsftpdTls";
    case Mode::SftpPassword: return "SftpPassword";
    case Mode::SftpKey: return "SftpKey";
    case Mode::SftpChroot: return "SftpChroot";
    }
    return "";
}

// Together with IsVsftpd this picks one of Endpoint's three servers; Start, Root and Configure
// must all branch the same way, or settings would point at a server that was not started.
bool IsSftp(Mode m)
{
    return m == Mode::SftpPassword || m == Mode::SftpKey || m == Mode::SftpChroot;
}

bool IsVsftpd(Mode m)
{
    return m == Mode::VsftpdActive || m == Mode::VsftpdPassive || m == Mode::VsftpdTls;
}

// Servers whose user is not root, so that folder modes apply to it.
bool HasRealUser(Mode m)
{
    // SftpPassword and SftpKey are left out because their sshd serves root, whom a folder without
    // write bits does not stop.
    return IsVsftpd(m) || m == Mode::SftpChroot;
}

// What a row needs of the server beyond the mode.
struct ServerNeeds {
    bool refuseChmod = false; // the server refuses to change the stored file's mode
    std::string root;         // the folder served; empty = the server's own
};

// A running server for one mode, and the settings that reach it.
class Endpoint {
public:
    // Empty when started, else why it could not be.
    std::string Start(Mode mode, const ServerNeeds& needs = {})
    {
        // Set before any return, since Root and Configure choose their server by it.
        m_mode = mode;
        if (IsSftp(mode)) {
            // A reason found here is returned as it is; the caller decides whether it means a skip
            // or a failure.
            if (std::string why = SshServer::Unavailable(); !why.empty())
                return why;
            SshServer::Options o;
            o.chroot = mode == Mode::SftpChroot;
            o.refuseSetstat = needs.refuseChmod;
            o.root = needs.root;
            return ssh.Start(o) ? "" : "sshd did not start:\n" + ssh.Log();
        }
        if (IsVsftpd(mode)) {
            if (std::string why = VsftpServer::Unavailable(); !why.empty())
                return why;
            VsftpServer::Options o;
            o.tls = mode == Mode::VsftpdTls;
            o.root = needs.root;
            // Both settings are needed: with umask 077 a new file gets at most 0600 (0666 without
            // the group and other bits), and with chmod off the client cannot widen that
            // afterwards.
            if (needs.refuseChmod) {
                o.chmod = false;
                o.umask = 077; // vsftpd's own default
            }
            return vsftpd.Start(o) ? "" : "vsftpd did not start:\n" + vsftpd.Log();
        }
        FtpServer::Options o;
        o.tls = mode == Mode::Tls;
        o.root = needs.root;
        // The letters grant everything the upload needs except pyftpdlib's "M", the right to SITE
        // CHMOD.
        if (needs.refuseChmod)
            o.perm = "elradfmwT";
        return ftp.Start(o) ? "" : "the FTP server did not start";
    }
    // Meaningful only after Start; before it the mode is still Active and the answer would come
    // from the FTP server.
    std::string Root() const
    {
        return IsSftp(m_mode) ? ssh.Root() : IsVsftpd(m_mode) ? vsftpd.Root() : ftp.Root();
    }
    // Call it after Start and before a row's own changes: it overwrites the connection settings,
    // so a password or folder set earlier would be lost.
    void Configure(UploadSettings& a) const
    {
        a.directory.clear();
        a.filename = "grab.jpg";
        // Passive mode stays off for FTP over TLS: the default settings must
        // work (pyftpdlib 1.5.7's TLS handler fails its handshake on data
        // connections it opens itself, so an active one would show).
        a.passive = m_mode == Mode::Passive || m_mode == Mode::VsftpdPassive;
        // Both files are cleared first, so that only the mode that needs one has it and nothing is
        // left from the settings' earlier state.
        a.caFile.clear();
        a.keyFile.clear();
        if (IsSftp(m_mode)) {
            a.SetTransport("sftp");
            a.hostname = ssh.Host();
            a.username = ssh.User();
            a.password = ssh.Password();
            if (m_mode == Mode::SftpKey)
                a.keyFile = ssh.KeyFile();
        } else if (IsVsftpd(m_mode)) {
            a.SetTransport(m_mode == Mode::VsftpdTls ? "tls" : "none");
            a.hostname = vsftpd.Host();
            a.username = vsftpd.User();
            a.password = vsftpd.Password();
            // The server's own certificate serves as the trusted CA file, which lets verification
            // succeed without touching the system's certificates.
            if (m_mode == Mode::VsftpdTls)
                a.caFile = vsftpd.CertFile();
        } else {
            a.SetTransport(m_mode == Mode::Tls ? "tls" : "none");
            a.hostname = ftp.Host();
            a.username = ftp.User();
            a.password = ftp.Password();
            if (m_mode == Mode::Tls)
                a.caFile = ftp.CertFile();
        }
    }

    // Start brings up just one of these three, the one the mode selects.
    FtpServer ftp;
    VsftpServer vsftpd;
    SshServer ssh;

private:
    Mode m_mode = Mode::Active;
};

// A log line without its detail in parentheses.
std::string WithoutDetail(const std::string& line)
{
    // The cut is at the first " (", so a detail with parentheses of its own goes as a whole:
    // "ERROR : X (a (b))" becomes "ERROR : X". A line without a detail comes back unchanged.
    const size_t open = line.find(" (");
    return open == std::string::npos ? line : line.substr(0, open);
}

// The bytes catch transfers that are not binary: a text mode could change the CR LF, and code that
// treats the data as a C string would stop at the NUL. It is an array, not a pointer, so that
// sizeof sees all of it.
const char kContent[] = "\xFF\xD8 new image \r\n\0 bytes \xFF\xD9";
// Minus 1 drops the literal's closing NUL: sizeof is 26 and the string holds 25 bytes, where
// strlen would stop at 15. It must be defined above kRows, whose rows copy it while the file's
// globals are initialised in order.
const std::string kNew(kContent, sizeof kContent - 1);
// Stands for the success line, which holds a time and so cannot be written in a constant table;
// the test swaps in the real text.
const char kOk[] = "{ok}";

// One scenario of the table, successes included. Rows are filled by position and may stop early,
// so a new member belongs at the end and needs a default, or existing rows would change meaning.
struct FailureRow {
    const char* name;
    // Runs once the server is up and Configure has filled in the settings, so it can override
    // them; null means nothing to prepare.
    std::function<void(const std::string& root, UploadSettings& s)> prepare;
    // Compared as a whole: an extra, missing or reordered log line fails the row.
    std::vector<std::string> expected; // lines without their details
    // Runs after the upload and looks at what the server's folder now holds.
    std::function<void(const std::string& root)> check;
    ServerNeeds needs = {};
    bool needsRealUser = false; // folder modes must apply to the server's user
    size_t diskBytes = 0;       // the served folder is a file system this small
    std::string content = kNew;
    const char* detail = nullptr; // a text the first line's detail holds
};

// A folder the server's user owns, as it owns the folder served.
void MakeFolder(const std::string& root, const std::string& path)
{
    // A folder made by a test running as root would belong to root, and the server's user could
    // not store into it. Only the last folder of the path is handed over, so a deeper new path
    // would keep root-owned parents.
    fs::create_directories(path);
    struct stat st{};
    // The result of chown is dropped on purpose: without root it may be refused. The "!" is there
    // because a plain cast to void does not silence GCC's unused-result warning.
    if (::stat(root.c_str(), &st) == 0)
        (void)!::chown(path.c_str(), st.st_uid, st.st_gid);
}

// Mode 0644, what a published file must end up with so that a web server under another user can
// read it.
const fs::perms kWorldReadable =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

const FailureRow kRows[] = {
    {"FirstUpload", nullptr, {kOk},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), kNew);
         // The mask keeps the nine read, write and execute bits and ignores set-id and sticky
         // bits.
         EXPECT_EQ(fs::status(root + "/grab.jpg").permissions() & fs::perms::all, kWorldReadable);
     }},
    {"IntoADirectory",
     [](const std::string& root, UploadSettings& s) {
         // The space in the name checks that the path reaches the server whole, and the old file
         // that an existing one is replaced.
         MakeFolder(root, root + "/pub cam");
         FtpHarness::WriteFile(root + "/pub cam/grab.jpg", "old");
         s.directory = "pub cam";
     },
     {kOk}, [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/pub cam/grab.jpg"), kNew); }},
    // The temporary file goes beside the published one.
    {"FolderInTheFileName",
     [](const std::string& root, UploadSettings& s) {
         MakeFolder(root, root + "/cams");
         FtpHarness::WriteFile(root + "/cams/grab.jpg", "old");
         s.filename = "cams/grab.jpg";
     },
     {kOk},
     [](const std::string& root) {
         EXPECT_EQ(FtpHarness::ReadFile(root + "/cams/grab.jpg"), kNew);
         EXPECT_EQ(fs::status(root + "/cams/grab.jpg").permissions() & fs::perms::all, kWorldReadable);
     }},
    {"WrongPassword",
     [](const std::string& root, UploadSettings& s) {
         s.password = "wrong";
         FtpHarness::WriteFile(root + "/grab.jpg", "old");
     },
     {"ERROR : Couldn't create ftp internet connection"},
     [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old"); }},
    {"MissingDirectory", [](const std::string&, UploadSettings& s) { s.directory = "nope"; },
     {"ERROR : Couldn't set current ftp directory"},
     [](const std::string& root) { EXPECT_TRUE(fs::is_empty(root)); }},
    {"NoWritePermission",
     [](const std::string& root, UploadSettings&) {
         // The old file has to be written first, as the next step closes the folder to new
         // entries.
         FtpHarness::WriteFile(root + "/grab.jpg", "old");
         // Creating or renaming a file needs write permission on the folder, not on the file, so
         // this stops the upload at its first store.
         fs::permissions(root, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
     },
     {"ERROR : Couldn't upload file via ftp"},
     [](const std::string& root) {
         // Gives the owner back the right to remove entries, without which a folder owned by an
         // ordinary user could not be emptied.
         fs::permissions(root, fs::perms::owner_write, fs::perm_options::add);
         EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old");
     },
     {}, true},
    // The file is published all the same; the log says who cannot read it.
    {"ChmodRefused", nullptr, {"WARNING : Couldn't perform site ftp command", kOk},
     [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), kNew); },
     {true, {}}, false, 0, kNew, "the published file may not be readable by others"},
    {"ServerDiskFull",
     [](const std::string& root, UploadSettings&) { FtpHarness::WriteFile(root + "/grab.jpg", "old"); },
     {"ERROR : Couldn't upload file via ftp"},
     [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg"), "old"); }, {}, false,
     256 * 1024, std::string(1024 * 1024, 'x')},
    // A folder in the way of the final name: the rename is refused, and
    // nothing is left behind; no delete is tried on a folder.
    {"RenameRefused",
     [](const std::string& root, UploadSettings&) {
         MakeFolder(root, root + "/grab.jpg");
         // One byte, not none, because Debris reports empty files; it also keeps the folder from
         // being removed by a plain rmdir.
         FtpHarness::WriteFile(root + "/grab.jpg/inside", "x");
     },
     {"ERROR : Couldn't rename ftp file"},
     [](const std::string& root) { EXPECT_EQ(FtpHarness::ReadFile(root + "/grab.jpg/inside"), "x"); }},
};

// Each mode here runs all nine rows, 81 tests before skips. A mode missing from this list compiles
// but is never tested by the table.
const Mode kModes[] = {Mode::Active,       Mode::Passive,      Mode::Tls,     Mode::VsftpdActive, Mode::VsftpdPassive,
                       Mode::VsftpdTls,    Mode::SftpPassword, Mode::SftpKey, Mode::SftpChroot};

// Temporary files ("_" names) and empty files anywhere under `root`.
std::vector<std::string> Debris(const std::string& root)
{
    std::vector<std::string> found;
    // Subfolders are searched too, since the temporary file is made beside the published one, for
    // example in "cams".
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = e.path().filename().string();
        // rfind with position 0 is a prefix test, so "_grab.jpg" counts and "grab_1.jpg" does not.
        // Empty folders are not reported, only empty files.
        if (name.rfind("_", 0) == 0 || (e.is_regular_file() && e.file_size() == 0))
            found.push_back(e.path().string());
    }
    return found;
}

class SecureUploadTable : public ::testing::TestWithParam<std::tuple<Mode, FailureRow>> {};

TEST_P(SecureUploadTable, SameSequenceAndTextsInEveryMode)
{
    const auto& [mode, row] = GetParam();
    if (row.needsRealUser && !HasRealUser(mode))
        GTEST_SKIP() << "this server's user is root, whom folder modes do not stop";
    if (row.diskBytes && mode == Mode::SftpChroot)
        GTEST_SKIP() << "the chroot's folder cannot be moved onto a small file system";
    if (row.diskBytes && (mode == Mode::Active || mode == Mode::Passive || mode == Mode::Tls))
        GTEST_SKIP() << "pyftpdlib 1.5.7 never answers a STOR that fills its disk; vsftpd and sshd stand for it";
    // Declared before the server so that it is destroyed after it: the file system must not go
    // away while the server still serves from it.
    std::unique_ptr<SmallTmpfs> disk;
    ServerNeeds needs = row.needs;
    if (row.diskBytes) {
        disk = std::make_unique<SmallTmpfs>(row.diskBytes);
        ASSERT_TRUE(disk->ok()) << disk->error();
        needs.root = disk->path();
    }
    Endpoint server;
    // Only sshd and vsftpd may be skipped, and only without root, which they can need; as root, or
    // with the Python server, a failed start is a real failure.
    if (const std::string why = server.Start(mode, needs); !why.empty()) {
        if ((IsSftp(mode) || IsVsftpd(mode)) && ::geteuid() != 0)
            GTEST_SKIP() << why;
        FAIL() << why;
    }
    FtpHarness h;
    // Configure comes first, or it would undo what the row prepares, such as the password "wrong".
    server.Configure(h.Setup().applied.upload);
    if (row.prepare)
        row.prepare(server.Root(), h.Setup().applied.upload);

    // A fixed grab time goes to both SuccessLine and Upload, so the expected text does not depend
    // on the clock.
    const time_t when = 1110789005;
    std::vector<std::string> expected = row.expected;
    for (auto& line : expected)
        if (line == kOk)
            line = FtpHarness::SuccessLine(when);
    const std::vector<std::string> full = FtpHarness::WithoutFirstTrust(h.Upload(row.content, when));
    // The copy loses its details for the comparison, while the full lines are still needed for the
    // detail check and the failure messages.
    std::vector<std::string> lines = full;
    for (auto& line : lines) {
        // Every failure carries a detail.
        if (line.find("Couldn't") != std::string::npos) {
            EXPECT_NE(line.find(" ("), std::string::npos) << line;
        }
        line = WithoutDetail(line);
    }
    EXPECT_EQ(lines, expected) << (full.empty() ? "" : full.front());
    if (row.detail && !full.empty()) {
        EXPECT_NE(full.front().find(row.detail), std::string::npos) << full.front();
    }
    // This comes before the search for debris because a row may have to restore the folder's
    // permissions first.
    if (row.check)
        row.check(server.Root());
    // Holds for every row, failed or not: no temporary file and no empty placeholder may stay on
    // the server.
    EXPECT_EQ(Debris(server.Root()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Modes, SecureUploadTable, ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kRows)),
                         [](const auto& info) {
                             // Gives names such as "Tls_WrongPassword", which can be picked with a
                             // gtest filter.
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
    server.Configure(h.Setup().applied.upload);
    // Each file has its own letter and length, so a shortened file or a mix of two equals none of
    // them.
    const std::vector<std::string> files = {std::string(200000, 'a'), std::string(150000, 'b'),
                                            std::string(250000, 'c')};
    std::atomic<bool> done{false};
    std::atomic<int> complete{0}, partial{0};
    std::atomic<size_t> partialSize{0};
    // The thread uses this function's locals by reference and must be joined before they go. Until
    // the join, use EXPECT and not ASSERT: an early return would destroy a running std::thread and
    // end the program.
    std::thread reader([&] {
        const std::string path = server.Root() + "/grab.jpg";
        while (!done.load()) {
            std::ifstream in(path, std::ios::binary);
            if (!in)
                continue;
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // Only an exact match counts as complete. For the first mismatch its size is kept,
            // which tells an empty file from a cut one in the failure message.
            if (std::find(files.begin(), files.end(), bytes) != files.end())
                ++complete;
            else if (++partial == 1)
                partialSize = bytes.size();
        }
    });
    // Over TLS the test server sometimes takes a reset data connection for
    // the end of the file; the size check must refuse to publish it.
    int failures = 0, refusedShort = 0;
    // The index cycles through the three files, so each upload replaces different content: i = 4
    // sends files[1], the 'b' file, over files[0].
    for (int i = 0; i < 30; ++i) {
        const auto lines = h.Upload(files[static_cast<size_t>(i) % files.size()]);
        if (!lines.empty() && lines.back().find("Uploaded ftp file successfully") != std::string::npos)
            EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), files[static_cast<size_t>(i) % files.size()]);
        else if (GetParam() == Mode::Tls && lines.size() == 1 && lines[0].find("bytes)") != std::string::npos)
            ++refusedShort;
        else
            ++failures;
    }
    // Must come before the join, as the reader loops until it sees this.
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    // A few refusals are tolerated, at most 9 of 30; more would mean that uploads over TLS hardly
    // work.
    EXPECT_LT(refusedShort, 10);
    EXPECT_EQ(partial.load(), 0) << "first partial read: " << partialSize.load() << " bytes";
    // Without this the test would pass even if the reader had never managed to read a file.
    EXPECT_GT(complete.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, SecureReader, ::testing::Values(Mode::Passive, Mode::Tls, Mode::SftpPassword),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// Whether a command of that name was received.
bool Contains(const std::vector<std::string>& commands, const std::string& name)
{
    // The name must be the whole line or be followed by a space, so "PASS" finds "PASS secret" but
    // not a longer command that begins with the same letters.
    return std::any_of(commands.begin(), commands.end(),
                       [&](const std::string& c) { return c == name || c.rfind(name + " ", 0) == 0; });
}

TEST(TransferMode, PassiveAsksForEpsvOrPasvAndNeverOffersAPort)
{
    // Each round has a new server, so the commands of one mode cannot be mistaken for the other's.
    for (bool passive : {false, true}) {
        FtpServer server;
        ASSERT_TRUE(server.Start());
        FtpHarness h;
        h.UseServer(server);
        h.Setup().applied.upload.passive = passive;
        ASSERT_EQ(h.Upload(kNew).back(), FtpHarness::SuccessLine(time(nullptr))) << passive;
        const auto commands = server.Commands();
        const bool askedPassive = Contains(commands, "EPSV") || Contains(commands, "PASV");
        const bool offeredPort = Contains(commands, "EPRT") || Contains(commands, "PORT");
        // Checked in both directions: active mode must offer a port and must not ask for a passive
        // connection, and the reverse.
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
        auto& a = h.Setup().applied.upload;
        a.SetTransport("tls");
        // Three cases: the unrelated certificate for UnknownIssuer, no file for NoCAFile, and the
        // right certificate for WrongHost, so that there only the host name can be at fault.
        a.caFile = row.trustOther ? server.OtherCertFile() : std::string(row.name) == "NoCAFile" ? "" : server.CertFile();
        const auto lines = h.Upload(kNew);
        ASSERT_EQ(lines.size(), 1u) << row.name;
        EXPECT_EQ(WithoutDetail(lines[0]), "ERROR : Couldn't create ftp internet connection") << row.name;
        EXPECT_NE(lines[0].find(row.detail), std::string::npos) << row.name << ": " << lines[0];
        // The certificate must be judged before login, so the server may not have seen a password.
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
    h.Setup().applied.upload.SetTransport("tls");
    const auto lines = h.Upload(kNew);
    ASSERT_EQ(lines.size(), 1u);
    // The server's own reply is quoted in the detail, so this text also depends on the wording of
    // the test server.
    EXPECT_EQ(lines[0], "ERROR : Couldn't create ftp internet connection (the server does not offer FTP over TLS "
                        "(500 Command \"AUTH\" not understood.))");
    const auto commands = server.Commands();
    // Shows that TLS was really asked for, and that the missing USER and PASS are not just the
    // result of no connection.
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
    h.Setup().applied.upload.SetTransport("ssl");
    EXPECT_EQ(h.Upload(kNew),
              std::vector<std::string>{"ERROR : Couldn't create ftp internet connection (unknown FTP/Security \"ssl\")"});
    // The word is rejected before the client sends anything, so not even a greeting command may
    // arrive.
    EXPECT_TRUE(server.Commands().empty());
}

TEST(Sftp, HostKeyTrustedOnFirstUseAndAChangedKeyRefusedBeforeLogin)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    SshServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    FtpHarness h;
    auto& a = h.Setup().applied.upload;
    a.SetTransport("sftp");
    a.hostname = server.Host();
    a.username = server.User();
    a.password = server.Password();
    a.filename = "grab.jpg";

    ASSERT_EQ(h.Upload(kNew).back(), FtpHarness::SuccessLine(time(nullptr)));
    struct stat st{};
    ASSERT_EQ(::stat(KnownHostsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string known = FtpHarness::ReadFile(KnownHostsPath());
    // A port other than 22 is recorded in the "[host]:port" form of OpenSSH. Only the start is
    // compared, as the key itself follows.
    EXPECT_EQ(known.rfind("[127.0.0.1]:" + std::to_string(server.Port()) + " ssh-ed25519 ", 0), 0u) << known;
    EXPECT_EQ(h.Upload("second").back(), FtpHarness::SuccessLine(time(nullptr))) << "the recorded key is trusted";

    // Another key on the same address.
    const int port = server.Port();
    // The port is read before the stop and reused below: keys are recorded per host and port, so
    // on another port the new key would count as a first use and be trusted.
    server.Stop();
    SshServer::Options other;
    other.hostKey = 1;
    other.port = port;
    ASSERT_TRUE(server.Start(other)) << server.Log();
    const auto lines = h.Upload("intruder");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(WithoutDetail(lines[0]), "ERROR : Couldn't create ftp internet connection");
    EXPECT_NE(lines[0].find("(the host key of host 127.0.0.1 port " + std::to_string(port) +
                            " has changed since it was recorded in " + KnownHostsPath() +
                            ", line 1: not trusted; if the server's key really changed, deleting that line trusts "
                            "the new key)"),
              std::string::npos)
        << lines[0];
    // The refused content "intruder" must not have replaced the last good upload.
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/grab.jpg"), "second");
    const std::string log = server.Log();
    // sshd logs "Accepted" for a login that works and "Failed password" for one that does not;
    // with neither, the password was not tried against the changed server.
    EXPECT_EQ(log.find("Accepted"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed password"), std::string::npos) << log;
    EXPECT_EQ(FtpHarness::ReadFile(KnownHostsPath()), known) << "the recorded key stays";
}

} // namespace
