#include <gtest/gtest.h>

#include <curl/curl.h>

namespace {

// The program starts the network library once at start-up; so do the tests.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
    void TearDown() override { curl_global_cleanup(); }
};

const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

} // namespace
