// One module_result as one line of JSON Lines (docs/index-format.md): valid UTF-8 JSON whatever
// bytes the module or its path holds, keys in a fixed order, ending with a line feed.
#pragma once

#include <string>

#include "collection_record.hpp"
#include "text_encoding.hpp"

namespace belvane {

// Room enough for the line of any module with a path of ordinary length (31 samples and the
// 128 list entries take under 5,000 bytes); a longer line still fits, in a larger buffer.
inline constexpr std::size_t usual_line_bytes = 8192;

// Replaces `line` with the encoded result; its capacity is kept, so a reused string stops
// allocating once it has held the longest line.
void encode_json_line(const module_result& result, std::string& line);

}  // namespace belvane
