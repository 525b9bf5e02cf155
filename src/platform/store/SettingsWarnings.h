#pragma once

#include <functional>
#include <string>

// Problems with the settings files that the user must see (a file that could
// not be read or saved, a password that could not be protected). They go to
// the activity log as WARNING lines; until the log exists they wait, in order.
namespace platform {

void ReportSettingsWarning(const std::string& text);

// Where warnings go from now on; waiting ones are handed over at once, in
// order. An empty sink makes them wait again. Warnings that never found a
// sink are written to standard error when the process ends.
void SetSettingsWarningSink(std::function<void(const std::string&)> sink);

} // namespace platform
