// One module_result as one line of JSON Lines (docs/index-format.md): valid UTF-8 JSON whatever
// bytes the module or its path holds, keys in a fixed order, ending with a line feed.
#pragma once

#include <string>

#include "collection_record.hpp"

namespace belvane {

// Replaces `line` with the encoded result; its capacity is kept, so a reused string stops
// allocating once it has held the longest line.
void encode_json_line(const module_result& result, std::string& line);

// Text as JSON takes it: every byte that is not part of a well-formed UTF-8 sequence becomes
// U+FFFD. True when nothing had to be replaced.
bool utf8_with_replacements(const std::string& bytes, std::string& text);

// Bytes 0 to 255 as the characters U+0000 to U+00FF, in UTF-8.
void latin1_to_utf8(const char* bytes, std::string& text);

}  // namespace belvane
