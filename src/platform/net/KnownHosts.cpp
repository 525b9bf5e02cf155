/*
 * Turns the text of known_hosts files into key records and weighs a presented key against them.
 * FindKnownHostKeys walks one file's text, splits each line into fields, decodes the key and keeps
 * the line if its host field matches a name looked up; each record carries a bit mask of the names
 * it matched. JudgeHostKey then takes the collected records and reduces them to one verdict. The
 * code holds no state and does no file access; the HMAC check for hashed names comes in as a
 * callback.
 */
#include "platform/net/KnownHosts.h"

#include <cstdint>

namespace platform {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// Changes ASCII letters only, whatever the locale, so bytes of other encodings stay as they are.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// ssh's wildcards: * any run of characters, ? any one.
bool Glob(const std::string& pattern, const std::string& name)
{
    // Backtracks to the latest * only: star is its place in the pattern, resume the place in the
    // name where its run ends so far. With "*.b" and "a.b.b", the first ".b" uses up the pattern
    // too early, so the run grows until the last ".b" fits. Brackets are ordinary characters here,
    // which "[host]:port" relies on.
    size_t p = 0, n = 0, star = std::string::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what remains of the pattern may only be stars, which match nothing.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// A host field names `name`: one hashed name, or a comma list of patterns
// where a matching !pattern rules the line out whatever else matches.
bool NamesHost(const std::string& field, const std::string& name, const HashedNameMatch& hashed)
{
    // The field must not be empty. A hashed field is passed on before any lowering, since base64
    // depends on case; without a callback it matches nothing.
    if (field.front() == '|')
        return field.starts_with("|1|") && hashed && hashed(field, name);
    bool named = false;
    size_t start = 0;
    while (start <= field.size()) {
        size_t end = field.find(',', start);
        if (end == std::string::npos)
            end = field.size();
        std::string pattern = Lower(field.substr(start, end - start));
        start = end + 1;
        const bool negated = !pattern.empty() && pattern.front() == '!';
        if (negated)
            pattern.erase(0, 1);
        if (pattern.empty() || !Glob(pattern, name))
            continue;
        if (negated)
            return false;
        // A match does not end the loop, because a later !pattern can still rule the line out.
        named = true;
    }
    return named;
}

int Base64Digit(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool Base64Decode(const std::string& text, std::string& out)
{
    out.clear();
    uint32_t bits = 0;
    int held = 0;
    size_t end = text.size();
    while (end > 0 && text[end - 1] == '=')
        --end;
    if (text.size() - end > 2)
        return false;
    for (size_t i = 0; i < end; ++i) {
        const int d = Base64Digit(text[i]);
        if (d < 0)
            return false;
        bits = bits << 6 | static_cast<uint32_t>(d);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>(bits >> held & 0xFF);
        }
    }
    // Two or four bits left over are normal for a final group of three or two digits; six mean a
    // lone digit, which cannot make a byte.
    return held < 6;
}

// The type a key's wire form starts with, empty when it has none.
std::string BlobType(const std::string& blob)
{
    if (blob.size() < 4)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
    // The length is four bytes, highest first: 0 0 0 11 announces an 11-character type. The size
    // check above keeps the subtraction below from wrapping.
    const size_t len = size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3];
    return len > 0 && len <= 64 && len <= blob.size() - 4 ? blob.substr(4, len) : std::string();
}

// The next field of a line: a run of characters up to a space or tab.
std::string NextField(const std::string& line, size_t& at)
{
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at]))
        ++at;
    return line.substr(start, at - start);
}

} // namespace

std::string KnownHostName(const std::string& host, int port)
{
    return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::vector<KnownHostKey> FindKnownHostKeys(const std::string& content, size_t file,
                                            const std::vector<std::string>& names, const HashedNameMatch& hashed)
{
    std::vector<KnownHostKey> found;
    size_t start = 0;
    // Blank and comment lines count too, so the number is the line's place in the file.
    for (int number = 1; start < content.size(); ++number) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos)
            end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t at = 0;
        std::string field = NextField(line, at);
        if (field.empty() || field.front() == '#')
            continue;
        KnownHostKey key;
        if (field.front() == '@') {
            // Only @revoked concerns a plain host key.
            if (field != "@revoked")
                continue;
            key.revoked = true;
            field = NextField(line, at);
        }
        const std::string hosts = field;
        const std::string type = NextField(line, at);
        const std::string base64 = NextField(line, at);
        // The type written on the line must equal the one inside the key, so later comparisons by
        // type can rely on it.
        if (hosts.empty() || base64.empty() || !Base64Decode(base64, key.blob) || BlobType(key.blob) != type)
            continue;
        // The mask is an unsigned with one bit per name, so names after the 32nd are not looked
        // up.
        for (size_t i = 0; i < names.size() && i < 32; ++i)
            if (NamesHost(hosts, names[i], hashed))
                key.names |= 1u << i;
        if (!key.names)
            continue;
        key.type = type;
        key.file = file;
        key.line = number;
        found.push_back(std::move(key));
    }
    return found;
}

HostKeyVerdict JudgeHostKey(const std::vector<KnownHostKey>& records, const std::string& type,
                            const std::string& blob, size_t nameCount)
{
    HostKeyVerdict verdict;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].revoked && records[i].type == type && records[i].blob == blob) {
            verdict.kind = HostKeyVerdict::Kind::Revoked;
            verdict.record = i;
            return verdict;
        }
    }
    // Runs over all records before any match is accepted, so one differing key outweighs a
    // matching one found earlier.
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].revoked && records[i].type == type && records[i].blob != blob) {
            verdict.kind = HostKeyVerdict::Kind::Changed;
            verdict.record = i;
            return verdict;
        }
    }
    unsigned named = 0;
    bool other = false;
    for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].revoked)
            continue;
        if (records[i].type == type) {
            // No blob comparison is needed: the loop above returned if a record of this type, not
            // revoked, held another key.
            named |= records[i].names;
        } else if (!other) {
            other = true;
            verdict.record = i;
        }
    }
    if (named) {
        // With two names the full mask is 3; if the records cover only the first (1), unrecorded
        // is 2.
        const unsigned all = nameCount >= 32 ? ~0u : (1u << nameCount) - 1;
        verdict.kind = HostKeyVerdict::Kind::Known;
        verdict.unrecorded = all & ~named;
        return verdict;
    }
    verdict.kind = other ? HostKeyVerdict::Kind::OtherType : HostKeyVerdict::Kind::New;
    return verdict;
}

} // namespace platform
