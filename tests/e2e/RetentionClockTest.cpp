// Archive retention under a wrong clock, on the real program with the clock
// moved by libfaketime (the monotonic clock left alone) over prepared
// archives.
#include "common/TempDir.h"
#include "e2e/ProgramSupport.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr time_t kDay = 86400;

// The archive name of time `t` in the local time of `tz`.
std::string NameAt(time_t t, const char* tz = nullptr)
{
    std::string old;
    const char* had = std::getenv("TZ");
    if (had)
        old = had;
    if (tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    struct tm local{};
    localtime_r(&t, &local);
    char name[32];
    std::strftime(name, sizeof name, "%Y%m%d-%H%M%S.jpg", &local);
    if (tz) {
        if (had)
            ::setenv("TZ", old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    return name;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ClockRun {
    std::string log;
    std::vector<std::string> names; // of the archive, sorted
};

// Runs the program on `archive`'s local file until it saved `grabs` times,
// with the clock moved by `offset` seconds and the time zone `tz`.
ClockRun RunWithClock(const TempDir& config, const std::string& local, long long offset, const char* tz,
                      const std::string& limits, int grabs)
{
    fs::create_directories(config.path() + "/Vornet Technologies");
    std::ofstream(config.path() + "/Vornet Technologies/vornetcam.ini")
        << "[FTP]\nUploadInterval=1\n[Grabber]\nDevice=Virtual Camera 1\nSize=160 x 120\n"
        << "[Upload]\nSaveFile=1\nFTPUpload=0\nFileArchive=1\n" << limits << "LocalFilename=" << local << "\n";
    QProcessEnvironment env = ProgramEnvironment(config, true);
    env.insert("FAKETIME_DONT_FAKE_MONOTONIC", "1");
    env.insert("ASAN_OPTIONS", "verify_asan_link_order=0");
    if (tz)
        env.insert("TZ", tz);
    // The library itself, not the faketime command: the command does not
    // pass SIGTERM on, and each run's program would grab on after the test.
    env.insert("LD_PRELOAD", "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");
    env.insert("FAKETIME", QString::fromStdString((offset >= 0 ? "+" : "") + std::to_string(offset)));
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(VORNETCAM_PROGRAM, {});
    EXPECT_TRUE(program.waitForStarted(5000));
    ClockRun run;
    for (int waited = 0; waited < 90000 && program.state() == QProcess::Running; waited += 250) {
        program.waitForFinished(250);
        run.log += program.readAllStandardError().toStdString();
        if (Occurrences(run.log, "Saved file successfully") >= grabs)
            break;
    }
    program.terminate();
    EXPECT_TRUE(program.waitForFinished(15000));
    run.log += program.readAllStandardError().toStdString();
    // The signal reached the program itself: nothing of the run grabs on.
    EXPECT_EQ(ProcessesUsing(config), std::vector<int>{});
    // The last prune may still have been under way: it ran to its end.
    run.names = NamesIn(local + ".Archive");
    return run;
}

// A clock a year ahead removes none of the copies a correct clock keeps:
// copies are aged from the newest one found, and one WARNING says so.
TEST(RetentionClock, AClockAYearAheadRemovesNothingACorrectClockKeeps)
{
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    const std::string archive = local + ".Archive";
    fs::create_directories(archive);
    const time_t now = time(nullptr);
    std::vector<std::string> week;
    for (int d = 7; d >= 1; --d) {
        week.push_back(NameAt(now - d * kDay));
        std::ofstream(archive + "/" + week.back()) << "day " << d;
    }
    const std::string old = NameAt(now - 40 * kDay);
    std::ofstream(archive + "/" + old) << "old";

    const ClockRun run = RunWithClock(config, local, 365 * kDay, nullptr, "ArchiveDays=30\n", 3);
    ASSERT_GE(Occurrences(run.log, "Saved file successfully"), 3) << run.log;
    for (const std::string& n : week)
        EXPECT_TRUE(std::binary_search(run.names.begin(), run.names.end(), n)) << n << " kept\n" << run.log;
    EXPECT_FALSE(std::binary_search(run.names.begin(), run.names.end(), old)) << "older than 30 days by any clock";
    EXPECT_EQ(run.names.size(), week.size() + static_cast<size_t>(Occurrences(run.log, "Saved file successfully")));
    EXPECT_EQ(Occurrences(run.log, "WARNING : The clock looks wrong"), 1) << run.log;
}

// After a year ahead the clock is put right: the copies dated in the future
// count as the oldest and go first; the copy just made never goes.
TEST(RetentionClock, CopiesDatedInTheFutureGoFirst)
{
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    const std::string archive = local + ".Archive";
    fs::create_directories(archive);
    const time_t now = time(nullptr);
    std::vector<std::string> future;
    for (int h = 0; h < 48; ++h) {
        future.push_back(NameAt(now + 365 * kDay - h * 3600));
        std::ofstream(archive + "/" + future.back()) << std::string(50 << 10, 'f');
    }

    const ClockRun run = RunWithClock(config, local, 0, nullptr, "ArchiveMaxMB=1\n", 3);
    ASSERT_GE(Occurrences(run.log, "Saved file successfully"), 3) << run.log;
    int futureLeft = 0, made = 0;
    for (const std::string& n : run.names)
        (std::find(future.begin(), future.end(), n) != future.end() ? futureLeft : made)++;
    EXPECT_GE(made, 3) << "every copy made is kept";
    EXPECT_LE(futureLeft, 20) << "under the cap";
    EXPECT_GE(futureLeft, 15) << "only as many as needed went";
    // The newest of the future copies are the ones left: the oldest went.
    EXPECT_TRUE(std::binary_search(run.names.begin(), run.names.end(), future.front()));
    EXPECT_EQ(Occurrences(run.log, "WARNING : The clock looks wrong: 48 archive copies are dated in the future"), 1)
        << run.log;
}

// The clock set back a day: the real newest copies are dated in the future
// and the program's own are dated before them. The size limit removes the
// oldest copies by the archive's own order, never the newest.
TEST(RetentionClock, AClockSetBackADayKeepsTheNewestCopies)
{
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    const std::string archive = local + ".Archive";
    fs::create_directories(archive);
    const time_t now = time(nullptr);
    std::vector<std::string> old, newest;
    for (time_t age : {3 * kDay, 2 * kDay}) {
        old.push_back(NameAt(now - age));
        std::ofstream(archive + "/" + old.back()) << std::string(150 << 10, 'o');
    }
    for (int h = 20; h >= 0; h -= 4) {
        newest.push_back(NameAt(now - h * 3600));
        std::ofstream(archive + "/" + newest.back()) << std::string(150 << 10, 'n');
    }

    const ClockRun run = RunWithClock(config, local, -kDay, nullptr, "ArchiveMaxMB=1\n", 3);
    const int saved = Occurrences(run.log, "Saved file successfully");
    ASSERT_GE(saved, 3) << run.log;
    for (const std::string& n : old)
        EXPECT_FALSE(std::binary_search(run.names.begin(), run.names.end(), n)) << n << " went\n" << run.log;
    for (const std::string& n : newest)
        EXPECT_TRUE(std::binary_search(run.names.begin(), run.names.end(), n)) << n << " kept\n" << run.log;
    EXPECT_EQ(run.names.size(), newest.size() + static_cast<size_t>(saved)) << "every copy made is kept";
}

// The hour repeated when daylight saving time ends: the second pass's
// copies never replace the first pass's; they take names of their own.
TEST(RetentionClock, TheRepeatedHourKeepsBothPasses)
{
    const char* tz = "Europe/Berlin";
    // 02:30 CEST, the first pass, and 02:30 CET, the second, one hour later.
    const time_t firstPass = 1792891800 - 3600;
    const time_t secondPass = 1792891800;
    ASSERT_EQ(NameAt(firstPass, tz), NameAt(secondPass, tz));
    TempDir config, out;
    const std::string local = out.file("grab.jpg");
    const std::string archive = local + ".Archive";
    fs::create_directories(archive);
    std::vector<std::string> first;
    for (int s = 0; s < 600; ++s) {
        first.push_back(NameAt(firstPass + s, tz));
        std::ofstream(archive + "/" + first.back()) << "first pass " << s;
    }

    const ClockRun run = RunWithClock(config, local, secondPass - time(nullptr), tz, "ArchiveDays=30\n", 3);
    ASSERT_GE(Occurrences(run.log, "Saved file successfully"), 3) << run.log;
    for (size_t s = 0; s < first.size(); ++s)
        EXPECT_EQ(ReadFile(archive + "/" + first[s]), "first pass " + std::to_string(s)) << first[s];
    int second = 0;
    for (const std::string& n : run.names)
        if (n.size() > 19 && n.compare(n.size() - 6, 6, "-1.jpg") == 0) {
            ++second;
            EXPECT_EQ(ReadFile(archive + "/" + n).substr(0, 2), "\xFF\xD8") << n;
        }
    EXPECT_GE(second, 3) << run.log;
}

} // namespace
