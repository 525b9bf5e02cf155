#pragma once

#include <functional>
#include <string>

// Sends the activity-log lines made on the calling thread to `sink` instead
// of the window, whose list only the main thread may touch: the upload
// worker hands its lines to the main thread this way. The lines are whole
// ("LEVEL : text (detail)"), composed on the thread that made them, so an
// error line carries that thread's own last error. An empty sink restores
// the window.
void SetThreadLogSink(std::function<void(std::string line)> sink);
