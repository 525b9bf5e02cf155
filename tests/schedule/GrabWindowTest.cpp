/*
 * Checks how a grab window is read from text, how sunrise and sunset are computed, and where a
 * moment stands relative to the window. Most tests walk a table of rows and set a trace for the
 * row, so a failure tells which one broke. The window tests pick a zone through the fixture, parse
 * the texts, evaluate them at a fixed moment and compare the result with moments that carry their
 * own UTC offset. The zone lives in the process environment, so it must be set before evaluating
 * and is put back after the test. Nothing reads the current time, so results do not depend on the
 * day of the run.
 */
#include "engine/GrabWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

using grabwindow::Evaluate;
using grabwindow::ParseWindow;
using grabwindow::SunTimes;
using grabwindow::TimeOfDay;
using grabwindow::Window;
using grabwindow::WindowTexts;
using Anchor = grabwindow::TimeOfDay::Anchor;

namespace {

// Runs a test in a named time zone and puts the process's own back after it.
class ZoneTest : public ::testing::Test {
protected:
    // gtest runs this after a failed ASSERT too, so a test that stops early does not leave its
    // zone to the next one.
    void TearDown() override
    {
        // An empty m_saved means TZ was not set at all. That differs from TZ being set to an empty
        // text, so the variable is removed rather than set to "".
        if (m_saved)
            setenv("TZ", m_saved->c_str(), 1);
        else
            unsetenv("TZ");
        // The C library keeps its own copy of the zone rules; changing the variable alone may
        // leave the old ones in use.
        tzset();
    }

    // May be called many times in one test, as the row loop does. Just the first call records the
    // process's own zone; later ones replace the zone.
    void UseZone(const char* zone)
    {
        // m_saved alone cannot tell "not looked yet" from "TZ was unset". Without the flag, a
        // second call in a process without TZ would record the first test zone as the one to
        // restore.
        if (!m_saved && !m_savedKnown) {
            m_savedKnown = true;
            // The text is copied at once, because the pointer from getenv may no longer hold after
            // the setenv below.
            if (const char* tz = std::getenv("TZ"))
                m_saved = tz;
        }
        setenv("TZ", zone, 1);
        tzset();
    }

private:
    // True once the process's TZ has been looked up, whether or not it was set.
    bool m_savedKnown = false;
    // The process's own TZ; empty if the variable was not set.
    std::optional<std::string> m_saved;
};

// "2027-03-28T03:00+02:00": a moment written with its offset from UTC, read
// without the local time zone so that expectations do not lean on the code
// under test.
std::time_t At(const std::string& text)
{
    int y, mo, d, h, mi, oh, om;
    char sign;
    // The sign is read as a character of its own so that it covers the offset's hours and minutes
    // alike: "-05:30" read as two plain numbers would give -5 hours plus 30 minutes. Fewer than
    // eight fields, as with a "Z" ending, count as a bad moment.
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d%c%d:%d", &y, &mo, &d, &h, &mi, &sign, &oh, &om) != 8) {
        // ADD_FAILURE marks the test as failed but lets it run on; the fatal gtest macros cannot
        // be used in a function that returns a value.
        ADD_FAILURE() << "bad moment in the test: " << text;
        return 0;
    }
    std::tm tm{};
    // struct tm counts years from 1900 and months from 0, so 2027-03 is stored as 127 and 2.
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    const long offset = (oh * 3600 + om * 60) * (sign == '-' ? -1 : 1);
    // timegm takes the fields as UTC, whatever TZ says. Local time is UTC plus the offset, so the
    // offset comes off: 03:00+02:00 becomes 01:00 UTC, and 23:30-05:00 becomes 04:30 UTC the next
    // day.
    return timegm(&tm) - offset;
}

// Text for failure messages, in UTC so that it reads the same under whichever zone the test has
// set. An empty optional gives "none", so it can be passed without a check.
std::string Utc(std::optional<std::time_t> t)
{
    if (!t)
        return "none";
    std::tm tm{};
    gmtime_r(&*t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &tm);
    return text;
}

// For texts that are meant to be valid: a parse error fails the test and shows its text, but the
// window is still returned. The texts stand in the order from, until, latitude, longitude,
// twilight.
Window Parsed(const WindowTexts& texts)
{
    const auto parsed = ParseWindow(texts);
    EXPECT_EQ(parsed.error, "");
    return parsed.window;
}

