// Network camera addresses: the login taken out of what the user typed.
#include "platform/capture/NetworkAddress.h"

#include <algorithm>
#include <cctype>

namespace platform {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(),
                      [](char p, char t) { return std::tolower(static_cast<unsigned char>(t)) == p; });
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Cameras' manuals write a password with '@' or ':' in it percent-encoded;
// a '%' not followed by two hex digits is kept as typed.
std::string PercentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]), lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

// Where the login of an address lies: [begin, end) of "user:password@"
// after "scheme://", or begin == end when there is none.
struct LoginSpan {
    size_t begin = 0;
    size_t end = 0; // just past the '@'
};

LoginSpan FindLogin(std::string_view address)
{
    const size_t scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return {};
    const size_t begin = scheme + 3;
    const size_t authorityEnd = std::min(address.find_first_of("/?#", begin), address.size());
    // The last '@' ends the login: a password may hold an '@' typed as it is.
    const size_t at = address.substr(0, authorityEnd).rfind('@');
    if (at == std::string_view::npos || at < begin)
        return {begin, begin};
    return {begin, at + 1};
}

} // namespace

NetworkAddress::Scheme NetworkAddress::SchemeOf(std::string_view address)
{
    if (StartsWithNoCase(address, "rtsp://") || StartsWithNoCase(address, "rtsps://"))
        return Scheme::Rtsp;
    if (StartsWithNoCase(address, "http://") || StartsWithNoCase(address, "https://"))
        return Scheme::Http;
    return Scheme::None;
}

NetworkAddress::Parts NetworkAddress::Split(std::string_view typed)
{
    Parts parts;
    const LoginSpan login = FindLogin(typed);
    if (login.begin == login.end) {
        parts.address = std::string(typed);
        return parts;
    }
    const std::string_view info = typed.substr(login.begin, login.end - 1 - login.begin);
    const size_t colon = info.find(':');
    parts.username = PercentDecoded(info.substr(0, colon));
    if (colon != std::string_view::npos) {
        std::string password = PercentDecoded(info.substr(colon + 1));
        parts.password = SecretString(password);
        ZeroString(password);
    }
    parts.address = std::string(typed.substr(0, login.begin)) + std::string(typed.substr(login.end));
    return parts;
}

std::string NetworkAddress::Displayed(std::string_view address)
{
    const LoginSpan login = FindLogin(address);
    return std::string(address.substr(0, login.begin)) + std::string(address.substr(login.end));
}

} // namespace platform
