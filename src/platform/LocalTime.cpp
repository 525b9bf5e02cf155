/*
 * Formats times as local time through strftime.
 */
#include "platform/LocalTime.h"

namespace platform {

std::string FormatLocalTime(time_t t, const char* format)
{
    struct tm local{};
    localtime_r(&t, &local);
    char text[64];
    // A result over 63 characters makes n 0, hence an empty string.
    const size_t n = strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

std::string ClockTime(time_t t)
{
    return FormatLocalTime(t, "%H:%M:%S");
}

} // namespace platform