// Places are kept as text because they go through the parser like the other settings.
constexpr const char* kBerlinLat = "52.52";
constexpr const char* kBerlinLon = "13.405";
constexpr const char* kSvalbardLat = "78.2232";
constexpr const char* kSvalbardLon = "15.6267";

}  // namespace

TEST(GrabWindowParse, ReadsTimesOfDaySunEventsAndPlace)
{
    // Five empty texts mean no window is wanted, which is not an error.
    const auto absent = ParseWindow({});
    EXPECT_FALSE(absent.window.enabled);
    EXPECT_EQ(absent.error, "");

    struct Row {
        WindowTexts texts;
        TimeOfDay from;
        TimeOfDay until;
        bool twilight;
    };
    // Clock times become minutes after midnight: " 7:05 " is 7 * 60 + 5 = 425, with blanks dropped
    // and a one-digit hour allowed. Sun events keep a signed offset in minutes, in either letter
    // case and with blanks around the sign. The second row has two clock times, so its unusable
    // latitude and longitude are not an error.
    const Row rows[] = {
        {{"08:00", "18:30", "", "", ""}, {Anchor::Clock, 480}, {Anchor::Clock, 1110}, false},
        {{" 7:05 ", "23:59", "bad", "ignored", "0"}, {Anchor::Clock, 425}, {Anchor::Clock, 1439}, false},
        {{"sunrise-30", "SUNSET + 15", kBerlinLat, kBerlinLon, "1"}, {Anchor::Sunrise, -30}, {Anchor::Sunset, 15}, true},
        {{"Sunset", "sunrise+720", "-33.8688", "+151.2093", ""}, {Anchor::Sunset, 0}, {Anchor::Sunrise, 720}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.texts.from + " / " + row.texts.until);
        const auto parsed = ParseWindow(row.texts);
        // Stops at the first row that fails to parse, as comparing the fields of a refused window
        // would only add noise.
        ASSERT_EQ(parsed.error, "");
        EXPECT_TRUE(parsed.window.enabled);
        EXPECT_EQ(parsed.window.from.anchor, row.from.anchor);
        EXPECT_EQ(parsed.window.from.minutes, row.from.minutes);
        EXPECT_EQ(parsed.window.until.anchor, row.until.anchor);
        EXPECT_EQ(parsed.window.until.minutes, row.until.minutes);
        EXPECT_EQ(parsed.window.twilight, row.twilight);
    }
    // Taken by index, so the row with the southern latitude and the signed longitude must stay
    // fourth in the table.
    const auto south = ParseWindow(rows[3].texts).window;
    EXPECT_DOUBLE_EQ(south.latitude, -33.8688);
    EXPECT_DOUBLE_EQ(south.longitude, 151.2093);
}

