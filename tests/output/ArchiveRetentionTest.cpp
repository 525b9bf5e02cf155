// Archive retention on real files: which copies go, which never do.
#include "common/SmallTmpfs.h"
#include "common/TempDir.h"
#include "output/ArchiveCopies.h"
#include "platform/UniqueFile.h"
#include "platform/store/Profile.h"
#include "app/CSetupDlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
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
    Make(dir.file(NameAgo(0)), 10);

    PruneArchive(dir.path(), 1, 1, kNow);

    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"20200101-000001.jpg", "20200101-000003.jpg", NameAgo(0)});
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
        Settings s;
        EXPECT_EQ(s.applied.archiveDays, 0u);
        EXPECT_EQ(s.applied.archiveMaxMB, 0u);
        s.working.archiveDays = 30;
        s.working.archiveMaxMB = 2048;
        s.SaveSettings();
        EXPECT_EQ(s.applied.archiveMaxMB, 2048u);
    }
    EXPECT_EQ(platform::GetProfileInt("Upload", "ArchiveDays", -1), 30);
    EXPECT_EQ(platform::GetProfileInt("Upload", "ArchiveMaxMB", -1), 2048);
    platform::WriteProfileInt("Upload", "ArchiveDays", -3);
    platform::FlushProfile();
    Settings again;
    EXPECT_EQ(again.applied.archiveDays, 0u);
    EXPECT_EQ(again.applied.archiveMaxMB, 2048u);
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

namespace {

// ------------------------------------------------------------ a wrong clock

// The index on a prepared folder: copies at the given ages (seconds before
// kNow; negative: in the future), 400 KiB each.
struct ClockCase {
    const char* name;
    std::vector<time_t> ages;
    time_t clockAhead;       // the clock at the prune, past kNow
    time_t steadyLater;      // monotonic seconds between scan and prune
    uint32_t days, maxMB;
    std::vector<time_t> kept; // the ages of the copies left
    const char* warning;      // the start of the warning, or ""
};

class ClockTest : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ClockTest, RetentionTrustsOnlyWhatItKnows)
{
    const ClockCase& c = GetParam();
    TempDir dir;
    for (time_t age : c.ages)
        Make(dir.file(NameAgo(age)), 400 * kKiB);
    const platform::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ArchiveIndex index;
    const time_t now = kNow + c.clockAhead;
    index.Scan(fd.get(), now, 1000);
    std::string warning;
    for (const std::string& n : index.Prune(c.days, c.maxMB, now, 1000 + c.steadyLater, "", &warning))
        fs::remove(dir.file(n));
    std::vector<std::string> expected;
    for (time_t age : c.kept)
        expected.push_back(NameAgo(age));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(dir.path()), expected);
    EXPECT_EQ(index.Count(), expected.size());
    EXPECT_EQ(warning.substr(0, std::string(c.warning).size()), c.warning) << warning;
    if (!*c.warning) {
        EXPECT_EQ(warning, "");
    }
}

const std::vector<time_t> kWeek = {7 * kDay, 6 * kDay, 5 * kDay, 4 * kDay, 3 * kDay, 2 * kDay, kDay};

INSTANTIATE_TEST_SUITE_P(
    Clock, ClockTest,
    ::testing::Values(
        ClockCase{"right_clock", kWeek, 0, 0, 3, 0, {3 * kDay, 2 * kDay, kDay}, ""},
        // A year ahead: aged from the newest copy found, nothing of the week goes.
        ClockCase{"year_ahead", kWeek, 365 * kDay, 0, 30, 0, kWeek, "The clock looks wrong: it is 366 days past"},
        ClockCase{"year_ahead_short_limit", kWeek, 365 * kDay, 0, 3, 0, {4 * kDay, 3 * kDay, 2 * kDay, kDay},
                  "The clock looks wrong: it is 366 days past"},
        // Known that long, their age is certain: they go.
        ClockCase{"year_ahead_days_later", kWeek, 365 * kDay, 25 * kDay, 30, 0,
                  {6 * kDay, 5 * kDay, 4 * kDay, 3 * kDay, 2 * kDay, kDay}, "The clock looks wrong: it is"},
        // Nothing newer to age them from: never emptied in one go.
        ClockCase{"all_old", {90 * kDay, 80 * kDay}, 0, 0, 30, 0, {90 * kDay, 80 * kDay},
                  "The clock looks wrong: it is 80 days past"},
        // Dated in the future: the size limit keeps to the names' order,
        // as when the clock was set back and they are the newest...
        ClockCase{"future_in_place_for_size", {-365 * kDay, -364 * kDay, 2 * kDay, kDay}, 0, 0, 0, 1,
                  {-365 * kDay, -364 * kDay}, "The clock looks wrong: 2 archive copies are dated in the future"},
        ClockCase{"clock_set_back_a_day_size",
                  {3 * kDay, 2 * kDay, 20 * 3600, 16 * 3600, 12 * 3600, 8 * 3600, 4 * 3600, 0}, -kDay, 0, 0, 1,
                  {4 * 3600, 0}, "The clock looks wrong: 6 archive copies are dated in the future"},
        // ...they go by age first, but only once the program has known them that long.
        ClockCase{"future_kept_until_certain", {-365 * kDay, kDay}, 0, 0, 30, 0, {-365 * kDay, kDay},
                  "The clock looks wrong: 1 archive copies"},
        ClockCase{"future_gone_when_certain", {-365 * kDay, kDay}, 0, 31 * kDay, 30, 0, {kDay},
                  "The clock looks wrong: 1 archive copies"}),
    [](const auto& info) { return std::string(info.param.name); });

