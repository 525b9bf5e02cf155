#include "output/ActivityLog.h"

#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/SafeText.h"

#include <cstdio>
#include <ctime>

namespace {

thread_local std::function<void(std::string)> t_sink;

// Each line also goes to standard error with the local date and time, so the
// program can be followed from a terminal or the journal.
void EchoToStderr(const std::string& line)
{
    const std::string stamp = platform::FormatLocalTime(time(nullptr), "%Y-%m-%d %H:%M:%S");
    std::fprintf(stderr, "%s %s\n", stamp.c_str(), line.c_str());
}

} // namespace

void SetThreadLogSink(std::function<void(std::string line)> sink)
{
    t_sink = std::move(sink);
}

void ActivityLog::log_success(std::string level, std::string text)
{
    if (!level.empty())
        level += " : ";
    // One line each, whatever a setting, a file name or a server put in it:
    // no forged lines, nothing that drives the terminal or the journal.
    std::string line = ReplaceControlCharacters(level + text);
    if (t_sink) {
        t_sink(std::move(line));
        return;
    }
    EchoToStderr(line);
    if (m_sink)
        m_sink(line);
}

void ActivityLog::log_error(std::string level, std::string text)
{
    const platform::LastError err = platform::GetLastError();
    std::string detail;
    if (err.hasFtpReply) {
        // The server's reply without its line end; a reply of 128 characters
        // or more did not fit the classic 128-byte buffer and shows as code.
        // The program's own texts (code 0) are never cut.
        std::string reply = err.replyCode != 0 && err.replyText.size() >= 128 ? std::string() : err.replyText;
        while (!reply.empty()) {
            unsigned char c = static_cast<unsigned char>(reply.back());
            if (c > 32 && c < 128)
                break;
            reply.pop_back();
        }
        detail = reply.empty() ? std::to_string(err.replyCode) : ReplaceControlCharacters(reply);
    } else {
        detail = std::to_string(err.code);
        if (!err.text.empty())
            detail += ": " + ReplaceControlCharacters(err.text);
    }
    if (!err.note.empty())
        detail += "; " + err.note;
    log_success(std::move(level), text + " (" + detail + ")");
}
