#pragma once

#include <string>

// Each control character of `text` replaced by '?': a setting's, a file
// name's or a server's text must not drive the terminal or the journal that
// follows the log (escape sequences, bells, line breaks), nor forge lines.
// Controls are C0 (below U+0020), DEL and C1 (U+0080 to U+009F, which a
// terminal may take as ESC sequences: U+009B is CSI). Each byte that is not
// part of valid UTF-8 is replaced too: a lone 0x9B is CSI to a terminal that
// reads 8-bit controls.
std::string ReplaceControlCharacters(std::string text);