TEST(GrabWindowParse, BadTextIsAnErrorThatNamesTheKeyAndLeavesNoWindow)
{
    struct Row {
        WindowTexts texts;
        const char* named;  // part of the error text
    };
    // Several rows sit just past a limit: 24:00 where 23:59 is accepted, and sunrise+721 where the
    // test above accepts 720. The "1", "1" places are valid, so the bad sun text is the one thing
    // left to complain about. "08:00" and "8:00" are the same minute, which leaves an empty
    // window. A place is required as soon as one end is a sun event.
    const Row rows[] = {
        {{"08:00", "", "", "", ""}, "From is set but Until is not"},
        {{"", "sunset", "", "", ""}, "Until is set but From is not"},
        {{"24:00", "06:00", "", "", ""}, "From \"24:00\""},
        {{"08:60", "09:00", "", "", ""}, "From \"08:60\""},
        {{"8", "09:00", "", "", ""}, "From \"8\""},
        {{"08:00:00", "09:00", "", "", ""}, "From \"08:00:00\""},
        {{"noon", "09:00", "", "", ""}, "From \"noon\""},
        {{"08:00", "sunrise+", "1", "1", ""}, "Until \"sunrise+\""},
        {{"08:00", "sunset*5", "1", "1", ""}, "Until \"sunset*5\""},
        {{"sunrise+721", "18:00", "1", "1", ""}, "From \"sunrise+721\""},
        {{"sunrisex", "18:00", "1", "1", ""}, "From \"sunrisex\""},
        {{"08:00", "8:00", "", "", ""}, "no time to grab"},
        {{"sunrise", "18:00", "", "13.4", ""}, "Latitude \"\""},
        {{"sunrise", "18:00", "91", "13.4", ""}, "Latitude \"91\""},
        {{"sunrise", "18:00", "52,5", "13.4", ""}, "Latitude \"52,5\""},
        {{"sunrise", "18:00", "52.5", "east", ""}, "Longitude \"east\""},
        {{"sunrise", "18:00", "52.5", "-180.5", ""}, "Longitude \"-180.5\""},
        {{"sunrise", "18:00", "52.5", "13.4", "yes"}, "Twilight \"yes\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.named);
        const auto parsed = ParseWindow(row.texts);
        EXPECT_FALSE(parsed.window.enabled);
        // The error must name the section as well as the key, so both parts are looked for
        // separately.
        EXPECT_NE(parsed.error.find("[Schedule] "), std::string::npos) << parsed.error;
        EXPECT_NE(parsed.error.find(row.named), std::string::npos) << parsed.error;
    }
}

// Reference rows from an independent ephemeris (the sun's centre at -0°50'
// or -6°, no refraction model), minutes after 00:00 UTC of the date.
TEST(SunTimes, AgreeWithReferenceWithinAMinute)
{
    struct Row {
        const char* place;
        double latitude, longitude;
        int year, month, day;
        bool twilight;
        double rise, set;
    };
    // A negative value falls on the UTC day before: Sydney's -180.1 in June is about 21:00 UTC on
    // the 20th, which is 07:00 on the 21st at UTC+10. Twilight rows start earlier and end later
    // than the plain row of the same date: Berlin on 21 June rises at 112.8 instead of 163.1.
    const Row rows[] = {
        {"Berlin", 52.52, 13.405, 2027, 3, 20, false, 309.8, 1039.0},
        {"Berlin", 52.52, 13.405, 2027, 6, 21, false, 163.1, 1173.2},
        {"Berlin", 52.52, 13.405, 2027, 9, 23, false, 293.4, 1023.3},
        {"Berlin", 52.52, 13.405, 2027, 12, 21, false, 434.8, 893.8},
        {"Sydney", -33.8688, 151.2093, 2027, 6, 21, false, -180.1, 413.8},
        {"Sydney", -33.8688, 151.2093, 2027, 12, 21, false, -319.5, 545.3},
        {"Quito", -0.1807, -78.4678, 2027, 3, 20, false, 678.1, 1404.6},
        {"New York", 40.7128, -74.006, 2027, 11, 7, false, 693.2, 1305.7},
        {"Longyearbyen", 78.2232, 15.6267, 2027, 2, 16, false, 621.5, 723.8},
        {"Longyearbyen", 78.2232, 15.6267, 2027, 3, 10, false, 372.7, 966.2},
        {"Longyearbyen", 78.2232, 15.6267, 2027, 4, 10, false, 111.5, 1214.6},
        {"Longyearbyen", 78.2232, 15.6267, 2027, 10, 20, false, 494.6, 787.6},
        {"Berlin", 52.52, 13.405, 2027, 6, 21, true, 112.8, 1223.5},
        {"Berlin", 52.52, 13.405, 2027, 12, 21, true, 393.1, 935.5},
        {"Sydney", -33.8688, 151.2093, 2027, 12, 21, true, -348.6, 574.4},
        {"Longyearbyen", 78.2232, 15.6267, 2027, 2, 20, true, 407.8, 937.5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.place) + " " + std::to_string(row.month) + "-" + std::to_string(row.day)
                     + (row.twilight ? " twilight" : ""));
        const SunTimes sun = grabwindow::ComputeSunTimes(row.year, row.month, row.day, row.latitude,
                                                         row.longitude, row.twilight);
        // A day wrongly taken for polar stops the test here, before its times are compared.
        ASSERT_EQ(sun.kind, SunTimes::Kind::Normal);
        EXPECT_NEAR(sun.rise, row.rise, 1.0);
        EXPECT_NEAR(sun.set, row.set, 1.0);
    }
}

