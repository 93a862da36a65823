#include "database/stored_text_internal.hpp"

#include <charconv>
#include <system_error>

#include "common/member_path.hpp"

namespace belvane {

void append_integer(std::string& out, std::int32_t value) {
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

bool decode_integer_list(std::string_view text, std::vector<std::int32_t>& values) {
    values.clear();
    return walk_json_array(text, [&](std::size_t& at) {
        std::int32_t value = 0;
        const char* first = text.data() + at;
        // from_chars takes no '+' and no leading space, as JSON numbers have neither.
        const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
        if (error != std::errc() || end == first) return false;
        values.push_back(value);
        at = static_cast<std::size_t>(end - text.data());
        return true;
    });
}

}  // namespace belvane
