#include "platform/SafeText.h"

#include <cstddef>

namespace {

// The length of the valid UTF-8 sequence at `s[at]` (1 to 4), or 0 when the
// byte there starts none: a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF or a sequence cut short.
size_t Utf8Length(const std::string& s, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b = byte(at);
    if (b < 0x80)
        return 1;
    size_t n = 0;
    unsigned long cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        cp = b & 0x07;
    } else {
        return 0;
    }
    if (at + n > s.size())
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(at + i) & 0x3F);
    }
    if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return 0;
    return n;
}

} // namespace

std::string ReplaceControlCharacters(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        const size_t n = Utf8Length(text, at);
        if (n == 0 || b < 0x20 || b == 0x7F) {
            out += '?';
            ++at;
            continue;
        }
        // C1 controls are the two-byte sequences C2 80 to C2 9F.
        if (n == 2 && b == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F)
            out += '?';
        else
            out.append(text, at, n);
        at += n;
    }
    return out;
}
