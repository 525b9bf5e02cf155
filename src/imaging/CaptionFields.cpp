/*
 * Fills the fields of a caption in one pass over its text, reading files and the local time only
 * when a field asks for them. A scanner in Expand copies plain text and hands each closed brace
 * pair to a lambda, which returns the value or nothing, and then the field is kept as typed. File
 * fields go through a bounded read and a clean-up to one line of valid UTF-8. After the pass, the
 * outcome of each file is compared with that of the previous call, so the order of calls on one
 * object decides which warnings appear.
 */
#include "imaging/CaptionFields.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace imaging {

namespace {

constexpr std::string_view kWhite = " \t\r\v\f";

std::string ErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r: returns the text, not always in the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    // pw_dir points into the local buffer, so it has to be copied into the returned string here.
    passwd entry {};
    passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return {};
}

// "~" and "~/…" are under the home folder; "~user" is not supported and kept.
std::string ExpandHome(std::string_view path)
{
    if (path == "~" || path.starts_with("~/"))
        return HomeFolder() + std::string(path.substr(1));
    return std::string(path);
}

// Length of the valid UTF-8 sequence at s[i], 0 if it is not one (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, cut off).
std::size_t Utf8Length(std::string_view s, std::size_t i, char32_t& code)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    std::size_t length;
    // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is
    // refused below as overlong.
    char32_t min;
    if ((lead & 0xE0) == 0xC0)
        length = 2, min = 0x80, code = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0)
        length = 3, min = 0x800, code = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0)
        length = 4, min = 0x10000, code = lead & 0x07;
    else
        return 0;
    if (i + length > s.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 80 93 gives 2, then 0x80, then 0x2013.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// One line for the caption: valid UTF-8 kept, a tab becomes a space, other
// control characters and invalid bytes become '?'. `cut` tells that the read
// stopped at its bound, so a sequence cut off at the end is dropped.
std::string CleanLine(std::string_view raw, bool cut)
{
    if (raw.starts_with("\xEF\xBB\xBF"))
        raw.remove_prefix(3);
    // When all is white space, find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves
    // an empty line.
    raw = raw.substr(0, raw.find_last_not_of(kWhite) + 1); // a CR before it becomes '?'
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        char32_t code = 0;
        const std::size_t length = Utf8Length(raw, i, code);
        if (length == 0) {
            if (cut && raw.size() - i < 4 && (static_cast<unsigned char>(raw[i]) & 0xC0) == 0xC0)
                break;
            out += '?';
            ++i;
            continue;
        }
        if (code == '\t')
            out += ' ';
        else if (code < 0x20 || (code >= 0x7F && code < 0xA0))
            out += '?';
        else
            out.append(raw.substr(i, length));
        i += length;
    }
    // The end was trimmed before, but dropping a cut sequence can leave a space last again.
    out.erase(out.find_last_not_of(kWhite) + 1);
    return out;
}

FieldFile Failed(FieldFile::State state, int error = 0)
{
    return {state, error, std::string(kFieldNoValue)};
}

// Missing carries no error number, so a change between ENOENT and ENOTDIR is no change of state
// for Expand.
FieldFile FailedOpen(int error)
{
    return error == ENOENT || error == ENOTDIR ? Failed(FieldFile::State::Missing)
                                               : Failed(FieldFile::State::Unreadable, error);
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

std::string FailureText(const FieldFile& file, std::string_view maxAge)
{
    switch (file.state) {
    case FieldFile::State::Ok:
        // Expand asks for this text too, when a file that failed at the previous call is readable
        // again.
        return "file read again";
    case FieldFile::State::Missing:
        return "file not found";
    case FieldFile::State::Unreadable:
        return "cannot read the file (" + ErrorText(file.error) + ")";
    case FieldFile::State::NotRegular:
        return "not a regular file";
    case FieldFile::State::Stale:
        return "file not changed for more than " + std::string(maxAge);
    }
    return {};
}

} // namespace

std::optional<std::string> FormatFieldTime(std::string_view format, const std::tm& local)
{
    // strftime returns 0 for an empty format as well, so this case has to be told apart before the
    // call.
    if (format.empty())
        return std::string();
    const std::string fmt(format);
    char buffer[kMaxTimeText + 1];
    const std::size_t length = std::strftime(buffer, sizeof buffer, fmt.c_str(), &local);
    // 0 is both "too long" and "empty text": either way the field stays as typed.
    if (length == 0)
        return std::nullopt;
    return std::string(buffer, length);
}

