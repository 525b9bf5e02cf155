#include "platform/LibraryGuard.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The program starts the network library once at start-up; so do the tests.
class CurlEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_libraries.emplace();
        ASSERT_TRUE(m_libraries->Started());
    }
    void TearDown() override { m_libraries.reset(); }

private:
    std::optional<platform::LibraryGuard> m_libraries;
};

const auto* const kCurl = ::testing::AddGlobalTestEnvironment(new CurlEnvironment);

} // namespace
