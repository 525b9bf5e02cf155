/*
 * Turns INI text into an ordered list of sections and entries, answers lookups on it and writes it
 * back as text. Parse() trims each line, passes values through Unquote() and then AsUtf8(), and
 * gathers everything in a local list that reaches m_sections only once the last line has passed.
 * Get() and Set() find their section through FindSection(), and Serialize() writes values through
 * QuoteIfNeeded(), whose escapes Unquote() undoes.
 */
#include "platform/store/IniDocument.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace platform {

namespace {

// Compares byte by byte; the unsigned char parameters matter because std::tolower is undefined for
// the negative values a plain char can have.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// A carriage return is stripped at the end only, which is what lets files with CRLF line ends
// parse.
std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return s.substr(b, e - b);
}

bool ValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra;
        if (c < 0x80)
            extra = 0;
        else if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3;
        else
            return false;
        // Keeps s[i + k] below in range: a text ending in a lone 0xC3 has i + 1 equal to its size
        // and is refused here.
        if (i + static_cast<size_t>(extra) >= s.size() && extra > 0)
            return false;
        for (int k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

// Hand-edited files are often saved by an editor in Latin-1: such a text is
// taken byte for byte as Latin-1 rather than rejected.
std::string AsUtf8(const std::string& s)
{
    if (ValidUtf8(s))
        return s;
    std::string out;
    out.reserve(s.size() * 2);
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            // A Latin-1 byte becomes two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29
            // = 0xA9.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

} // namespace

std::optional<std::string> IniDocument::Unquote(const std::string& raw)
{
    // Text without a quote at both ends is taken literally, backslashes included.
    if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"')
        return raw;
    std::string out;
    for (size_t i = 1; i + 1 < raw.size(); ++i) {
        char c = raw[i];
        if (c == '"')
            return std::nullopt; // an unescaped quote inside
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= raw.size())
            return std::nullopt; // a lone backslash before the closing quote
        char e = raw[++i];
        switch (e) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            // Both digits must lie before the closing quote. In "\x4" with its quotes, i is 2 and
            // the size 5, so it is refused; "\x41" has size 6 and gives 'A'.
            if (i + 3 >= raw.size())
                return std::nullopt;
            std::string hex = raw.substr(i + 1, 2);
            // std::stoi alone would accept a blank or a sign in front of a digit, and throw on
            // other text.
            if (!std::isxdigit(static_cast<unsigned char>(hex[0])) || !std::isxdigit(static_cast<unsigned char>(hex[1])))
                return std::nullopt;
            out += static_cast<char>(std::stoi(hex, nullptr, 16));
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return out;
}

std::string IniDocument::QuoteIfNeeded(const std::string& value)
{
    // Blanks at either end would be lost to Trim(), and a leading quote could be taken for
    // quoting. A quote further in, as in a"b, needs nothing, since Unquote() returns such text
    // unchanged.
    bool needs = !value.empty()
        && (value.front() == ' ' || value.front() == '\t' || value.back() == ' ' || value.back() == '\t'
            || value.front() == '"' || value.front() == ';' || value.front() == '#');
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F || c == '\\')
            needs = true;
    if (!needs)
        return value;
    std::string out = "\"";
    for (unsigned char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                // Two digits even for small values, because Unquote() reads exactly two: byte 1 is
                // written as \x01.
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
    return out;
}

bool IniDocument::Parse(const std::string& text, int* badLine)
{
    m_sections.clear();
    int lineNo = 0;
    auto reject = [&] {
        if (badLine)
            *badLine = lineNo;
        return false;
    };

    std::vector<Section> sections;
    size_t pos = 0;
    // A UTF-8 byte order mark is harmless.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    // The bound is inclusive, so text ending in a newline yields one last empty line, skipped as
    // blank. After the final line pos is size + 1, which ends the loop.
    while (pos <= text.size()) {
        ++lineNo;
        size_t nl = text.find('\n', pos);
        std::string line = Trim(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
        pos = nl == std::string::npos ? text.size() + 1 : nl + 1;
        // Checked before comments are skipped, so a NUL inside a comment rejects the text too.
        if (line.find('\0') != std::string::npos)
            return reject();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // "[]" is a section as "[ ]" is: the empty name written back
            // reads again.
            if (line.size() < 2 || line.back() != ']')
                return reject();
            sections.push_back(Section{AsUtf8(Trim(line.substr(1, line.size() - 2))), {}});
            continue;
        }
        // The first '=' splits the line: a=b=c is the name a with the value b=c.
        size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || sections.empty())
            return reject();
        std::string name = AsUtf8(Trim(line.substr(0, eq)));
        // Unquoting comes before the UTF-8 check, so bytes written as \x escapes are checked as
        // well: a value of just \xE9 in quotes is read as Latin-1.
        auto value = Unquote(Trim(line.substr(eq + 1)));
        if (name.empty() || !value)
            return reject();
        *value = AsUtf8(*value);
        Section& s = sections.back();
        // A name repeated within a section keeps its first place and spelling but takes the last
        // value.
        auto it = std::find_if(s.entries.begin(), s.entries.end(),
                               [&](const Entry& e) { return EqualNoCase(e.name, name); });
        if (it != s.entries.end())
            it->value = *value;
        else
            s.entries.push_back(Entry{name, *value});
    }
    // Merge repeated sections so lookups see every value.
    for (auto& s : sections) {
        // Sections named [A], [B] and [a] become two, A and B; where A and a both set x, the later
        // value wins.
        Section* existing = FindSection(s.name);
        if (!existing) {
            m_sections.push_back(Section{s.name, {}});
            existing = &m_sections.back();
        }
        for (auto& e : s.entries) {
            auto it = std::find_if(existing->entries.begin(), existing->entries.end(),
                                   [&](const Entry& x) { return EqualNoCase(x.name, e.name); });
            if (it != existing->entries.end())
                it->value = e.value;
            else
                existing->entries.push_back(e);
        }
    }
    return true;
}

