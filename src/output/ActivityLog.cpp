#include "output/ActivityLog.h"

#include "platform/LastError.h"
#include "platform/LocalTime.h"
#include "platform/SafeText.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local std::function<void(std::string)> t_sink;

// Whether standard error is the journal: systemd names the stream it
// connected in $JOURNAL_STREAM ("<device>:<inode>"); a redirection made
// since (2>file) no longer matches.
bool StderrIsJournal()
{
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st{};
    return ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Each line also goes to standard error with the local date and time, so the
// program can be followed from a terminal. The journal keeps its own time and
// reads the syslog priority from a "<N>" prefix: journalctl -p warning then
// shows the ERROR and WARNING lines.
void EchoToStderr(const std::string& line)
{
    static const bool journal = StderrIsJournal();
    if (journal) {
        // From the line itself: the upload worker's lines reach here whole.
        const char priority = line.starts_with("ERROR : ") ? '3' : line.starts_with("WARNING : ") ? '4' : '6';
        std::fprintf(stderr, "<%c>%s\n", priority, line.c_str());
        return;
    }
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
    // One line each, whatever a setting, a file name or a server put in it:
    // no forged lines, nothing that drives the terminal or the journal.
    std::string line = ReplaceControlCharacters(level.empty() ? text : level + " : " + text);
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
