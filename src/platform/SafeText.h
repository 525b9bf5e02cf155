#pragma once

#include <string>

// Each control character of `text` replaced by '?': a setting's, a file
// name's or a server's text must not drive the terminal or the journal that
// follows the log (escape sequences, bells, line breaks), nor forge lines.
std::string ReplaceControlCharacters(std::string text);
