#pragma once

#include "platform/SafeText.h"

#include <functional>
#include <string>

// The activity log's lines: "LEVEL : text (detail)", one line each whatever
// a setting, a file name or a server put in them. Each line also goes to
// standard error with the local date and time, then to the sink (the still
// camera, which passes it on to whoever shows the log).
class ActivityLog {
public:
    using Sink = std::function<void(const std::string& line)>;

    ActivityLog() = default;
    explicit ActivityLog(Sink sink) : m_sink(std::move(sink)) {}
    void SetSink(Sink sink) { m_sink = std::move(sink); }

    void log_success(std::string level, std::string text);
    // The same with the detail of the calling thread's last error appended.
    void log_error(std::string level, std::string text);

private:
    Sink m_sink;
};

// Sends the activity-log lines made on the calling thread to `sink` instead
// of the log's own sink, which only the main thread may call: the upload
// worker hands its lines to the main thread this way. The lines are whole,
// composed on the thread that made them, so an error line carries that
// thread's own last error. An empty sink restores the log's own.
void SetThreadLogSink(std::function<void(std::string line)> sink);
