/*
 * Turns a list of names into the text of a JSON array and back. Writing is one pass in
 * member_json, which first has each name made valid UTF-8 and then escapes it byte by byte.
 * Reading is split in two: walk_json_array handles the brackets, commas and space, and a callback
 * reads each element, which for decode_member_array is a string read by decode_string. One
 * position, `at`, is passed by reference through all of them, so each step must leave it just past
 * what it took.
 */
#include "common/member_path.hpp"

#include <cstdint>
#include <functional>

#include "common/text_encoding.hpp"

namespace belvane {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Nothing but space follows the array's end at `at`.
bool ends_at(std::string_view text, std::size_t at) {
    while (at < text.size() && is_json_space(text[at])) ++at;
    return at == text.size();
}

// Appends `code` as one to four bytes of UTF-8, six bits to each byte after the first: 0x20AC
// gives E2 82 AC.
void append_code_point(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads the text of one JSON string, `at` just past its opening quote and, on success, past
// its closing one.
bool decode_string(std::string_view text, std::size_t& at, std::string& name) {
    const auto hex4 = [&](std::uint32_t& value) {
        // All four digits must be there before any is read, so the loop needs no bounds check of
        // its own.
        if (at + 4 > text.size()) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            value <<= 4;
            if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    };
    for (;;) {
        if (at >= text.size()) return false;
        const char c = text[at++];
        if (c == '"') return true;
        // Bytes of a multi-byte character pass through one at a time; in UTF-8 none of them can
        // equal a quote or a backslash.
        if (c != '\\') {
            name += c;
            continue;
        }
        if (at >= text.size()) return false;
        const char escaped = text[at++];
        std::uint32_t code = 0;
        switch (escaped) {
            case '"': case '\\': case '/': name += escaped; break;
            case 'b': name += '\b'; break;
            case 'f': name += '\f'; break;
            case 'n': name += '\n'; break;
            case 'r': name += '\r'; break;
            case 't': name += '\t'; break;
            case 'u': {
                if (!hex4(code)) return false;
                std::uint32_t low = 0;
                if (code >= 0xD800 && code < 0xDC00 && at + 1 < text.size() && text[at] == '\\' &&
                    text[at + 1] == 'u') {
                    at += 2;
                    if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                } else if (code >= 0xD800 && code < 0xE000) {
                    code = 0xFFFD;  // a lone surrogate
                }
                append_code_point(name, code);
                break;
            }
            default: return false;
        }
    }
}

}  // namespace

bool member_json(const std::vector<std::string>& member, std::string& json) {
    static constexpr char digits[] = "0123456789ABCDEF";
    json.assign(1, '[');
    bool valid = true;
    std::string name;
    for (std::size_t i = 0; i < member.size(); ++i) {
        // The call stands left of && so that it runs for every name, even after an earlier one
        // needed a replacement.
        valid = utf8_with_replacements(member[i], name) && valid;
        json += i > 0 ? ",\"" : "\"";
        for (const char c : name) {
            // Unsigned, so that bytes from 0x80 up count as above 0x20 and are copied as they are.
            const auto b = static_cast<std::uint8_t>(c);
            if (c == '"' || c == '\\') {
                json += '\\';
                json += c;
            } else if (b >= 0x20) {
                json += c;
            } else if (c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
                json += '\\';
                json += "btn?fr"[b - 8];
            } else {
                json += "\\u00";
                json += digits[b >> 4];
                json += digits[b & 0x0F];
            }
        }
        json += '"';
    }
    json += ']';
    return valid;
}

bool walk_json_array(std::string_view text, const std::function<bool(std::size_t& at)>& take) {
    std::size_t at = 0;
    const auto skip_space = [&] {
        while (at < text.size() && is_json_space(text[at])) ++at;
    };
    skip_space();
    if (at >= text.size() || text[at++] != '[') return false;
    skip_space();
    // An empty array ends here, before `take` is asked for an element.
    if (at < text.size() && text[at] == ']') return ends_at(text, at + 1);
    for (;;) {
        skip_space();
        // `at` may already be at the text's end here, so `take` has to check the bound itself. It
        // also runs after every comma, so a "]" there is accepted only if `take` accepts it.
        if (!take(at)) return false;
        skip_space();
        if (at >= text.size()) return false;
        if (text[at] == ']') return ends_at(text, at + 1);
        if (text[at++] != ',') return false;
    }
}

bool decode_member_array(std::string_view text, std::vector<std::string>& names) {
    names.clear();
    return walk_json_array(text, [&](std::size_t& at) {
        // The name is added only once its opening quote is seen, and decode_string then fills it
        // in place; a failure part way leaves the unfinished name in `names`.
        return at < text.size() && text[at++] == '"' && decode_string(text, at, names.emplace_back());
    });
}

}  // namespace belvane