TEST(SunTimes, PolarDayAndNightAt78North)
{
    struct Row {
        int month, day;
        bool twilight;
        SunTimes::Kind kind;
    };
    // The dates sit on the edges of the polar seasons. 15 February is still night, while the
    // reference table has a normal day on the 16th; 10 April has a normal sunrise there but counts
    // as polar day here once twilight is included.
    const Row rows[] = {
        {12, 21, false, SunTimes::Kind::PolarNight},
        {2, 15, false, SunTimes::Kind::PolarNight},  // the sun returns the next day
        {12, 21, true, SunTimes::Kind::PolarNight},  // the sun stays 11° down at noon
        {6, 21, false, SunTimes::Kind::PolarDay},
        {4, 19, false, SunTimes::Kind::PolarDay},    // the first day it stays up
        {4, 10, true, SunTimes::Kind::PolarDay},     // twilight all night, before the midnight sun
        {10, 27, false, SunTimes::Kind::PolarNight}, // the first day it stays down
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.month) + "-" + std::to_string(row.day));
        EXPECT_EQ(grabwindow::ComputeSunTimes(2027, row.month, row.day, 78.2232, 15.6267, row.twilight).kind,
                  row.kind);
    }
    // Southern polar circle: its winter is the northern summer.
    EXPECT_EQ(grabwindow::ComputeSunTimes(2027, 6, 21, -78.0, 0.0, false).kind, SunTimes::Kind::PolarNight);
}

// Adds nothing to the zone handling; TEST_F takes the suite's name from the fixture class.
class GrabWindowTimes : public ZoneTest {};

