// The two text forms that the database's columns hold beside plain text, each encoded and
// decoded here side by side: an archive member's names as a JSON array of strings
// (`member`), and lists of integers as a JSON array of numbers (`pattern_list`, `beside`,
// `unused`). JSON Lines writes the same member array.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace belvane {

// An archive member's names, from the outermost archive in, as the JSON array that JSON Lines
// and the database's `member` column hold: each name with utf8_with_replacements, escaped as
// RapidJSON escapes a string (`"`, `\\`, and control characters: \n or \u001F). True when no
// name needed a replacement.
bool member_json(const std::vector<std::string>& member, std::string& json);

// The names of a member array back: every JSON string escape is understood (\uXXXX, surrogate
// pairs; a lone surrogate becomes U+FFFD), and space between the tokens is passed over. False,
// with `names` unspecified, when `text` is no such array or anything but space follows it.
bool decode_member_array(std::string_view text, std::vector<std::string>& names);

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
