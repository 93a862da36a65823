// One module_result as one line of JSON Lines (docs/index-format.md): valid UTF-8 JSON whatever
// bytes the module or its path holds, keys in a fixed order, ending with a line feed.
#pragma once

#include <string>

#include "record/collection_record.hpp"
#include "common/text_encoding.hpp"

namespace belvane {

// Room enough for the line of any module with a path of ordinary length (31 samples and the
// 128 list entries take under 5,000 bytes); a longer line still fits, in a larger buffer.
inline constexpr std::size_t usual_line_bytes = 8192;

// One encoded line, ending with a line feed: the first `length` code units of `units`. The
// buffer only grows, so that a line reused for the next module neither allocates nor clears.
struct json_line {
    std::u8string units;
    std::size_t length = 0;
};

// Replaces `line` with the encoded result.
void encode_json_line(const module_result& result, json_line& line);

}  // namespace belvane
