#pragma once

#include <ctime>
#include <string>

namespace platform {

// `t` in local time, formatted with strftime's `format` (C locale names).
std::string FormatLocalTime(time_t t, const char* format);

// `t` as the log's clock time, "HH:MM:SS" in local time.
std::string ClockTime(time_t t);

} // namespace platform