// The copy just made stays, whatever the limits or its date.
TEST(Retention, TheCopyJustMadeIsNeverRemoved)
{
    TempDir dir;
    Make(dir.file(NameAgo(2 * kDay)), 900 * kKiB);
    const platform::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ArchiveIndex index;
    index.Scan(fd.get(), kNow, 0);
    // Made with a clock set back a year: it sorts oldest of all.
    const std::string made = index.NewName(fd.get(), kNow - 365 * kDay);
    Make(dir.file(made), 900 * kKiB);
    index.Added(made, kNow - 365 * kDay, 0, 900 * kKiB, 1);
    const auto removed = index.Prune(1, 1, kNow, 0, made, nullptr);
    EXPECT_EQ(removed, std::vector<std::string>{NameAgo(2 * kDay)});
}

// The copies the program made itself are the newest for the size limit,
// in the order it made them, whatever the clock said each time: here it
// was set back an hour between two of them. A folder read again (after
// copies went for a full disk) keeps that order.
TEST(Retention, OurOwnCopiesGoForSizeInTheOrderTheyWereMade)
{
    TempDir dir;
    Make(dir.file(NameAgo(3 * kDay)), 400 * kKiB);
    const platform::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ArchiveIndex index;
    index.Scan(fd.get(), kNow, 0);
    std::vector<std::string> made;
    for (time_t at : {kNow, kNow - 3600, kNow - 3540}) {
        made.push_back(index.NewName(fd.get(), at));
        Make(dir.file(made.back()), 400 * kKiB);
        index.Added(made.back(), at, 0, 400 * kKiB, 1);
    }
    index.Invalidate();
    index.Scan(fd.get(), kNow - 3540, 0, made.back());
    const auto removed = index.Prune(0, 1, kNow - 3540, 0, made.back(), nullptr);
    EXPECT_EQ(removed, (std::vector<std::string>{NameAgo(3 * kDay), made[0]}));
}

// A name already taken gets the next free number; such names are copies
// with their own time and order; near-misses are not.
TEST(Retention, ATakenNameGetsANumberThatRetentionRecognises)
{
    TempDir dir;
    const platform::UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY));
    ArchiveIndex index;
    index.Scan(fd.get(), kNow, 0);
    const std::string base = NameAgo(0).substr(0, 15);
    EXPECT_EQ(index.NewName(fd.get(), kNow), base + ".jpg");
    Make(dir.file(base + ".jpg"), 10);
    EXPECT_EQ(index.NewName(fd.get(), kNow), base + "-1.jpg");
    index.Added(base + "-1.jpg", kNow, 0, 10, 1);
    EXPECT_EQ(index.NewName(fd.get(), kNow), base + "-2.jpg") << "known to the index, not yet on disk";

    time_t when = 0;
    unsigned serial = 0;
    EXPECT_TRUE(IsArchiveName("20261025-023000-12.jpg", &when, &serial));
    EXPECT_EQ(serial, 12u);
    for (const char* bad : {"20261025-023000-.jpg", "20261025-023000-01.jpg", "20261025-023000-1234567.jpg",
                            "20261025-023000-1a.jpg", "20261025-023000_1.jpg"})
        EXPECT_FALSE(IsArchiveName(bad)) << bad;
}

} // namespace
