// The text conversions of the index's outputs: module text fields as ISO 8859-1, and paths and
// archive member names, which are bytes, checked against UTF-8. JSON Lines, the database and
// the catalogue use the same ones.
#pragma once

#include <string>
#include <vector>

namespace belvane {

// True when `text` is valid UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(const std::string& text);

// Text as JSON takes it: every byte that is not part of a well-formed UTF-8 sequence becomes
// U+FFFD. True when nothing had to be replaced.
bool utf8_with_replacements(const std::string& bytes, std::string& text);

// Text for a terminal: control characters (below U+0020, U+007F, and U+0080 to U+009F), and
// bytes that are not part of well-formed UTF-8, written as \n, \t, \r or \xNN, so that a name
// in a message can neither move the cursor nor set the terminal's title. Messages print names
// through it; the JSON and the database keep the exact bytes.
std::string terminal_text(const std::string& bytes);

// The bytes up to the first zero byte as the characters U+0000 to U+00FF, in UTF-8: the
// report's bytes map one to one onto these characters.
void latin1_to_utf8(const char* bytes, std::string& text);

}  // namespace belvane