// Each row: a window in a time zone, "now", and where the window stands. The
// moments are written in the zone's own offset; sun rows allow a minute.
TEST_F(GrabWindowTimes, InsideOutsideAndNextOpeningAcrossMidnightAndClockChanges)
{
    struct Row {
        const char* what;
        const char* zone;
        WindowTexts texts;
        const char* now;
        bool inside;
        const char* nextOpen;   // "" for none
        const char* nextClose;  // "" for none
    };
    // Inside a window, nextClose ends the current one and nextOpen starts the one after, so
    // nextOpen is the later of the two. Outside, both belong to the coming window. On Berlin's
    // spring day 02:00 jumps to 03:00, so 02:30 does not exist and stands for 03:00+02:00. In
    // autumn 02:30 comes twice and the first, at +02:00, counts: that window runs to 05:00+01:00,
    // three and a half hours instead of two and a half.
    const Row rows[] = {
        {"inside a day window", "Europe/Berlin", {"08:00", "18:00", "", "", ""}, "2027-06-01T12:00+02:00", true,
         "2027-06-02T08:00+02:00", "2027-06-01T18:00+02:00"},
        {"a minute before it opens", "Europe/Berlin", {"08:00", "18:00", "", "", ""}, "2027-06-01T07:59+02:00", false,
         "2027-06-01T08:00+02:00", "2027-06-01T18:00+02:00"},
        {"at its end, which is outside", "Europe/Berlin", {"08:00", "18:00", "", "", ""}, "2027-06-01T18:00+02:00", false,
         "2027-06-02T08:00+02:00", "2027-06-02T18:00+02:00"},
        {"night window, evening", "Europe/Berlin", {"22:00", "06:00", "", "", ""}, "2027-06-01T23:00+02:00", true,
         "2027-06-02T22:00+02:00", "2027-06-02T06:00+02:00"},
        {"night window, after midnight", "Europe/Berlin", {"22:00", "06:00", "", "", ""}, "2027-06-02T03:00+02:00", true,
         "2027-06-02T22:00+02:00", "2027-06-02T06:00+02:00"},
        {"night window, daytime", "Europe/Berlin", {"22:00", "06:00", "", "", ""}, "2027-06-02T12:00+02:00", false,
         "2027-06-02T22:00+02:00", "2027-06-03T06:00+02:00"},
        {"night across spring forward ends by the new clock", "Europe/Berlin", {"22:00", "06:00", "", "", ""},
         "2027-03-27T23:00+01:00", true, "2027-03-28T22:00+02:00", "2027-03-28T06:00+02:00"},
        {"next morning after spring forward", "Europe/Berlin", {"08:00", "18:00", "", "", ""}, "2027-03-27T19:00+01:00",
         false, "2027-03-28T08:00+02:00", "2027-03-28T18:00+02:00"},
        {"next morning after fall back", "Europe/Berlin", {"08:00", "18:00", "", "", ""}, "2027-10-30T19:00+02:00", false,
         "2027-10-31T08:00+01:00", "2027-10-31T18:00+01:00"},
        {"a skipped time opens at the jump", "Europe/Berlin", {"02:30", "05:00", "", "", ""}, "2027-03-28T01:00+01:00",
         false, "2027-03-28T03:00+02:00", "2027-03-28T05:00+02:00"},
        {"a skipped end closes at the jump", "Europe/Berlin", {"01:00", "02:30", "", "", ""}, "2027-03-28T01:30+01:00",
         true, "2027-03-29T01:00+02:00", "2027-03-28T03:00+02:00"},
        {"a repeated time is its first occurrence", "Europe/Berlin", {"02:30", "05:00", "", "", ""},
         "2027-10-31T00:00+02:00", false, "2027-10-31T02:30+02:00", "2027-10-31T05:00+01:00"},
        {"night across New York's spring forward", "America/New_York", {"22:00", "06:00", "", "", ""},
         "2027-03-13T23:30-05:00", true, "2027-03-14T22:00-04:00", "2027-03-14T06:00-04:00"},
        {"night across Auckland's spring forward", "Pacific/Auckland", {"22:00", "06:00", "", "", ""},
         "2027-09-25T23:00+12:00", true, "2027-09-26T22:00+13:00", "2027-09-26T06:00+13:00"},
        {"sunrise-30 to sunset+15 on Berlin's spring forward day", "Europe/Berlin",
         {"sunrise-30", "sunset+15", kBerlinLat, kBerlinLon, ""}, "2027-03-28T01:00+01:00", false,
         "2027-03-28T06:21+02:00", "2027-03-28T19:48+02:00"},
        {"sunrise to sunset in New York on its spring forward day", "America/New_York",
         {"sunrise", "sunset", "40.7128", "-74.006", ""}, "2027-03-14T12:00-04:00", true, "2027-03-15T07:08-04:00",
         "2027-03-14T19:02-04:00"},
        {"sunset to sunrise in Auckland's winter, daytime", "Pacific/Auckland",
         {"sunset", "sunrise", "-36.8485", "174.7633", ""}, "2027-06-21T12:00+12:00", false, "2027-06-21T17:12+12:00",
         "2027-06-22T07:34+12:00"},
        {"sunset to sunrise in Auckland's winter, at night", "Pacific/Auckland",
         {"sunset", "sunrise", "-36.8485", "174.7633", ""}, "2027-06-21T22:00+12:00", true, "2027-06-22T17:12+12:00",
         "2027-06-22T07:34+12:00"},
        {"polar night: the sun returns in February", "Arctic/Longyearbyen",
         {"sunrise", "sunset", kSvalbardLat, kSvalbardLon, ""}, "2027-01-10T12:00+01:00", false,
         "2027-02-16T11:21+01:00", "2027-02-16T13:04+01:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Must come before Evaluate, which works out the window's clock times in the process's
        // current zone.
        UseZone(row.zone);
        const Window window = Parsed(row.texts);
        // One sun event at either end is enough to allow a minute, since the expected sun times
        // are written to the whole minute. Pure clock windows must match to the second.
        const bool sun = window.from.anchor != Anchor::Clock || window.until.anchor != Anchor::Clock;
        const auto state = Evaluate(window, At(row.now));
        EXPECT_TRUE(state.enabled);
        EXPECT_EQ(state.inside, row.inside);
        // A lambda without a return value, so ASSERT may be used in it. A failed ASSERT leaves
        // just this call, and the other moment of the row is still checked.
        const auto expect = [&](std::optional<std::time_t> got, const char* want) {
            if (*want == '\0') {
                EXPECT_FALSE(got) << Utc(got);
                return;
            }
            // Guards the dereference below, which is undefined on an empty optional.
            ASSERT_TRUE(got) << "expected " << want;
            EXPECT_LE(std::llabs(static_cast<long long>(*got - At(want))), sun ? 60 : 0)
                << Utc(got) << " for " << want << " (" << Utc(At(want)) << ")";
        };
        expect(state.nextOpen, row.nextOpen);
        expect(state.nextClose, row.nextClose);
    }
}

TEST_F(GrabWindowTimes, PolarDayAndNightLastForWeeks)
{
    UseZone("Arctic/Longyearbyen");
    // The same place with the ends swapped, so one window covers the time the sun is up and the
    // other the time it is down.
    const Window day = Parsed({"sunrise", "sunset", kSvalbardLat, kSvalbardLon, ""});
    const Window night = Parsed({"sunset", "sunrise", kSvalbardLat, kSvalbardLon, ""});

    // Midnight sun: inside at midnight, until the first sunset late in August.
    const auto summer = Evaluate(day, At("2027-06-21T00:30+02:00"));
    EXPECT_TRUE(summer.inside);
    ASSERT_TRUE(summer.nextClose);
    // The close is bracketed by a few days rather than fixed to the minute; the point is that the
    // search runs on for about two months of days without a sunset.
    EXPECT_GT(*summer.nextClose, At("2027-08-23T00:00+02:00")) << Utc(summer.nextClose);
    EXPECT_LT(*summer.nextClose, At("2027-08-27T00:00+02:00")) << Utc(summer.nextClose);
    // The night window never opens while the sun stays up.
    const auto summerNight = Evaluate(night, At("2027-06-21T00:30+02:00"));
    EXPECT_FALSE(summerNight.inside);
    ASSERT_TRUE(summerNight.nextOpen);
    EXPECT_GT(*summerNight.nextOpen, At("2027-08-23T00:00+02:00")) << Utc(summerNight.nextOpen);

    // Polar night: the night window holds at noon, until the sun returns.
    const auto winter = Evaluate(night, At("2027-12-21T12:00+01:00"));
    EXPECT_TRUE(winter.inside);
    ASSERT_TRUE(winter.nextClose);
    // The search has to cross the new year. The bracket surrounds 16 February, the date on which
    // the sun returns in the 2027 rows above.
    EXPECT_GT(*winter.nextClose, At("2028-02-14T00:00+01:00")) << Utc(winter.nextClose);
    EXPECT_LT(*winter.nextClose, At("2028-02-18T00:00+01:00")) << Utc(winter.nextClose);
}

TEST_F(GrabWindowTimes, WindowsThatJoinUpNeverClose)
{
    UseZone("Europe/Berlin");
    // Twelve hours either side of the sun reach into the neighbouring days.
    const Window window = Parsed({"sunrise-720", "sunset+720", "0", "13.4", ""});
    const auto state = Evaluate(window, At("2027-06-01T12:00+02:00"));
    EXPECT_TRUE(state.inside);
    EXPECT_FALSE(state.nextClose);
    EXPECT_EQ(grabwindow::Describe(state, At("2027-06-01T12:00+02:00")),
              "Inside the grab window, which does not close within a year");
}

TEST_F(GrabWindowTimes, DescribeSaysWhenTheNextGrabIs)
{
    UseZone("Europe/Berlin");
    const Window window = Parsed({"06:42", "18:00", "", "", ""});
    struct Row {
        const char* now;
        const char* text;
    };
    // The date is added when the opening falls on another day: at 05:00 the next 06:42 is still
    // today, at 19:00 it is tomorrow's.
    const Row rows[] = {
        {"2027-06-01T05:00+02:00", "Outside the grab window: next grab at 06:42"},
        {"2027-06-01T19:00+02:00", "Outside the grab window: next grab at 06:42 on 2027-06-02"},
        {"2027-06-01T12:00+02:00", "Inside the grab window until 18:00"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(grabwindow::Describe(Evaluate(window, At(row.now)), At(row.now)), row.text);

    // A default Window is not enabled. It counts as inside, so a caller that looks at that flag
    // alone is not held back, and there is nothing to describe.
    const auto always = Evaluate(Window{}, At("2027-06-01T12:00+02:00"));
    EXPECT_FALSE(always.enabled);
    EXPECT_TRUE(always.inside);
    EXPECT_EQ(grabwindow::Describe(always, At("2027-06-01T12:00+02:00")), "");
}
