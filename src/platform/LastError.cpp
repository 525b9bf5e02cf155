/*
 * Keeps one error record per thread; each new error replaces it whole, so a note or FTP reply from
 * an earlier failure never clings to a later one.
 */
#include "platform/LastError.h"

#include <cstring>

namespace platform {

namespace {
thread_local LastError t_lastError;
}

void SetLastError(int code)
{
    t_lastError = LastError{};
    t_lastError.code = code;
    // A number alone ("(21)") tells the user nothing.
    if (code > 0)
        t_lastError.text = std::strerror(code);
}

void SetLastError(int code, const std::string& text)
{
    // Must come first: it resets the whole record, and the strerror text it sets for a positive
    // code is then overwritten.
    SetLastError(code);
    t_lastError.text = text;
}

void AddLastErrorNote(const std::string& note)
{
    t_lastError.note = note;
}

void SetLastFtpError(int replyCode, const std::string& replyText)
{
    t_lastError = LastError{};
    t_lastError.hasFtpReply = true;
    t_lastError.replyCode = replyCode;
    t_lastError.replyText = replyText;
}

LastError GetLastError()
{
    return t_lastError;
}

void RestoreLastError(const LastError& error)
{
    t_lastError = error;
}

std::string ErrnoText(int err)
{
    return std::to_string(err) + ": " + std::strerror(err);
}

} // namespace platform
