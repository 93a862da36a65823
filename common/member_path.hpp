// A member's path inside archives, from the outermost archive in, in its one text form: the
// JSON array of names that JSON Lines writes, the database's `member` column holds and the
// catalogue's page names are made of.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace belvane {

// The names as that JSON array: each name with utf8_with_replacements, escaped as RapidJSON
// escapes a string (`"`, `\\`, and control characters: \n or \u001F). True when no name
// needed a replacement.
bool member_json(const std::vector<std::string>& member, std::string& json);

// The names of a member array back: every JSON string escape is understood (\uXXXX, surrogate
// pairs; a lone surrogate becomes U+FFFD), and space between the tokens is passed over. False,
// with `names` unspecified, when `text` is no such array or anything but space follows it.
bool decode_member_array(std::string_view text, std::vector<std::string>& names);

// Walks a JSON array, which the database's lists of integers are too: `take` reads one element
// at `at` and moves `at` past it, false when there is none there. True when the text is the
// array and nothing but space after it.
bool walk_json_array(std::string_view text, const std::function<bool(std::size_t& at)>& take);

}  // namespace belvane