// Comments are not stored by Parse(), so they do not come back here.
std::string IniDocument::Serialize() const
{
    std::string out;
    for (const auto& s : m_sections) {
        if (!out.empty())
            out += '\n';
        out += '[' + s.name + "]\n";
        for (const auto& e : s.entries)
            out += e.name + '=' + QuoteIfNeeded(e.value) + '\n';
    }
    return out;
}

// The pointer goes into m_sections and is valid only until a section is added or the list is
// cleared.
IniDocument::Section* IniDocument::FindSection(const std::string& name)
{
    for (auto& s : m_sections)
        if (EqualNoCase(s.name, name))
            return &s;
    return nullptr;
}

const IniDocument::Section* IniDocument::FindSection(const std::string& name) const
{
    for (const auto& s : m_sections)
        if (EqualNoCase(s.name, name))
            return &s;
    return nullptr;
}

// A missing section and a missing name both give nullopt, while a name stored with nothing after
// the '=' gives an empty string.
std::optional<std::string> IniDocument::Get(const std::string& section, const std::string& name) const
{
    const Section* s = FindSection(section);
    if (!s)
        return std::nullopt;
    for (const auto& e : s->entries)
        if (EqualNoCase(e.name, name))
            return e.value;
    return std::nullopt;
}

void IniDocument::Set(const std::string& section, const std::string& name, const std::string& value)
{
    Section* s = FindSection(section);
    if (!s) {
        m_sections.push_back(Section{section, {}});
        // Taken after the push_back, which may move the sections in memory.
        s = &m_sections.back();
    }
    for (auto& e : s->entries)
        if (EqualNoCase(e.name, name)) {
            // Only the value changes: setting "fps" where "FPS" is stored keeps the old spelling
            // and position.
            e.value = value;
            return;
        }
    s->entries.push_back(Entry{name, value});
}

} // namespace platform