std::optional<std::chrono::seconds> ParseFieldMaxAge(std::string_view text)
{
    long long unit = 1;
    if (!text.empty()) {
        switch (text.back()) {
        case 's': unit = 1; text.remove_suffix(1); break;
        case 'm': unit = 60; text.remove_suffix(1); break;
        case 'h': unit = 3600; text.remove_suffix(1); break;
        default: break;
        }
    }
    // Nine digits at most keep stoll and the product in range: 999999999 hours is about 3.6e12
    // seconds. A unit alone, such as "m", is empty by now and refused. "15m" passes as "15" and
    // gives 900.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const long long seconds = std::stoll(std::string(text)) * unit;
    if (seconds > 10LL * 366 * 24 * 3600)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

FieldFile ReadFieldFile(const std::string& path, std::optional<std::chrono::seconds> maxAge, std::time_t now)
{
    // Look before opening, so that a device is never opened (opening one can
    // have effects of its own); fstat below decides.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return FailedOpen(errno);
    if (!S_ISREG(st.st_mode))
        return Failed(FieldFile::State::NotRegular);

    // O_NONBLOCK: should the path have become a FIFO meanwhile, opening it
    // does not wait for a writer.
    const Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0)
        return FailedOpen(errno);
    // Fills st again from the open file, so the type and the time checked below belong to what is
    // read, even if the path was replaced after the first look.
    if (::fstat(fd.get(), &st) != 0)
        return Failed(FieldFile::State::Unreadable, errno);
    if (!S_ISREG(st.st_mode))
        return Failed(FieldFile::State::NotRegular);
    // An age of exactly maxAge is still fresh, and a change time later than now gives a negative
    // age, which is fresh too.
    if (maxAge && now - st.st_mtim.tv_sec > maxAge->count())
        return Failed(FieldFile::State::Stale);

    char buffer[kMaxFileRead];
    std::size_t got = 0;
    // A read may return less than asked, so it goes on until the buffer is full or the file ends.
    while (got < sizeof buffer) {
        const ssize_t n = ::read(fd.get(), buffer + got, sizeof buffer - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Failed(FieldFile::State::Unreadable, errno);
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    std::string_view text(buffer, got);
    const std::size_t newline = text.find('\n');
    // Only a full buffer without a newline can have split a character; a shorter file ended by
    // itself.
    const bool cut = newline == std::string_view::npos && got == sizeof buffer;
    if (newline != std::string_view::npos)
        text = text.substr(0, newline);
    return {FieldFile::State::Ok, 0, CleanLine(text, cut)};
}

CaptionFields::Result CaptionFields::Expand(std::string_view text, std::time_t now, std::string_view setName)
{
    Result result;
    // Worked out at the first time field and shared by the rest, so they all show the same moment.
    std::optional<std::tm> local;
    // This grab's file fields, each read once however often it is typed.
    struct Read {
        FieldFile file;
        std::string maxAge;
    };
    std::map<std::string, Read, std::less<>> reads;

    const auto field = [&](std::string_view body, std::string_view typed) -> std::optional<std::string> {
        if (body == "set")
            return std::string(setName);
        if (body.starts_with("time:")) {
            if (!local) {
                // tzset reads the zone again, so a change of the system's zone
                // shows at the next grab, as a DST change does.
                tzset();
                std::tm tm {};
                if (!localtime_r(&now, &tm))
                    return std::nullopt;
                local = tm;
            }
            return FormatFieldTime(body.substr(5), *local);
        }
        if (body.starts_with("file:")) {
            if (const auto it = reads.find(typed); it != reads.end())
                return it->second.file.line;
            std::string_view path = body.substr(5);
            std::string_view maxAgeText;
            std::optional<std::chrono::seconds> maxAge;
            // The last colon splits off an age only if what follows parses as one. "/run/temp:15m"
            // gives "/run/temp" and 900 seconds, while "/run/a:b" stays whole as a path.
            if (const std::size_t colon = path.rfind(':'); colon != std::string_view::npos && colon > 0) {
                maxAge = ParseFieldMaxAge(path.substr(colon + 1));
                if (maxAge) {
                    maxAgeText = path.substr(colon + 1);
                    path = path.substr(0, colon);
                }
            }
            if (path.empty())
                return std::nullopt;
            Read read {ReadFieldFile(ExpandHome(path), maxAge, now), std::string(maxAgeText)};
            // A bare number gets its unit for the warning: "90" reads "90 s", "15m" stays.
            if (maxAge && read.maxAge.find_first_not_of("0123456789") == std::string::npos)
                read.maxAge += " s";
            // Copied before the move below empties read.
            std::string line = read.file.line;
            reads.emplace(std::string(typed), std::move(read));
            return line;
        }
        return std::nullopt;
    };

    std::string& out = result.text;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // Doubled braces are taken before any field, so "{{set}}" comes out as "{set}" and is not
        // expanded.
        if ((c == '{' || c == '}') && i + 1 < text.size() && text[i + 1] == c) {
            out += c;
            i += 2;
            continue;
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        // Stopping at either brace lets a later field survive an unclosed one: in "{a {set}" the
        // first brace is plain text and {set} is still filled in.
        const std::size_t close = text.find_first_of("{}", i + 1);
        if (close == std::string_view::npos || text[close] == '{') {
            out += c; // never closed: as typed
            ++i;
            continue;
        }
        const std::string_view typed = text.substr(i, close - i + 1);
        if (const auto value = field(typed.substr(1, typed.size() - 2), typed))
            out += *value;
        else
            out += typed;
        i = close + 1;
    }

    std::map<std::string, Seen, std::less<>> seen;
    for (auto& [typed, read] : reads) {
        const Seen current {read.file.state, read.file.error};
        const auto before = m_files.find(typed);
        // A field not seen before counts as Ok, so a first success is silent and a first failure
        // warns.
        const Seen last = before != m_files.end() ? before->second : Seen {};
        if (current.state != last.state || current.error != last.error)
            result.warnings.push_back("Caption field " + typed + ": " + FailureText(read.file, read.maxAge));
        seen.emplace(typed, current);
    }
    // Replaced even when nothing failed: the next call compares with this one, and a field typed
    // again after an absence starts as Ok.
    m_files = std::move(seen);
    return result;
}

} // namespace imaging
