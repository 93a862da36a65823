// The database's two text forms, encoded and decoded: the member array and the integer lists.
// Decoding what was encoded gives the input back (names that are not UTF-8 come back as
// utf8_with_replacements made them), and malformed text is refused, never read past its end.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/text_encoding.hpp"
#include "common/member_path.hpp"
#include "database/stored_text_internal.hpp"

using namespace belvane;

namespace {

struct member_case {
    std::vector<std::string> names;
    std::string text;                  // as member_json writes it, worked out by hand
    std::vector<std::string> decoded;  // what decoding gives back
};

const std::vector<member_case>& member_cases() {
    static const std::vector<member_case> cases = {
        {{}, "[]", {}},
        {{""}, "[\"\"]", {""}},
        {{"a.mod"}, "[\"a.mod\"]", {"a.mod"}},
        {{"outer.lha", "inner.zip", "songs/a.mod"}, "[\"outer.lha\",\"inner.zip\",\"songs/a.mod\"]",
         {"outer.lha", "inner.zip", "songs/a.mod"}},
        {{"say \"hi\".mod"}, "[\"say \\\"hi\\\".mod\"]", {"say \"hi\".mod"}},
        {{"back\\slash\\"}, "[\"back\\\\slash\\\\\"]", {"back\\slash\\"}},
        {{"\b\t\n\f\r"}, "[\"\\b\\t\\n\\f\\r\"]", {"\b\t\n\f\r"}},
        {{std::string("nul\0\x01\x1F", 6)}, "[\"nul\\u0000\\u0001\\u001F\"]",
         {std::string("nul\0\x01\x1F", 6)}},
        {{"del\x7F", "caf\xC3\xA9", "\xF0\x9F\x8E\xB5"}, "[\"del\x7F\",\"caf\xC3\xA9\",\"\xF0\x9F\x8E\xB5\"]",
         {"del\x7F", "caf\xC3\xA9", "\xF0\x9F\x8E\xB5"}},
        // A byte that is no UTF-8 becomes U+FFFD: the name comes back replaced.
        {{"caf\xE9.mod", "ok"}, "[\"caf\xEF\xBF\xBD.mod\",\"ok\"]", {"caf\xEF\xBF\xBD.mod", "ok"}},
        {{"\xC3", "\",\\"}, "[\"\xEF\xBF\xBD\",\"\\\",\\\\\"]", {"\xEF\xBF\xBD", "\",\\"}},
    };
    return cases;
}

TEST(stored_text, member_arrays_come_back_as_they_went) {
    for (const member_case& c : member_cases()) {
        std::string text;
        const bool valid = member_json(c.names, text);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(valid, c.names == c.decoded) << c.text;
        std::vector<std::string> names = {"not cleared"};
        ASSERT_TRUE(decode_member_array(text, names)) << text;
        EXPECT_EQ(names, c.decoded) << text;
        // What came back encodes to the same text again.
        std::string again;
        EXPECT_TRUE(member_json(names, again));
        EXPECT_EQ(again, text);
    }
}

TEST(stored_text, member_arrays_of_other_spellings_are_read) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {" [ \"a\" ,\n\t\"b\" ] ", {"a", "b"}},
        {"[\"\\/\\u00e9\\u00C9\"]", {"/\xC3\xA9\xC3\x89"}},
        {"[\"\\ud83c\\udfb5\"]", {"\xF0\x9F\x8E\xB5"}},  // a surrogate pair: U+1F3B5
        {"[\"\\ud800x\"]", {"\xEF\xBF\xBDx"}},           // a lone surrogate: U+FFFD
        {"[\"\\udc00\"]", {"\xEF\xBF\xBD"}},
    };
    for (const auto& [text, expected] : cases) {
        std::vector<std::string> names;
        ASSERT_TRUE(decode_member_array(text, names)) << text;
        EXPECT_EQ(names, expected) << text;
    }
}

TEST(stored_text, malformed_member_arrays_are_refused) {
    const std::string cases[] = {
        "", " ", "[", "]", "\"a\"", "{\"a\"}", "[a]", "[1]", "[\"a\",]", "[,\"a\"]",
        "[\"a\" \"b\"]", "[\"a\"", "[\"a", "[\"a\\\"]", "[\"\\x\"]", "[\"\\u12\"]",
        "[\"\\u12G4\"]", "[\"\\ud800\\u0041\"]", "[\"\\ud800\\udbff\"]", "[\"a\"],", "[] x",
    };
    for (const std::string& text : cases) {
        std::vector<std::string> names;
        EXPECT_FALSE(decode_member_array(text, names)) << text;
    }
    // Every cut of a valid array short of its end is refused, and nothing reads past the cut.
    const std::string whole = "[\"a\\\"b\",\"\\u00e9\\ud83c\\udfb5\",\"c\\\\\"]";
    for (std::size_t length = 0; length < whole.size(); ++length) {
        const std::string cut = whole.substr(0, length);
        std::vector<std::string> names;
        EXPECT_FALSE(decode_member_array(cut, names)) << cut;
    }
}

TEST(stored_text, integer_lists_come_back_as_they_went) {
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    const std::pair<std::vector<std::int32_t>, std::string> cases[] = {
        {{}, "[]"},
        {{0}, "[0]"},
        {{1, 2, -3}, "[1,2,-3]"},
        {{127, 0, 0, 64}, "[127,0,0,64]"},
        {{lowest, highest}, "[-2147483648,2147483647]"},
    };
    for (const auto& [values, text] : cases) {
        std::string encoded = "not cleared";
        encode_integer_list(encoded, values, 0, static_cast<std::int32_t>(values.size()));
        EXPECT_EQ(encoded, text);
        std::vector<std::int32_t> decoded = {99};
        ASSERT_TRUE(decode_integer_list(encoded, decoded)) << encoded;
        EXPECT_EQ(decoded, values) << encoded;
    }
    // A range of the entries, as `beside` takes it from the pattern list.
    const std::array<std::int32_t, 4> list = {5, 6, 7, 8};
    std::string encoded;
    encode_integer_list(encoded, list, 1, 3);
    EXPECT_EQ(encoded, "[6,7]");
    encode_integer_list(encoded, list, 2, 2);
    EXPECT_EQ(encoded, "[]");
}

TEST(stored_text, malformed_integer_lists_are_refused) {
    std::vector<std::int32_t> values;
    ASSERT_TRUE(decode_integer_list(" [ 1 ,\n2 ] ", values));
    EXPECT_EQ(values, (std::vector<std::int32_t>{1, 2}));
    const std::string cases[] = {
        "", "[", "1", "[1", "[1,", "[1,]", "[,1]", "[1 2]", "[a]", "[\"1\"]", "[1.5]", "[-]",
        "[+1]", "[--1]", "[2147483648]", "[-2147483649]", "[99999999999999999999]", "{1}", "[1]2",
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(decode_integer_list(text, values)) << text;
    }
}

}  // namespace
