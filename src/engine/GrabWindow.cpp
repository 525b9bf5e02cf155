/*
 * Turns the schedule settings into a checked Window and works out from it when grabbing may start
 * and stop. ParseWindow reads the texts and yields either an enabled window or a disabled one with
 * an error text. Evaluate takes a Window and an instant, has DayWindows build one interval per
 * local date, and joins those that touch into stretches. A clock end goes through ResolveClock,
 * while a sun end goes through ComputeSunTimes and comes back as UTC minutes of the same date.
 * Describe puts the resulting WindowState into words. Nothing is kept between calls, but results
 * depend on the process's time zone.
 */
#include "engine/GrabWindow.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string_view>

namespace grabwindow {

namespace {

// The message text kForm in ParseWindow repeats this number, so the two have to change together.
constexpr int kMaxOffset = 720;  // minutes either way of sunrise or sunset
// Evaluate starts two days before today, so the last date it looks at is today plus 365.
constexpr int kSearchDays = 367;

// The result is a view into the caller's characters and is valid no longer than they are.
std::string_view Trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Digits only, so a sign or a space is refused, though from_chars alone would take a minus. At
// most four digits means the value cannot exceed 9999 and the conversion cannot overflow. On
// failure value is left as it was.
bool ParseInt(std::string_view text, int& value)
{
    if (text.empty() || text.size() > 4)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return true;
}

// Only text is folded to lower case, so word must be given in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    return true;
}

// Accepts "sunset", "Sunset - 30" (offset -30) and "6:05" (365 minutes). Anything else gives
// nullopt.
std::optional<TimeOfDay> ParseTimeOfDay(std::string_view text)
{
    text = Trim(text);
    for (auto [word, anchor] : {std::pair{std::string_view("sunrise"), TimeOfDay::Anchor::Sunrise},
                                std::pair{std::string_view("sunset"), TimeOfDay::Anchor::Sunset}}) {
        if (!StartsWithNoCase(text, word))
            continue;
        std::string_view rest = Trim(text.substr(word.size()));
        if (rest.empty())
            return TimeOfDay{anchor, 0};
        const char sign = rest.front();
        int offset = 0;
        // ParseInt takes no sign, so it is split off first and a second one, as in "+-5", is
        // refused.
        if ((sign != '+' && sign != '-') || !ParseInt(Trim(rest.substr(1)), offset) || offset > kMaxOffset)
            return std::nullopt;
        return TimeOfDay{anchor, sign == '-' ? -offset : offset};
    }
    const size_t colon = text.find(':');
    int hours = 0;
    int minutes = 0;
    // One or two digits before the colon and exactly two after it: "6:05" passes, "6:5" and
    // "24:00" do not.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3
        || !ParseInt(text.substr(0, colon), hours) || !ParseInt(text.substr(colon + 1), minutes)
        || hours > 23 || minutes > 59)
        return std::nullopt;
    return TimeOfDay{TimeOfDay::Anchor::Clock, hours * 60 + minutes};
}

std::optional<double> ParseDegrees(std::string_view text, double limit)
{
    text = Trim(text);
    // from_chars does not accept a leading plus, so it is dropped here.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                     std::chars_format::fixed);
    // Comparing end with the end of the text refuses trailing characters such as "52.5N". The
    // isfinite test is needed because from_chars also reads "inf" and "nan".
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)
        || std::fabs(value) > limit)
        return std::nullopt;
    return value;
}

std::string Quoted(std::string_view text)
{
    return "\"" + std::string(text) + "\"";
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t y, int m, int d)
{
    // Years are counted from March, which puts the leap day at the end of the year, so January and
    // February belong to the year before. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306
    // and doe 135080, and the result is 0.
    y -= m <= 2;
    // Division truncates toward zero; subtracting 399 first makes it round down for negative
    // years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Date {
    int year;
    int month;
    int day;
};

Date CivilFromDays(int64_t z)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The divisions take out the leap days passed so far in the 400-year era, so that dividing by
    // 365 gives the year within it.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March as 0. Five months in a row from March or from August have 153
    // days, which gives the month without a table.
    const int64_t mp = (5 * doy + 2) / 153;
    const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {static_cast<int>(yoe + era * 400 + (m <= 2)), m, d};
}

double Radians(double degrees)
{
    return degrees * std::numbers::pi / 180.0;
}

double Degrees(double radians)
{
    return radians * 180.0 / std::numbers::pi;
}

// ComputeSunTimes subtracts equationOfTime, so a positive value means solar noon comes earlier
// than the mean clock has it.
struct SolarPosition {
    double equationOfTime;  // minutes
    double declination;     // radians
};

