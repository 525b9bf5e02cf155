/*
 * Checks how caption text with set, time and file fields becomes the text shown, and which
 * warnings come with it. Most tests go through the local Expand(), which makes a new CaptionFields
 * for each call; the clock-change and warning tests keep one object over several calls, because
 * what it carries from call to call is under test. File cases build what they need in a temporary
 * folder and backdate it with SetAge(), so no test waits for a file to grow old.
 */
#include "common/TempDir.h"

#include "imaging/CaptionFields.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using imaging::CaptionFields;
using imaging::FieldFile;
using State = imaging::FieldFile::State;

namespace {

const std::string kDash = "\xE2\x80\x93";

std::time_t Utc(int year, int month, int day, int hour, int minute, int second = 0)
{
    // The braces zero the fields not set below, and timegm() reads the rest as UTC whatever TZ a
    // test has set. tm counts years from 1900 and months from 0: 4 July 2026 is tm_year 126,
    // tm_mon 6.
    std::tm tm {};
    tm.tm_year = year - 1900, tm.tm_mon = month - 1, tm.tm_mday = day;
    tm.tm_hour = hour, tm.tm_min = minute, tm.tm_sec = second;
    return timegm(&tm);
}

void Write(const std::string& path, const std::string& content)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

// Call it after Write(), which sets the modification time anew. A negative age puts the file in
// the future. A failed ASSERT leaves only this helper; the calling test goes on.
void SetAge(const std::string& path, std::time_t now, int ageSeconds)
{
    const timespec times[2] = {{now - ageSeconds, 0}, {now - ageSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// No field state carries over between calls, and the warnings are dropped. The default time of 0
// suits texts with neither a time field nor an age limit.
std::string Expand(const std::string& text, std::time_t now = 0, const std::string& set = "Garden")
{
    CaptionFields fields;
    return fields.Expand(text, now, set).text;
}

// The braces themselves, and what is shown as typed.
TEST(CaptionFields, BracesAndUnknownFields)
{
    const ScopedEnv tz("TZ", "UTC");
    const std::time_t now = Utc(2026, 7, 4, 13, 5, 9);
    // 219 characters as typed, but each %c gives 24 in the C locale, which makes 200 + 6 × 24 =
    // 344.
    const std::string longFormat = "{time:" + std::string(200, 'x') + "%c%c%c%c%c%c}";
    // Doubled braces pair up from the left: in {{{set}}} the first two give {, then {set} is a
    // field, then the last two give }. The colon makes the time field: {time:} has an empty format
    // and shows nothing, while {time} is unknown and stays as typed.
    const struct {
        std::string text, expected;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"{set}", "Garden"},
        {"{{set}}", "{set}"},
        {"{{{set}}}", "{Garden}"},
        {"a }} b {{", "a } b {"},
        {"{unknown}", "{unknown}"},
        {"{SET}", "{SET}"},
        {"{}", "{}"},
        {"{file:}", "{file:}"},
        {"{time}", "{time}"},
        {"{time:%H", "{time:%H"},
        {"left { right", "left { right"},
        {"{a {set}", "{a Garden"},
        {"lone } brace", "lone } brace"},
        {"{set", "{set"},
        {"{time:}", ""},
        {"{time:%Y-%m-%d %H:%M:%S}", "2026-07-04 13:05:09"},
        {"[{time:%H}h {set}]", "[13h Garden]"},
        {"{time:%p}", "PM"},
        {longFormat, longFormat}, // its text would pass the bound
    };
    for (const auto& c : cases)
        EXPECT_EQ(Expand(c.text, now), c.expected) << c.text;

    // What a field brings in is not expanded again.
    EXPECT_EQ(Expand("{set}", now, "{time:%Y} {{"), "{time:%Y} {{");
}

// Local time of each grab: the hour jumps with the clocks, in one expander.
TEST(CaptionFields, LocalTimeFollowsDstChanges)
{
    const ScopedEnv tz("TZ", "Europe/Berlin");
    CaptionFields fields;
    // Each pair is one second apart. In March 01:59:59 is followed by 03:00:00; in October
    // 02:59:59 is followed by 02:00:00, where an offset kept from the grab before would give the
    // wrong hour.
    const struct {
        std::time_t now;
        std::string expected;
    } grabs[] = {
        {Utc(2026, 3, 29, 0, 59, 59), "01:59:59 CET +0100"},
        {Utc(2026, 3, 29, 1, 0, 0), "03:00:00 CEST +0200"},
        {Utc(2026, 10, 25, 0, 59, 59), "02:59:59 CEST +0200"},
        {Utc(2026, 10, 25, 1, 0, 0), "02:00:00 CET +0100"},
    };
    for (const auto& g : grabs)
        EXPECT_EQ(fields.Expand("{time:%H:%M:%S %Z %z}", g.now, "").text, g.expected);

    // A new zone shows at the next grab.
    const ScopedEnv tokyo("TZ", "Asia/Tokyo");
    // Midnight UTC is 09:00 in Tokyo. The object is the one used for Berlin, so a zone read only
    // once would fail here.
    EXPECT_EQ(fields.Expand("{time:%H:%M %Z}", Utc(2026, 1, 1, 0, 0), "").text, "09:00 JST");
}

// An age is digits with an optional s, m or h: 15m is 15 × 60 = 900. A sign, a blank, a fraction,
// another unit or too large a number gives no age at all, not a clipped one.
TEST(CaptionFields, MaxAgeTexts)
{
    const struct {
        std::string text;
        long long seconds; // -1: not an age
    } cases[] = {
        {"90", 90}, {"90s", 90}, {"15m", 900}, {"2h", 7200}, {"0", 0},
        {"", -1}, {"m", -1}, {"-5", -1}, {"1d", -1}, {"1.5h", -1}, {" 5", -1},
        {"999999999h", -1}, {"12345678901", -1},
    };
    for (const auto& c : cases) {
        const auto age = imaging::ParseFieldMaxAge(c.text);
        // No age is written as -1, since 0 is a valid age and must stay distinct from it.
        EXPECT_EQ(age ? age->count() : -1, c.seconds) << c.text;
    }
}

// What a file field shows, from a file or from what lies at its path.
TEST(CaptionFields, FileFirstLine)
{
    TempDir dir;
    const std::string target = dir.file("target");
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
    // the test instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0); // no writer ever opens it

    std::string aboutFourKiB; // "é" = 2 bytes: the read stops inside one
    // Stops at the first even size above the limit, so the file is longer than one read. For an
    // even limit N the cut falls between two characters; with an x in front it falls inside one,
    // and the half character is dropped, leaving x plus N − 2 bytes.
    while (aboutFourKiB.size() < imaging::kMaxFileRead + 1)
        aboutFourKiB += "\xC3\xA9";

    // make() puts the case's object at the path it is given. In the expected lines a tab becomes a
    // blank and other control characters one question mark each, even U+0085 with its two bytes,
    // while invalid UTF-8 gets one per byte: E0 80 80 gives three. Some literals are split after a
    // hex escape because a following hex digit would be taken into it.
    const struct {
        std::string name;
        std::function<void(const std::string&)> make;
        State state;
        std::string line;
    } cases[] = {
        {"missing", [](auto&) {}, State::Missing, kDash},
        {"first line", [](auto& p) { Write(p, "21.5 \xC2\xB0""C\nsecond line\n"); }, State::Ok, "21.5 \xC2\xB0""C"},
        {"crlf and trailing blanks", [](auto& p) { Write(p, "  7 hPa \t \r\nx"); }, State::Ok, "  7 hPa"},
        {"no newline", [](auto& p) { Write(p, "42"); }, State::Ok, "42"},
        {"empty", [](auto& p) { Write(p, ""); }, State::Ok, ""},
        {"braces, not expanded again", [](auto& p) { Write(p, "{set} {{x}}\n"); }, State::Ok, "{set} {{x}}"},
        {"byte order mark", [](auto& p) { Write(p, "\xEF\xBB\xBFok\n"); }, State::Ok, "ok"},
        {"control characters", [](auto& p) { Write(p, "a\x01""b\tc\x1B[31m\x7F""d\xC2\x85""e"); }, State::Ok, "a?b c?[31m?d?e"},
        {"invalid UTF-8", [](auto& p) { Write(p, "a\xFF""b\xC3""c\xE0\x80\x80""d\xED\xA0\x80"); }, State::Ok, "a?b?c???d???"},
        {"multibyte UTF-8", [](auto& p) { Write(p, "Z\xC3\xBCrich \xF0\x9F\x8C\xA1 23\xC2\xB0 \xE6\xB8\xA9\xE5\xBA\xA6\n"); },
         State::Ok, "Z\xC3\xBCrich \xF0\x9F\x8C\xA1 23\xC2\xB0 \xE6\xB8\xA9\xE5\xBA\xA6"},
        {"huge, one line", [](auto& p) { Write(p, std::string(3 << 20, 'x')); }, State::Ok, std::string(imaging::kMaxFileRead, 'x')},
        {"huge, multibyte", [&](auto& p) { Write(p, aboutFourKiB); }, State::Ok, aboutFourKiB.substr(0, imaging::kMaxFileRead)},
        {"huge, odd cut", [&](auto& p) { Write(p, "x" + aboutFourKiB); }, State::Ok, "x" + aboutFourKiB.substr(0, imaging::kMaxFileRead - 2)},
        {"folder", [](auto& p) { mkdir(p.c_str(), 0700); }, State::NotRegular, kDash},
        {"FIFO without writer", [&](auto& p) { ASSERT_EQ(symlink(fifo.c_str(), p.c_str()), 0); }, State::NotRegular, kDash},
        {"device", [](auto& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); }, State::NotRegular, kDash},
        {"symlink to a file", [&](auto& p) {
             Write(dir.file("real"), "via link\n");
             ASSERT_EQ(symlink(dir.file("real").c_str(), p.c_str()), 0);
         }, State::Ok, "via link"},
        {"dangling symlink", [](auto& p) { ASSERT_EQ(symlink("/nonexistent/x", p.c_str()), 0); }, State::Missing, kDash},
        {"symlink loop", [](auto& p) { ASSERT_EQ(symlink(p.c_str(), p.c_str()), 0); }, State::Unreadable, kDash},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left, be it a file, a folder or a link. Links are removed,
        // not followed, so the FIFO and /dev/zero stay.
        std::filesystem::remove_all(target);
        c.make(target);
        const FieldFile got = imaging::ReadFieldFile(target, std::nullopt, std::time(nullptr));
        EXPECT_EQ(got.state, c.state);
        EXPECT_EQ(got.line, c.line);
        // Through the caption, a failure is a dash and never fails the text.
        EXPECT_EQ(Expand("<{file:" + target + "}>"), "<" + c.line + ">");
    }

    // A kernel file says it is empty (size 0) but has a line, like a sensor's.
    const FieldFile load = imaging::ReadFieldFile("/proc/loadavg", std::nullopt, 0);
    EXPECT_EQ(load.state, State::Ok);
    // The fourth value is running/total tasks, so the line has a slash whatever the load.
    EXPECT_NE(load.line.find('/'), std::string::npos) << load.line;

    // The FIFO itself, without the link; a path through a file is missing.
    EXPECT_EQ(imaging::ReadFieldFile(fifo, std::nullopt, 0).state, State::NotRegular);
    // The last case left a link to itself here, and Write() could not open a file through it.
    std::filesystem::remove(target);
    Write(target, "x");
    EXPECT_EQ(imaging::ReadFieldFile(target + "/below", std::nullopt, 0).state, State::Missing);
}

TEST(CaptionFields, FileAgeAndPath)
{
    TempDir dir;
    const std::string file = dir.file("temp");
    Write(file, "19.0\n");
    const std::time_t now = std::time(nullptr);
    // The limit itself still passes: with 60, an age of 60 shows the line and 61 the dash; 2m is
    // 120, so 100 passes and 121 does not.
    const struct {
        int age;
        std::string maxAge;
        std::string expected;
    } cases[] = {
        {10, "60", "19.0"},
        {60, "60", "19.0"},
        {61, "60", kDash},
        {100, "2m", "19.0"},
        {121, "2m", kDash},
        {3601, "1h", kDash},
        {-30, "1", "19.0"}, // a clock ahead of ours is not stale
        {999999, "", "19.0"},
    };
    for (const auto& c : cases) {
        SetAge(file, now, c.age);
        const std::string field = c.maxAge.empty() ? "{file:" + file + "}" : "{file:" + file + ":" + c.maxAge + "}";
        EXPECT_EQ(Expand(field, now), c.expected) << field << " aged " << c.age;
    }

    // A colon that is not followed by an age belongs to the path.
    Write(dir.file("a:b"), "colon\n");
    EXPECT_EQ(Expand("{file:" + dir.file("a:b") + "}"), "colon");
    Write(dir.file("a:5"), "five\n");
    EXPECT_EQ(Expand("{file:" + dir.file("a:5") + "}"), kDash); // ":5" is an age: "a" is missing

    // "~/" is the home folder.
    const ScopedEnv home("HOME", dir.path());
    // The same file as above, last aged 999999 s, which does not matter without a limit.
    EXPECT_EQ(Expand("{file:~/temp}"), "19.0");
    EXPECT_EQ(Expand("{file:~nobody/temp}"), kDash);
}

// One warning per change of a field's state, none while it stays.
TEST(CaptionFields, WarningsOncePerChangeOfState)
{
    TempDir dir;
    const std::string file = dir.file("temp");
    const std::string field = "{file:" + file + ":60}";
    const std::string text = field + " " + field; // the same field twice: one warning
    const std::time_t now = std::time(nullptr);
    // Holds the state of each field, so it has to live through all steps; a new one would warn
    // again at each failing step.
    CaptionFields fields;

    const auto prefix = "Caption field " + field + ": ";
    // The order matters: each step starts from the file the step before left. Going from one
    // failure to another warns too, as from stale to a folder, and so does recovery.
    const struct {
        std::string step;
        std::function<void()> change;
        std::string caption;
        std::vector<std::string> warnings;
    } steps[] = {
        {"missing", [] {}, kDash + " " + kDash, {prefix + "file not found"}},
        {"still missing", [] {}, kDash + " " + kDash, {}},
        {"back", [&] { Write(file, "20\n"); SetAge(file, now, 0); }, "20 20", {prefix + "file read again"}},
        {"still fine", [] {}, "20 20", {}},
        {"stale", [&] { SetAge(file, now, 61); }, kDash + " " + kDash, {prefix + "file not changed for more than 60 s"}},
        {"still stale", [] {}, kDash + " " + kDash, {}},
        {"a folder", [&] { std::filesystem::remove(file); mkdir(file.c_str(), 0700); },
         kDash + " " + kDash, {prefix + "not a regular file"}},
        {"loop", [&] { std::filesystem::remove(file); ASSERT_EQ(symlink(file.c_str(), file.c_str()), 0); },
         kDash + " " + kDash, {prefix + "cannot read the file (Too many levels of symbolic links)"}},
        {"gone", [&] { std::filesystem::remove(file); }, kDash + " " + kDash, {prefix + "file not found"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        s.change();
        const auto got = fields.Expand(text, now, "");
        EXPECT_EQ(got.text, s.caption);
        EXPECT_EQ(got.warnings, s.warnings);
    }

    // A field taken out of the caption is forgotten: put back, it warns again.
    EXPECT_TRUE(fields.Expand("no fields", now, "").warnings.empty());
    // The file was already missing in the last step; the warning comes back because the call above
    // had no such field.
    EXPECT_EQ(fields.Expand(text, now, "").warnings, std::vector<std::string> {prefix + "file not found"});

    // Each field typed differently keeps its own state.
    const auto both = fields.Expand(field + "{file:" + file + "}", now, "");
    // Both fields name the same missing file. The one with the limit has just warned and stays
    // quiet; the one without is new and warns.
    EXPECT_EQ(both.warnings, std::vector<std::string> {"Caption field {file:" + file + "}: file not found"});
}

} // namespace
