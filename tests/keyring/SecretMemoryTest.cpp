#include "common/TempDir.h"
#include "platform/secret/SecretString.h"
#include "platform/store/Profile.h"
#include "platform/store/Secret.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/uio.h>
#include <unistd.h>

namespace {

using platform::SecretString;

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps;
// empty when no mapping holds it.
std::string VmFlagsOf(const void* address)
{
    const auto at = reinterpret_cast<uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
            inside = from <= at && at < to;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0)
            return line.substr(8) + " ";
    }
    return {};
}

// What `size` bytes at `address` hold now, read without touching them
// directly (the pages may be gone); empty when they cannot be read.
std::string Peek(const void* address, size_t size)
{
    std::string out(size, '\0');
    iovec local{out.data(), size};
    iovec remote{const_cast<void*>(address), size};
    if (::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) != static_cast<ssize_t>(size))
        return {};
    return out;
}

TEST(SecretMemory, HeldInPagesLeftOutOfCoreDumpsAndGoneOnceReleased)
{
    SecretString secret("correct horse battery staple");
    ASSERT_NE(secret.Storage(), nullptr);
    EXPECT_NE(VmFlagsOf(secret.Storage()).find(" dd "), std::string::npos)
        << "MADV_DONTDUMP: flags are" << VmFlagsOf(secret.Storage());
    EXPECT_STREQ(secret.c_str(), "correct horse battery staple");

    const void* where = secret.Storage();
    ASSERT_EQ(Peek(where, secret.size()), "correct horse battery staple");
    // Replacing and clearing: the old bytes are zeroed before the pages go.
    secret = SecretString("other");
    const std::string after = Peek(where, 28);
    EXPECT_TRUE(after.empty() || after == std::string(28, '\0')) << after;
}

TEST(SecretMemory, CopiesHaveTheirOwnPagesAndMovesLeaveNothingBehind)
{
    SecretString a("pa55");
    SecretString b = a;
    EXPECT_EQ(a, b);
    EXPECT_NE(a.Storage(), b.Storage());
    EXPECT_NE(VmFlagsOf(b.Storage()).find(" dd "), std::string::npos);
    SecretString c = std::move(a);
    EXPECT_TRUE(a.empty()); // NOLINT: moved-from is empty by contract
    EXPECT_EQ(a.Storage(), nullptr);
    EXPECT_EQ(c, SecretString("pa55"));
    EXPECT_FALSE(c == SecretString("pa56"));
    EXPECT_FALSE(c == SecretString("pa5"));
    EXPECT_STREQ(SecretString().c_str(), "") << "an empty secret is still a C string";
    // Bytes beyond a NUL stay: a password is taken whole.
    EXPECT_EQ(SecretString(std::string("a\0b", 3)).size(), 3u);
}

TEST(SecretMemory, ZeroStringOverwritesTheCharacters)
{
    std::string text(100, 'x');
    const char* data = text.data();
    platform::ZeroString(text);
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(std::string(data, 100), std::string(100, '\0'));
}

// The password decrypted from the settings and the key read from
// secret.key never touch ordinary memory: the decrypted value is in
// guarded pages.
TEST(SecretMemory, DecryptedPasswordIsGuarded)
{
    TempConfigHome home;
    platform::SetRegistryKey("Vornet Technologies", "");
    const auto stored = platform::ProtectSecret(SecretString("s3cret"));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("s3cret"), std::string::npos);
    const auto plain = platform::UnprotectSecret(*stored);
    ASSERT_TRUE(plain);
    EXPECT_EQ(*plain, SecretString("s3cret"));
    EXPECT_NE(VmFlagsOf(plain->Storage()).find(" dd "), std::string::npos);
}

} // namespace
