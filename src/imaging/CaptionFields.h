#pragma once

// Fields in the caption text, filled in at grab time:
//
//   {time:FORMAT}        the grab's local time through strftime(3); an empty
//                        FORMAT gives nothing, a FORMAT whose text would be
//                        empty or longer than kMaxTimeText bytes leaves the
//                        field as typed
//   {file:PATH}          the first line of a small text file ("~/" at the
//                        front is the home folder)
//   {file:PATH:MAXAGE}   the same, "–" when the file was last changed more
//                        than MAXAGE ago (seconds, or a number with s, m or h)
//   {set}                the settings set's name
//   {{  }}               a literal brace
//
// Anything else in braces, and a brace that is never closed, stays as typed:
// a caption never fails a grab. What a field brings in (a file's line, the
// set's name) is not expanded again.
//
// The caption is filled on the delivery thread, so nothing here may block:
// a file field opens its path without blocking and reads only a regular
// file, at most kMaxFileRead bytes of it.

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imaging {

// What a file field shows when it has no fresh value.
inline constexpr std::string_view kFieldNoValue = "\xE2\x80\x93"; // "–"

inline constexpr std::size_t kMaxTimeText = 256;
inline constexpr std::size_t kMaxFileRead = 4096;

// {time:FORMAT} for the local time `local`: see above for the empty and
// overlong cases (nullopt: leave the field as typed).
std::optional<std::string> FormatFieldTime(std::string_view format, const std::tm& local);

// "90", "90s", "15m", "2h"; nullopt for anything else or more than 10 years.
std::optional<std::chrono::seconds> ParseFieldMaxAge(std::string_view text);

// The outcome of reading a file field.
struct FieldFile {
    enum class State { Ok, Missing, Unreadable, NotRegular, Stale };
    State state = State::Ok;
    int error = 0;    // errno of Unreadable
    std::string line; // the first line when Ok, else "–"
};

// Reads the first line of `path` (UTF-8 kept, invalid bytes and control
// characters replaced, trailing white space trimmed) without blocking: a
// FIFO, a device or a folder is refused, and a file last changed more than
// `maxAge` before `now` is Stale.
FieldFile ReadFieldFile(const std::string& path, std::optional<std::chrono::seconds> maxAge, std::time_t now);

// The expander of one caption: it keeps each file field's last state between
// grabs so that a failing file is reported once per change of state, not at
// every grab. Not thread-safe: one object per delivery thread.
class CaptionFields {
public:
    struct Result {
        std::string text;
        // WARNING lines for the activity log, e.g.
        // "Caption field {file:/run/temp}: file not found".
        std::vector<std::string> warnings;
    };

    // Expands `text` (UTF-8) for a grab at `now`.
    Result Expand(std::string_view text, std::time_t now, std::string_view setName);

private:
    struct Seen {
        FieldFile::State state = FieldFile::State::Ok;
        int error = 0;
    };
    // Keyed by the field as typed; fields no longer in the caption are forgotten.
    std::map<std::string, Seen, std::less<>> m_files;
};

} // namespace imaging