SolarPosition PositionAt(double julianDay)
{
    // Julian centuries since the J2000 epoch, the time unit of the polynomials below.
    const double t = (julianDay - 2451545.0) / 36525.0;
    const double l0 = std::fmod(280.46646 + t * (36000.76983 + t * 0.0003032), 360.0);
    const double m = 357.52911 + t * (35999.05029 - 0.0001537 * t);
    const double e = 0.016708634 - t * (0.000042037 + 0.0000001267 * t);
    const double mr = Radians(m);
    const double center = std::sin(mr) * (1.914602 - t * (0.004817 + 0.000014 * t))
        + std::sin(2 * mr) * (0.019993 - 0.000101 * t) + std::sin(3 * mr) * 0.000289;
    const double omega = Radians(125.04 - 1934.136 * t);
    const double lambda = Radians(l0 + center - 0.00569 - 0.00478 * std::sin(omega));
    const double epsilon0 = 23.0 + (26.0 + (21.448 - t * (46.815 + t * (0.00059 - t * 0.001813))) / 60.0) / 60.0;
    const double epsilon = Radians(epsilon0 + 0.00256 * std::cos(omega));
    const double y = std::pow(std::tan(epsilon / 2), 2);
    const double l0r = Radians(l0);
    const double eq = y * std::sin(2 * l0r) - 2 * e * std::sin(mr) + 4 * e * y * std::sin(mr) * std::cos(2 * l0r)
        - 0.5 * y * y * std::sin(4 * l0r) - 1.25 * e * e * std::sin(2 * mr);
    // eq is an angle in radians; the earth turns one degree in four minutes, hence the factor.
    return {4.0 * Degrees(eq), std::asin(std::sin(epsilon) * std::sin(lambda))};
}

// Cosine of the hour angle at which the sun's centre stands at the altitude.
double CosHourAngle(double latitude, double declination, double altitude)
{
    // At a pole the cosine of the latitude is zero and the division below would break down, so the
    // latitude stops just short of it. The result can still lie outside -1 to 1, when the sun does
    // not reach the altitude that day; callers must check this before taking acos.
    const double lat = Radians(std::clamp(latitude, -89.999, 89.999));
    return (std::sin(Radians(altitude)) - std::sin(lat) * std::sin(declination))
        / (std::cos(lat) * std::cos(declination));
}

// Seconds to add to UTC to get local time at that instant, positive east of Greenwich.
long UtcOffset(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_gmtoff;
}

