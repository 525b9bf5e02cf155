#pragma once

#include <string>

// The detail of the last failed platform call on this thread, read by the
// activity log's error lines. A failure either carries an FTP server reply
// (the server answered with an error) or a plain number (errno, or a
// transfer library code when the server never answered).
namespace platform {

struct LastError {
    int code = 0;             // errno or library code; 0 when none was recorded
    bool hasFtpReply = false; // the failure is the server's error reply
    int replyCode = 0;        // numeric FTP reply code, when hasFtpReply
    std::string replyText;    // the server's last reply line, when hasFtpReply
    std::string text;         // the library's short text for `code`, when it has one
    std::string note;         // a few words of advice added to the detail
};

// An errno, shown with its text: "21: Is a directory".
void SetLastError(int code);
// A library code with its short text, shown as "code: text".
void SetLastError(int code, const std::string& text);
void SetLastFtpError(int replyCode, const std::string& replyText);
// Adds advice to the last error (kept until the next error is recorded).
void AddLastErrorNote(const std::string& note);
LastError GetLastError();
// Puts back an error kept with GetLastError (after a clean-up step whose own
// failure does not matter).
void RestoreLastError(const LastError& error);

// An errno as a log detail shows it: "2: No such file or directory".
std::string ErrnoText(int err);

} // namespace platform
