// Archive retention on real files: which copies go, which never do.
#include "common/SmallTmpfs.h"
#include "common/TempDir.h"
#include "output/ArchiveCopies.h"
#include "platform/store/Profile.h"
#include "settings/CSetupDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

const time_t kNow = 1765800000; // a fixed "now"

// The archive name of `t` seconds before kNow.
std::string NameAgo(time_t ago)
{
    const time_t t = kNow - ago;
    struct tm local{};
    localtime_r(&t, &local);
    char name[32];
    strftime(name, sizeof name, "%Y%m%d-%H%M%S.jpg", &local);
    return name;
}

void Make(const std::string& path, size_t bytes)
{
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'j');
}

constexpr time_t kDay = 86400;
constexpr size_t kKiB = 1024;

struct RetentionCase {
    const char* name;
    uint32_t days, maxMB;
    std::vector<size_t> keptAgesInHours; // of the copies made below, the ones kept
};

// Copies 5 days, 3 days, 47 h, 1 h and 0 h old, 400 KiB each.
const std::vector<size_t> kAgesInHours = {120, 72, 47, 1, 0};

class RetentionTest : public ::testing::TestWithParam<RetentionCase> {};

TEST_P(RetentionTest, RemovesTheOldestCopiesUntilBothLimitsHold)
{
    const RetentionCase& c = GetParam();
    TempDir dir;
    for (size_t hours : kAgesInHours)
        Make(dir.file(NameAgo(static_cast<time_t>(hours) * 3600)), 400 * kKiB);

    PruneArchive(dir.path(), c.days, c.maxMB, kNow);

    std::vector<std::string> expected;
    for (size_t hours : c.keptAgesInHours)
        expected.push_back(NameAgo(static_cast<time_t>(hours) * 3600));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, RetentionTest,
    ::testing::Values(RetentionCase{"keep_all", 0, 0, {120, 72, 47, 1, 0}},
                      RetentionCase{"two_days", 2, 0, {47, 1, 0}},
                      RetentionCase{"one_MB_holds_two", 0, 1, {1, 0}},
                      RetentionCase{"two_MB_holds_five", 0, 2, {120, 72, 47, 1, 0}},
                      RetentionCase{"both_days_bind", 2, 10, {47, 1, 0}},
                      RetentionCase{"both_size_binds", 4, 1, {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only regular files named like archive copies, only in the folder itself.
TEST(Retention, TouchesNothingButArchiveCopies)
{
    TempDir outside;
    Make(outside.file("precious.jpg"), 10);
    TempDir dir;
    const std::string old = NameAgo(30 * kDay);
    const std::vector<std::string> others = {
        "notes.txt", "20200101-000000.jpeg", "2020010-0000000.jpg", "20201301-000000.jpg", "20200101_000000.jpg",
        ".vcg-link-1-0", "x20200101-000000.jpg",
    };
    for (const auto& n : others)
        Make(dir.file(n), 1 << 20);
    fs::create_directory(dir.file("20200101-000001.jpg"));
    Make(dir.file("20200101-000001.jpg/20200101-000002.jpg"), 10);
    fs::create_symlink(outside.file("precious.jpg"), dir.file("20200101-000003.jpg"));
    Make(dir.file(old), 10);

    PruneArchive(dir.path(), 1, 1, kNow);

    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"20200101-000001.jpg", "20200101-000003.jpg"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(dir.path()), expected) << "only the old copy went";
    EXPECT_TRUE(fs::exists(dir.file("20200101-000001.jpg/20200101-000002.jpg")));
    EXPECT_TRUE(fs::exists(outside.file("precious.jpg")));
    PruneArchive(outside.file("missing"), 1, 1, kNow); // no folder: nothing happens
}

// The limits are [Upload] ArchiveDays and ArchiveMaxMB: 0 (no limit) by
// default, a negative hand-written value is no limit either.
TEST(Retention, LimitsAreReadAndStoredInTheUploadSection)
{
    TempConfigHome home;
    platform::SetRegistryKey("Vornet Technologies", "");
    platform::ReloadProfile();
    {
        CSetupDlg s;
        EXPECT_EQ(s.m_applied.nArchiveDays, 0u);
        EXPECT_EQ(s.m_applied.nArchiveMaxMB, 0u);
        s.m_nArchiveDays = 30;
        s.m_nArchiveMaxMB = 2048;
        s.SaveSettings();
        EXPECT_EQ(s.m_applied.nArchiveMaxMB, 2048u);
    }
    EXPECT_EQ(platform::GetProfileInt("Upload", "ArchiveDays", -1), 30);
    EXPECT_EQ(platform::GetProfileInt("Upload", "ArchiveMaxMB", -1), 2048);
    platform::WriteProfileInt("Upload", "ArchiveDays", -3);
    platform::FlushProfile();
    CSetupDlg again;
    EXPECT_EQ(again.m_applied.nArchiveDays, 0u);
    EXPECT_EQ(again.m_applied.nArchiveMaxMB, 2048u);
}

// A full disk: the oldest copies go until there is room; a copy that shares
// its data with the published file would free nothing and stays.
TEST(Retention, FreeingSpaceRemovesTheOldestCopiesUntilThereIsRoom)
{
    SmallTmpfs disk(1 << 20);
    ASSERT_TRUE(disk.ok()) << disk.error();
    const std::string archive = disk.file("grab.jpg.Archive");
    fs::create_directory(archive);
    const std::vector<std::string> names = {NameAgo(3 * kDay), NameAgo(2 * kDay), NameAgo(kDay), NameAgo(0)};
    for (const auto& n : names)
        Make(archive + "/" + n, 200 * kKiB);
    fs::create_hard_link(archive + "/" + names[3], disk.file("grab.jpg"));

    EXPECT_TRUE(FreeArchiveSpace(archive, 600 * kKiB));
    EXPECT_EQ(NamesIn(archive), (std::vector<std::string>{names[2], names[3]}));
    EXPECT_TRUE(FreeArchiveSpace(archive, 4 << 20));
    EXPECT_EQ(NamesIn(archive), std::vector<std::string>{names[3]});
    EXPECT_FALSE(FreeArchiveSpace(archive, 4 << 20));
    EXPECT_EQ(NamesIn(archive), std::vector<std::string>{names[3]});
}

} // namespace
