// Inside the database room: the text form of its lists of integers, encoded and decoded side
// by side, a JSON array of numbers (`pattern_list`, `beside`, `unused`). The member array, the
// other text form its columns hold, is common/member_path's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace belvane {

// "[0,1,-3]": the entries [first, end) of `values`.
template <typename Values>
void encode_integer_list(std::string& out, const Values& values, std::int32_t first,
                         std::int32_t end);

// The numbers of an integer list back. False when `text` is not such a list or a number does
// not fit 32 bits.
bool decode_integer_list(std::string_view text, std::vector<std::int32_t>& values);

// Appends the decimal digits of `value`.
void append_integer(std::string& out, std::int32_t value);

template <typename Values>
void encode_integer_list(std::string& out, const Values& values, std::int32_t first,
                         std::int32_t end) {
    out.clear();
    out += '[';
    for (std::int32_t i = first; i < end; ++i) {
        if (i > first) out += ',';
        append_integer(out, values[i]);
    }
    out += ']';
}

}  // namespace belvane