Date LocalDate(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

// The first instant at which the local clock reads the time of day on the
// date or later: a skipped time is the moment of the jump, a repeated one
// its first occurrence.
std::time_t ResolveClock(int64_t day, int minutes)
{
    // The wanted clock reading counted as if it were UTC; subtracting the right offset gives the
    // real instant.
    const std::time_t wall = static_cast<std::time_t>(day * 86400 + minutes * 60);
    // Offsets lie between -12 and +14 hours: sample the ones in force around
    // the instants that may carry this wall time.
    std::optional<std::time_t> best;
    // One slot per hour sampled below, so the array must grow with that list.
    long seen[5];
    int count = 0;
    for (int hours : {-15, -7, 0, 7, 13}) {
        const long offset = UtcOffset(wall + hours * 3600);
        if (std::find(seen, seen + count, offset) != seen + count)
            continue;
        seen[count++] = offset;
        const std::time_t candidate = wall - offset;
        // A candidate counts only if its offset is really in force at that moment. With 02:30
        // repeated as clocks go from +2 to +1 hours, 00:30 and 01:30 UTC both pass and the earlier
        // wins. With 02:30 skipped, neither passes.
        if (UtcOffset(candidate) == offset && (!best || candidate < *best))
            best = candidate;
    }
    if (best)
        return *best;
    // Skipped: find the jump, where the wall time first passes the wanted one.
    std::time_t lo = wall - 15 * 3600;  // the clock reads earlier there
    std::time_t hi = wall + 13 * 3600;  // and later there
    // Bisects with the clock at lo reading before the wanted time and at hi reading at or past it.
    // The loop ends with them one second apart, so hi is the first second after the jump.
    while (hi - lo > 1) {
        const std::time_t mid = lo + (hi - lo) / 2;
        if (mid + UtcOffset(mid) >= wall)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// Open belongs to the interval and close does not: at the second of close, Evaluate already counts
// as outside.
struct Interval {
    std::time_t open;
    std::time_t close;
};

// Keeps a reference to the window, which must outlive this object.
class DayWindows {
public:
    explicit DayWindows(const Window& window) : m_window(window) {}

    // The window that opens on the local date (days since 1970), if any.
    std::optional<Interval> On(int64_t day) const
    {
        const std::time_t open = End(m_window.from, day);
        std::time_t close = End(m_window.until, day);
        // Sunset to sunrise is a night window even when polar night puts
        // both at the same moment.
        const bool night = m_window.from.anchor == TimeOfDay::Anchor::Sunset
            && m_window.until.anchor == TimeOfDay::Anchor::Sunrise;
        if (close < open || (close == open && night))
            close = End(m_window.until, day + 1);
        // Some days stay empty even after the move to the next day. In polar day, sunset is
        // midnight at the end of the day and so is the next day's sunrise. Clock ends that both
        // fall in a skipped hour resolve to the same jump.
        if (close <= open)
            return std::nullopt;
        return Interval{open, close};
    }

private:
    std::time_t End(const TimeOfDay& end, int64_t day) const
    {
        if (end.anchor == TimeOfDay::Anchor::Clock)
            return ResolveClock(day, end.minutes);
        const Date date = CivilFromDays(day);
        // The local date is passed as the UTC date of the same number. That fits because solar
        // noon is placed by longitude: at 120° west it is near minute 1200, 20:00 UTC, which is
        // midday there.
        const SunTimes sun = ComputeSunTimes(date.year, date.month, date.day, m_window.latitude,
                                             m_window.longitude, m_window.twilight);
        const bool rise = end.anchor == TimeOfDay::Anchor::Sunrise;
        const auto utcMinute = [day](double minutes) {
            return static_cast<std::time_t>(day * 86400 + std::llround(minutes) * 60);
        };
        switch (sun.kind) {
        case SunTimes::Kind::PolarDay:
            return ResolveClock(rise ? day : day + 1, 0);
        case SunTimes::Kind::PolarNight:
            return utcMinute(sun.noon);
        case SunTimes::Kind::Normal:
            break;
        }
        return utcMinute((rise ? sun.rise : sun.set) + end.minutes);
    }

    const Window& m_window;
};

std::string LocalTimeText(std::time_t when, std::time_t now)
{
    std::tm tm{};
    localtime_r(&when, &tm);
    const Date today = LocalDate(now);
    char text[40];
    if (tm.tm_year + 1900 == today.year && tm.tm_mon + 1 == today.month && tm.tm_mday == today.day)
        std::snprintf(text, sizeof text, "%02d:%02d", tm.tm_hour, tm.tm_min);
    else
        std::snprintf(text, sizeof text, "%02d:%02d on %04d-%02d-%02d", tm.tm_hour, tm.tm_min,
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

}  // namespace

ParsedWindow ParseWindow(const WindowTexts& texts)
{
    ParsedWindow parsed;
    const std::string_view fromText = Trim(texts.from);
    const std::string_view untilText = Trim(texts.until);
    if (fromText.empty() && untilText.empty())
        return parsed;
    // Clears whatever was already filled in, so an error comes with a disabled window.
    const auto fail = [&parsed](std::string text) {
        parsed.window = Window{};
        parsed.error = "[Schedule] " + text + ": grabbing around the clock";
        return parsed;
    };
    if (fromText.empty() || untilText.empty())
        return fail(fromText.empty() ? "Until is set but From is not" : "From is set but Until is not");
    static constexpr const char* kForm = "is neither a time of day (HH:MM) nor sunrise or sunset "
                                         "with an optional +/- minutes (at most 720)";
    const auto from = ParseTimeOfDay(fromText);
    if (!from)
        return fail("From " + Quoted(fromText) + " " + kForm);
    const auto until = ParseTimeOfDay(untilText);
    if (!until)
        return fail("Until " + Quoted(untilText) + " " + kForm);
    // Compares the parsed minutes, so "6:00" and "06:00" count as equal too.
    if (from->anchor == TimeOfDay::Anchor::Clock && until->anchor == TimeOfDay::Anchor::Clock
        && from->minutes == until->minutes)
        return fail("From and Until are both " + std::string(fromText) + ", which leaves no time to grab");

    Window& window = parsed.window;
    window.from = *from;
    window.until = *until;
    const std::string_view twilight = Trim(texts.twilight);
    if (!twilight.empty() && twilight != "0" && twilight != "1")
        return fail("Twilight " + Quoted(twilight) + " is not 0 or 1");
    window.twilight = twilight == "1";
    // Coordinates are read only for a sun end, so bad ones do not disturb a window between clock
    // times.
    if (from->anchor != TimeOfDay::Anchor::Clock || until->anchor != TimeOfDay::Anchor::Clock) {
        const auto latitude = ParseDegrees(texts.latitude, 90);
        if (!latitude)
            return fail("Latitude " + Quoted(Trim(texts.latitude))
                        + " is not a number of degrees from -90 to 90, needed for sunrise and sunset");
        const auto longitude = ParseDegrees(texts.longitude, 180);
        if (!longitude)
            return fail("Longitude " + Quoted(Trim(texts.longitude))
                        + " is not a number of degrees from -180 to 180, needed for sunrise and sunset");
        window.latitude = *latitude;
        window.longitude = *longitude;
    }
    // Set last, after the checks have passed.
    window.enabled = true;
    return parsed;
}

SunTimes ComputeSunTimes(int year, int month, int day, double latitude, double longitude, bool twilight)
{
    const double altitude = twilight ? -6.0 : -0.833;
    // 2440587.5 is the Julian day of 1970-01-01 00:00 UTC.
    const double midnight = static_cast<double>(DaysFromCivil(year, month, day)) + 2440587.5;
    const auto at = [midnight](double minutes) { return PositionAt(midnight + minutes / 1440.0); };

    SunTimes sun;
    sun.noon = 720.0 - 4.0 * longitude;
    // The equation of time depends on the moment it is taken at, so noon is computed again from
    // its own estimate. At 15° east the first guess is 660, 11:00 UTC.
    for (int i = 0; i < 2; ++i)
        sun.noon = 720.0 - 4.0 * longitude - at(sun.noon).equationOfTime;
    const double cosNoon = CosHourAngle(latitude, at(sun.noon).declination, altitude);
    // Above 1, the sun stays below the altitude even at noon; below -1, it stays above it through
    // the night. At 70° north with a declination of -23.4° the value is about 1.14, so polar
    // night.
    if (cosNoon > 1) {
        sun.kind = SunTimes::Kind::PolarNight;
        return sun;
    }
    if (cosNoon < -1) {
        sun.kind = SunTimes::Kind::PolarDay;
        return sun;
    }
    // The sun moves in declination during the day: place each event again
    // with the sun's position at that event.
    const auto event = [&](double sign) {
        double minutes = sun.noon + sign * 4.0 * Degrees(std::acos(cosNoon));
        for (int i = 0; i < 3; ++i) {
            const SolarPosition position = at(minutes);
            const double c = CosHourAngle(latitude, position.declination, altitude);
            // Near the start of polar day or night the declination at the event may put it out of
            // reach; the last estimate is then kept, as acos would give NaN.
            if (c < -1 || c > 1)
                break;
            minutes = 720.0 - 4.0 * longitude - position.equationOfTime + sign * 4.0 * Degrees(std::acos(c));
        }
        return minutes;
    };
    sun.rise = event(-1);
    sun.set = event(+1);
    return sun;
}

WindowState Evaluate(const Window& window, std::time_t now)
{
    WindowState state;
    if (!window.enabled)
        return state;
    state.enabled = true;
    const DayWindows days(window);
    const Date today = LocalDate(now);
    // Starts before today because a window opened on an earlier date may still hold now, such as
    // one from 22:00 to 06:00 at 03:00.
    const int64_t first = DaysFromCivil(today.year, today.month, today.day) - 2;

    // Walk the days' windows in order, joining those that meet, until the
    // one holding or following now and the one after it are known.
    std::optional<Interval> current;
    bool found = false;  // current holds or follows now
    for (int64_t day = first; day <= first + kSearchDays; ++day) {
        const auto next = days.On(day);
        if (!next)
            continue;
        // Windows that touch or overlap become one stretch, as in polar day when each sunset is
        // the next day's sunrise. Without this the window would seem to close at midnight.
        if (current && next->open <= current->close) {
            current->close = std::max(current->close, next->close);
            found = current->close > now;
            continue;
        }
        // A gap has been reached. If current ended by now, it is dropped below and next takes its
        // place.
        if (found) {
            // current is complete, and next starts the following stretch.
            if (current->open <= now) {
                state.nextClose = current->close;
                state.nextOpen = next->open;
            } else {
                state.inside = false;
                state.nextOpen = current->open;
                state.nextClose = current->close;
            }
            return state;
        }
        current = next;
        found = current->close > now;
    }
    // The search ran out: whatever is still open has no known end.
    if (found && current->open <= now)
        return state;
    state.inside = false;
    if (found)
        state.nextOpen = current->open;
    return state;
}

// Relies on the times Evaluate leaves unset to choose the "within a year" wording.
std::string Describe(const WindowState& state, std::time_t now)
{
    if (!state.enabled)
        return {};
    if (state.inside)
        return state.nextClose ? "Inside the grab window until " + LocalTimeText(*state.nextClose, now)
                               : "Inside the grab window, which does not close within a year";
    return state.nextOpen ? "Outside the grab window: next grab at " + LocalTimeText(*state.nextOpen, now)
                          : "Outside the grab window: no grab within a year";
}

}  // namespace grabwindow
