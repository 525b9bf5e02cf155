// An upload to SFTP servers that misbehave: OpenSSH's sshd whose SFTP server
// is a script that passes requests to OpenSSH's sftp-server and answers one
// of them (the first OPEN, or the STAT after the writes) itself, wrongly.
// Each failure ends within the session's own time limits, holds no more
// memory than its packet limit allows, logs exactly one ERROR line, and
// leaves nothing that stops the next upload to a good server.
#include "FtpHarness.h"

#include "common/SshServer.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// The mode ("huge-length", ...) is read from the file "mode" beside the
// script at each session's start.
const char kHostileServer[] = R"(#!/usr/bin/python3
import os, struct, subprocess, sys, time

mode = open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "mode")).read().strip()
server = subprocess.Popen(["/usr/lib/openssh/sftp-server"] + sys.argv[1:], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, bufsize=0)
OPEN, STAT = 3, 17
target = STAT if mode == "attrs-count" else OPEN

def read_exact(fd, n):
    data = b""
    while len(data) < n:
        more = os.read(fd, n - len(data))
        if not more:
            return None
        data += more
    return data

def packet(fd):
    head = read_exact(fd, 4)
    body = head and read_exact(fd, struct.unpack(">I", head)[0])
    return None if body is None else head + body

def write_all(fd, data):
    while data:
        data = data[os.write(fd, data):]

def send(data):
    try:
        if mode == "slow":
            for i in range(len(data)):
                os.write(1, data[i:i + 1])
                time.sleep(0.001)
        else:
            write_all(1, data)
    except OSError:
        sys.exit(0)

def reply(kind, body):
    send(struct.pack(">IB", len(body) + 1, kind) + body)

def string(data):
    return struct.pack(">I", len(data)) + data

def wait_for_the_end():
    while os.read(0, 65536):
        pass
    sys.exit(0)

while True:
    request = packet(0)
    if request is None:
        break
    kind, rid = request[4], request[5:9]
    if kind != target or mode == "slow":
        write_all(server.stdin.fileno(), request)
        answer = packet(server.stdout.fileno())
        if answer is None:
            break
        send(answer)
        continue
    if mode == "huge-length":
        send(struct.pack(">IB", 0x7FFFFFFF, 102) + rid)
    elif mode == "truncated":
        send(struct.pack(">IB", 100, 101) + rid + b"\0\0")
        sys.exit(0)
    elif mode == "wrong-id":
        reply(102, struct.pack(">I", struct.unpack(">I", rid)[0] + 1) + string(b"h1"))
    elif mode == "name-count":
        reply(104, rid + struct.pack(">I", 0x80000000))
    elif mode == "attrs-count":
        reply(105, rid + struct.pack(">II", 0x80000000, 0x80000000))
    elif mode == "big-status":
        reply(101, rid + struct.pack(">I", 4) + string(b"x" * (1 << 20)) + string(b"en"))
    wait_for_the_end()
)";

struct HostileRow {
    const char* name;
    const char* mode;
    const char* detail; // what the ERROR line's detail says; none: the upload works
};

const HostileRow kRows[] = {
    {"HugePacketLength", "huge-length", "the SFTP server sent a packet of 2147483647 bytes"},
    {"TruncatedPacketThenEnd", "truncated", "the SFTP server ended"},
    {"ReplyToAnotherRequest", "wrong-id", "the SFTP server sent a reply to another request"},
    {"NameWithAbsurdCount", "name-count", "the SFTP server sent an unexpected reply"},
    {"AttributesWithAbsurdCount", "attrs-count", "the SFTP server sent malformed attributes"},
    {"NeverAnswers", "silent", "no answer from the server in time"},
    {"MegabyteStatusMessage", "big-status", "the SFTP server sent a packet of 1048"},
    {"OneByteAtATime", "slow", nullptr},
};

// The peak resident memory of this process so far, in KiB.
long PeakKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

class HostileSftp : public ::testing::TestWithParam<HostileRow> {
public:
    static void SetUpTestSuite()
    {
        if (!SshServer::Unavailable().empty())
            return;
        scripts = std::make_unique<TempDir>();
        const std::string script = scripts->file("hostile-sftp-server");
        std::ofstream(script) << kHostileServer;
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        SshServer::Options o;
        o.sftpServer = script;
        hostile = std::make_unique<SshServer>();
        good = std::make_unique<SshServer>();
        hostileStarted = hostile->Start(o);
        goodStarted = good->Start();
    }
    static void TearDownTestSuite()
    {
        hostile.reset();
        good.reset();
        scripts.reset();
    }

protected:
    static void Use(FtpHarness& h, const SshServer& server)
    {
        auto& a = h.Setup().applied.upload;
        a.SetTransport("sftp");
        a.hostname = server.Host();
        a.username = server.User();
        a.password = server.Password();
        a.directory.clear();
        a.filename = "grab.jpg";
    }

    static inline std::unique_ptr<TempDir> scripts;
    static inline std::unique_ptr<SshServer> hostile, good;
    static inline bool hostileStarted = false, goodStarted = false;
};

TEST_P(HostileSftp, FailsOnceWithinItsLimitsAndTheNextUploadWorks)
{
    if (const std::string why = SshServer::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ASSERT_TRUE(hostileStarted) << hostile->Log();
    ASSERT_TRUE(goodStarted) << good->Log();
    const HostileRow& row = GetParam();
    std::ofstream(scripts->file("mode")) << row.mode;
    const std::string image(200000, 'j'); // several writes in flight

    FtpHarness h;
    Use(h, *hostile);
    const long peakBefore = PeakKiB();
    const auto start = std::chrono::steady_clock::now();
    const time_t when = time(nullptr);
    const auto lines = FtpHarness::WithoutFirstTrust(h.Upload(image, when));
    const auto took = std::chrono::steady_clock::now() - start;
    // A hang is what this catches: the longest row waits out the session's
    // 30 s of silence, then removes the temporary file over a new session.
    EXPECT_LT(took, std::chrono::seconds(60));
    EXPECT_LT(PeakKiB() - peakBefore, 64 * 1024) << "the reply is never held whole";
    if (!row.detail) {
        EXPECT_EQ(lines, std::vector<std::string>{FtpHarness::SuccessLine(when)});
        EXPECT_TRUE(FtpHarness::ReadFile(hostile->Root() + "/grab.jpg") == image);
    } else {
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("ERROR : Couldn't upload file via ftp (", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(row.detail), std::string::npos) << lines[0];
        EXPECT_LT(lines[0].size(), 600u) << "the server's text is cut short";
    }

    Use(h, *good);
    const time_t next = time(nullptr);
    EXPECT_EQ(FtpHarness::WithoutFirstTrust(h.Upload("next", next)),
              std::vector<std::string>{FtpHarness::SuccessLine(next)});
    EXPECT_EQ(FtpHarness::ReadFile(good->Root() + "/grab.jpg"), "next");
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileSftp, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<HostileRow>& info) { return info.param.name; });

} // namespace
