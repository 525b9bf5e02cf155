#pragma once

#include <ctime>
#include <string>

namespace platform {

// `t` in local time, formatted with strftime's `format` (C locale names).
std::string FormatLocalTime(time_t t, const char* format);

} // namespace platform
