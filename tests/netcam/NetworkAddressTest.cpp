#include "platform/capture/NetworkAddress.h"

#include <gtest/gtest.h>

using platform::NetworkAddress;

namespace {

struct SplitCase {
    const char* name;
    const char* typed;
    const char* address;
    const char* username;
    const char* password;
};

const SplitCase kSplitCases[] = {
    {"NoLogin", "rtsp://10.0.0.5:554/Streaming/Channels/101", "rtsp://10.0.0.5:554/Streaming/Channels/101", "", ""},
    {"UserAndPassword", "rtsp://admin:secret@10.0.0.5:554/cam/realmonitor?channel=1&subtype=0",
     "rtsp://10.0.0.5:554/cam/realmonitor?channel=1&subtype=0", "admin", "secret"},
    {"UserOnly", "http://viewer@cam.local/snapshot.jpg", "http://cam.local/snapshot.jpg", "viewer", ""},
    {"PercentEncoded", "rtsp://ad%6Din:p%40ss%3Aw0rd@host/h264Preview_01_main", "rtsp://host/h264Preview_01_main",
     "admin", "p@ss:w0rd"},
    // Typed as it is, an '@' in the password: the last '@' before the path ends the login.
    {"AtSignInPassword", "rtsp://admin:p@ss@host/axis-media/media.amp", "rtsp://host/axis-media/media.amp", "admin",
     "p@ss"},
    // An '@' in the path or the query is not a login.
    {"AtSignInPath", "http://host/cgi-bin/snapshot.cgi?mail=a@b", "http://host/cgi-bin/snapshot.cgi?mail=a@b", "", ""},
    {"ColonInPassword", "RTSPS://u:a:b@host:322/live", "RTSPS://host:322/live", "u", "a:b"},
    {"StrayPercent", "rtsp://u:100%@host/", "rtsp://host/", "u", "100%"},
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, TakesTheLoginOutOfTheAddress)
{
    const SplitCase& c = GetParam();
    const NetworkAddress::Parts parts = NetworkAddress::Split(c.typed);
    EXPECT_EQ(parts.address, c.address);
    EXPECT_EQ(parts.username, c.username);
    EXPECT_EQ(parts.password.view(), c.password);
    EXPECT_EQ(NetworkAddress::Displayed(c.typed), c.address);
}

INSTANTIATE_TEST_SUITE_P(NetworkAddress, SplitTest, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NetworkAddressTest, TellsTheSchemes)
{
    EXPECT_EQ(NetworkAddress::SchemeOf("rtsp://h/"), NetworkAddress::Scheme::Rtsp);
    EXPECT_EQ(NetworkAddress::SchemeOf("RTSPS://h/"), NetworkAddress::Scheme::Rtsp);
    EXPECT_EQ(NetworkAddress::SchemeOf("http://h/x.jpg"), NetworkAddress::Scheme::Http);
    EXPECT_EQ(NetworkAddress::SchemeOf("https://h/"), NetworkAddress::Scheme::Http);
    EXPECT_EQ(NetworkAddress::SchemeOf("/dev/video0"), NetworkAddress::Scheme::None);
    EXPECT_EQ(NetworkAddress::SchemeOf("rtsp:/h"), NetworkAddress::Scheme::None);
    EXPECT_EQ(NetworkAddress::SchemeOf("ftp://h/"), NetworkAddress::Scheme::None);
}

} // namespace
