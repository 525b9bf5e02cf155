#include "FtpHarness.h"

#include "platform/LastError.h"
#include "platform/net/FtpSession.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using platform::FtpSession;

TEST(FtpSessionHost, SplitsHostAndPort)
{
    struct Row {
        const char* in;
        bool ok;
        const char* host;
        int port;
    } rows[] = {
        {"ftp", true, "ftp", 21},
        {"ftp.example.com:2121", true, "ftp.example.com", 2121},
        {"127.0.0.1:65535", true, "127.0.0.1", 65535},
        {"[::1]:2121", true, "[::1]", 2121},
        {"[fe80::1]", true, "[fe80::1]", 21},
        {"::1", true, "[::1]", 21},
        {"b\xC3\xBC" "cher.example", true, "b\xC3\xBC" "cher.example", 21},
        {"", false, "", 0},
        {"host:", false, "", 0},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:21x", false, "", 0},
        {"[::1]x", false, "", 0},
        {"[::1", false, "", 0},
        {"[]:21", false, "", 0},
        {"[::1/x]", false, "", 0},
        {"user@host", false, "", 0},
        {"host/path", false, "", 0},
        {"host?x", false, "", 0},
        {"host\r\n", false, "", 0},
    };
    for (const Row& r : rows) {
        std::string host = "unchanged";
        int port = -1;
        EXPECT_EQ(FtpSession::SplitHost(r.in, host, port), r.ok) << r.in;
        if (r.ok) {
            EXPECT_EQ(host, r.host) << r.in;
            EXPECT_EQ(port, r.port) << r.in;
        }
    }
}

TEST(FtpSessionPath, EncodesEverythingButUnreservedBytesAndSlashes)
{
    EXPECT_EQ(FtpSession::EncodePath("_cam/now-1.jpg~"), "_cam/now-1.jpg~");
    EXPECT_EQ(FtpSession::EncodePath("a#b c%?;\xC3\xA9"), "a%23b%20c%25%3F%3B%C3%A9");
}

// The server drops an idle control connection; libcurl would log in again
// on a new one, in the login directory, and run the step there.
TEST(FtpSessionConnection, StepsNeverRunOnASilentReconnection)
{
    FtpServer server;
    FtpServer::Options options;
    options.idleTimeout = 1;
    ASSERT_TRUE(server.Start(options));
    std::filesystem::create_directories(server.Root() + "/pub");
    FtpHarness::WriteFile(server.Root() + "/victim.jpg", "keep");

    FtpSession ftp;
    ASSERT_TRUE(ftp.Open());
    ASSERT_TRUE(ftp.Connect(server.Host(), server.User(), server.Password()));
    ASSERT_TRUE(ftp.SetCurrentDirectory("pub"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));

    // The server's parting "421" may still be read as the first step's reply;
    // every later step finds itself on a new connection and is refused.
    EXPECT_FALSE(ftp.DeleteFile("victim.jpg"));
    EXPECT_FALSE(ftp.RenameFile("victim.jpg", "moved.jpg"));
    EXPECT_EQ(platform::GetLastError().replyText, "connection to the server lost");
    EXPECT_FALSE(ftp.Command("SITE chmod 600 victim.jpg"));
    EXPECT_EQ(platform::GetLastError().replyText, "connection to the server lost");
    EXPECT_EQ(FtpHarness::ReadFile(server.Root() + "/victim.jpg"), "keep");
    EXPECT_FALSE(std::filesystem::exists(server.Root() + "/moved.jpg"));
}

TEST(FtpSessionReply, KeepsTheLastReplyLineAndJudgesByItsClass)
{
    FtpServer server;
    ASSERT_TRUE(server.Start());
    FtpSession ftp;
    ASSERT_TRUE(ftp.Open());
    ASSERT_TRUE(ftp.Connect(server.Host(), server.User(), server.Password()));

    // A multi-line reply: the code comes from its last line.
    EXPECT_TRUE(ftp.Command("HELP"));
    EXPECT_EQ(ftp.LastReplyCode(), 214);
    EXPECT_EQ(ftp.LastReplyText().substr(0, 4), "214 ");

    EXPECT_FALSE(ftp.Command("NOSUCHCOMMAND"));
    const platform::LastError err = platform::GetLastError();
    EXPECT_TRUE(err.hasFtpReply);
    EXPECT_EQ(err.replyCode, 500);
    EXPECT_EQ(err.replyText, "500 Command \"NOSUCHCOMMAND\" not understood.\r\n");

    // RNFR alone answers 350, which is not success for a plain command.
    FtpHarness::WriteFile(server.Root() + "/a", "a");
    EXPECT_FALSE(ftp.Command("RNFR a"));
    EXPECT_EQ(platform::GetLastError().replyCode, 350);
    // The session is still usable after refusals.
    EXPECT_TRUE(ftp.RenameFile("a", "b"));
    EXPECT_TRUE(std::filesystem::exists(server.Root() + "/b"));
}

} // namespace
