#pragma once

#include <ctime>
#include <optional>
#include <string>

// The grab window: the part of each day in which the camera grabs, between
// two times of day or between sunrise and sunset, computed here without any
// network. Everything is in the process's local time zone (TZ), read through
// localtime_r, so that a change to or from daylight saving time moves the
// window with the clocks.
namespace grabwindow {

// One end of the window: a time of day, or sunrise or sunset moved by a
// number of minutes.
struct TimeOfDay {
    enum class Anchor { Clock, Sunrise, Sunset };
    Anchor anchor = Anchor::Clock;
    int minutes = 0;  // Clock: minutes after midnight; otherwise the offset
};

struct Window {
    bool enabled = false;  // false: grab around the clock
    TimeOfDay from;
    TimeOfDay until;
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    bool twilight = false; // civil twilight (sun 6° below the horizon)
};

// The [Schedule] texts as they stand in the settings file; empty when absent.
struct WindowTexts {
    std::string from;
    std::string until;
    std::string latitude;
    std::string longitude;
    std::string twilight;
};

// A window, or the text that says why the settings give none. With an error
// the window is disabled: the caller logs the text and grabs around the clock.
struct ParsedWindow {
    Window window;
    std::string error;
};

// From and Until both absent: no window, no error. Latitude and Longitude are
// needed only when an end is sunrise or sunset.
ParsedWindow ParseWindow(const WindowTexts& texts);

// The sun's rise and set on one UTC day, in minutes after that day's 00:00
// UTC (below 0 or past 1440 when they fall on a neighbouring day).
struct SunTimes {
    enum class Kind { Normal, PolarDay, PolarNight };
    Kind kind = Kind::Normal;
    double rise = 0;  // Normal only
    double set = 0;   // Normal only
    double noon = 0;  // the sun's highest point, every kind
};

// NOAA's solar position equations, refined at the events themselves: within
// about a minute between the polar circles, a few minutes near the days when
// polar day or night begins. The sun is up when its centre is above
// -0.833° (refraction and its radius), or -6° with twilight.
SunTimes ComputeSunTimes(int year, int month, int day, double latitude, double longitude,
                         bool twilight);

// Where "now" stands against the window. Without a window, always inside.
// Inside: nextClose is when the current window ends and nextOpen when the
// one after it begins. Outside: nextOpen is the next opening and nextClose
// its end. A time missing from either means none within about a year
// (polar day or night, or windows that join up for that long).
struct WindowState {
    bool enabled = false;  // a window is set
    bool inside = true;
    std::optional<std::time_t> nextOpen;
    std::optional<std::time_t> nextClose;
};

// How the window's ends become instants, day by day in local time:
// - A time of day that the clocks skip (02:30 when they jump from 02:00 to
//   03:00) is the moment of the jump, when the clock first reads past it; a
//   time that comes twice (when they fall back) is its first occurrence.
// - Until before From on the same day means the window ends on the next
//   day (From 22:00 Until 06:00; From sunset Until sunrise). Until at the
//   same moment as From leaves that day without a window, except from
//   sunset to sunrise.
// - On a day of polar day, sunrise is that day's local midnight and sunset
//   the next, whatever the offsets: sunrise-to-sunset covers the whole day,
//   sunset-to-sunrise none of it. On a day of polar night both are the
//   sun's highest point: sunrise-to-sunset is empty, sunset-to-sunrise
//   covers the whole day.
// - Ends are whole minutes: the sun's times are rounded to the nearest.
// A few microseconds for times of day; up to about a millisecond when polar
// day or night makes it walk weeks ahead, so the grab cycle keeps the state
// until one of its times comes rather than asking on every grab.
WindowState Evaluate(const Window& window, std::time_t now);

// One line for the log and the window, in local time, e.g.
// "Outside the grab window: next grab at 06:42" (with the date when it is
// not today's), "Inside the grab window until 21:15", or empty without a
// window.
std::string Describe(const WindowState& state, std::time_t now);

}  // namespace grabwindow
