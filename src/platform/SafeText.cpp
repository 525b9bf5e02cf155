#include "platform/SafeText.h"

std::string ReplaceControlCharacters(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return text;
}
