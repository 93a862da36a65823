// The text conversions the index's outputs share (common/text_encoding): UTF-8 told from what
// is not, bytes made into text for JSON and for a terminal, and ISO 8859-1 module text.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/text_encoding.hpp"

using namespace belvane;

namespace {

TEST(utf8_check, tells_valid_from_invalid) {
    const std::pair<const char*, bool> cases[] = {
        {"plain.mod", true},         {"caf\xC3\xA9", true},     {"\xE2\x82\xAC", true},
        {"\xF0\x9F\x8E\xB5", true},  {"caf\xE9", false},        {"\xC0\xAF", false},
        {"\xE0\x80\xAF", false},     {"\xED\xA0\x80", false},   {"\xF4\x90\x80\x80", false},
        {"\xC3", false},             {"\xE2\x82", false},       {"\x80", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(terminal_text, escapes_what_a_terminal_would_obey) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain/caf\xC3\xA9.mod", "plain/caf\xC3\xA9.mod"},
        // The title sequence, a line erase and a carriage return of a hostile member name.
        {"\x1B]2;PWNED\a\x1B[2K\rok", "\\x1b]2;PWNED\\x07\\x1b[2K\\rok"},
        {"a\nb\tc\x7F", "a\\nb\\tc\\x7f"},
        {std::string("nul\0in", 6), "nul\\x00in"},
        // C1 controls in UTF-8, and a lone byte that is no UTF-8 (CSI on 8-bit terminals).
        {"\xC2\x9B" "31m \xC2\xA0", "\\xc2\\x9b" "31m \xC2\xA0"},
        {"caf\xE9 \x9B", "caf\\xe9 \\x9b"},
    };
    for (const auto& [bytes, shown] : cases) EXPECT_EQ(terminal_text(bytes), shown) << shown;
}

// Each byte outside a well-formed sequence is one U+FFFD (EF BF BD), so a cut sequence of two
// bytes gives two; what is well-formed stays as it is.
TEST(utf8_with_replacements, gives_one_replacement_a_byte_outside_utf8) {
    struct replacement_case {
        std::string bytes;
        std::string text;
        bool untouched;
    };
    const replacement_case cases[] = {
        {"", "", true},
        {"songs/caf\xC3\xA9 \xF0\x9F\x8E\xB5.mod", "songs/caf\xC3\xA9 \xF0\x9F\x8E\xB5.mod", true},
        {"caf\xE9.mod", "caf\xEF\xBF\xBD.mod", false},
        {"\xC3", "\xEF\xBF\xBD", false},
        {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"a\xFF" "b\xC3\xA9", "a\xEF\xBF\xBD" "b\xC3\xA9", false},
    };
    for (const replacement_case& c : cases) {
        std::string text = "not cleared";
        EXPECT_EQ(utf8_with_replacements(c.bytes, text), c.untouched) << c.text;
        EXPECT_EQ(text, c.text);
    }
}

// A module's text: each byte is the character of that number, up to the first zero byte.
TEST(latin1_to_utf8, maps_each_byte_to_its_character_up_to_a_zero) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain title", "plain title"},
        {"caf\xE9", "caf\xC3\xA9"},
        {"\x7F\x80\xA0\xFF", "\x7F\xC2\x80\xC2\xA0\xC3\xBF"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& [bytes, text] : cases) {
        std::string converted = "not cleared";
        latin1_to_utf8(bytes.c_str(), converted);
        EXPECT_EQ(converted, text);
    }
}

}  // namespace
