// UTF-8 checks and ISO 8859-1 decoding for the index's outputs.
#include "common/text_encoding.hpp"

#include <cstddef>
#include <cstdint>

namespace belvane {

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when the byte there starts none
// (overlong forms, surrogates and code points past U+10FFFF are not well formed).
std::size_t utf8_sequence_length(const std::string& bytes, std::size_t at) {
    // Past the end this reads as zero, which no test below takes as a continuation byte, so a
    // sequence cut short by the end of the string gives 0 without a bounds check in each branch.
    const auto byte = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<std::uint8_t>(bytes[i]) : std::uint8_t{0};
    };
    // The default bounds are those of a plain continuation byte; the second byte of some leads
    // needs narrower ones.
    const auto continuation = [](std::uint8_t b, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
        return b >= low && b <= high;
    };
    const std::uint8_t lead = byte(at);
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong forms of ASCII, so the two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) return continuation(byte(at + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After E0 a second byte below A0 would be overlong, and after ED one above 9F would be a
        // surrogate: ED A0 80 (U+D800) gives 0, ED 9F BF (U+D7FF) gives 3.
        const std::uint8_t low = lead == 0xE0 ? 0xA0 : 0x80;
        const std::uint8_t high = lead == 0xED ? 0x9F : 0xBF;
        return continuation(byte(at + 1), low, high) && continuation(byte(at + 2)) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
        // U+10FFFF.
        const std::uint8_t low = lead == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t high = lead == 0xF4 ? 0x8F : 0xBF;
        return continuation(byte(at + 1), low, high) && continuation(byte(at + 2)) &&
                       continuation(byte(at + 3))
                   ? 4
                   : 0;
    }
    return 0;
}

}  // namespace

// The backslash itself is copied as it stands, so a name that holds a backslash and an n looks the
// same as one with a line feed: the result is for reading and cannot be turned back into the
// bytes.
std::string terminal_text(const std::string& bytes) {
    constexpr char hex_digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    const auto escape = [&](std::uint8_t byte) {
        switch (byte) {
            case '\n': text += "\\n"; return;
            case '\t': text += "\\t"; return;
            case '\r': text += "\\r"; return;
            default:
                text += "\\x";
                text += hex_digits[byte >> 4];
                text += hex_digits[byte & 0x0F];
        }
    };
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lead = static_cast<std::uint8_t>(bytes[at]);
        const std::size_t length = utf8_sequence_length(bytes, at);
        // U+0080 to U+009F are C2 80 to C2 9F: the C1 controls, which some terminals obey.
        const bool c1_control = length == 2 && lead == 0xC2 && static_cast<std::uint8_t>(bytes[at + 1]) < 0xA0;
        if (length == 0 || lead < 0x20 || lead == 0x7F || c1_control) {
            // A malformed byte is escaped alone, so that the next one is tried as a fresh start:
            // E2 41 becomes \xe2A. A control character is escaped whole, so C2 9B becomes
            // \xc2\x9b.
            const std::size_t count = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < count; ++i) escape(static_cast<std::uint8_t>(bytes[at + i]));
            at += count;
            continue;
        }
        text.append(bytes, at, length);
        at += length;
    }
    return text;
}

// Empty text is valid, and so is a zero byte, which counts as a sequence of one.
bool is_valid_utf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_sequence_length(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// `text` is cleared before `bytes` is read, so the two must not be the same string.
bool utf8_with_replacements(const std::string& bytes, std::string& text) {
    text.clear();
    bool valid = true;
    for (std::size_t at = 0; at < bytes.size();) {
        // Runs of ASCII, nearly all of a path, go in one piece.
        const std::size_t run = at;
        while (at < bytes.size() && static_cast<std::uint8_t>(bytes[at]) < 0x80) ++at;
        text.append(bytes, run, at - run);
        if (at == bytes.size()) break;
        const std::size_t length = utf8_sequence_length(bytes, at);
        if (length == 0) {
            // One U+FFFD for each bad byte, not for each broken sequence: E2 82 followed by "A"
            // gives two of them and then the "A".
            text += "\xEF\xBF\xBD";
            valid = false;
            ++at;
        } else {
            text.append(bytes, at, length);
            at += length;
        }
    }
    return valid;
}

void latin1_to_utf8(const char* bytes, std::string& text) {
    text.clear();
    for (const char* p = bytes; *p != 0;) {
        const char* run = p;
        while (*p != 0 && static_cast<std::uint8_t>(*p) < 0x80) ++p;
        text.append(run, static_cast<std::size_t>(p - run));
        if (*p == 0) break;
        // Taken as unsigned, since the shift below would otherwise carry the sign of a negative
        // char into the lead byte.
        const auto b = static_cast<std::uint8_t>(*p++);
        // Two bytes hold any value from 80 to FF: E9 gives C0 | 3 = C3, then 80 | 29 = A9.
        text.push_back(static_cast<char>(0xC0 | (b >> 6)));
        text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
}

}  // namespace belvane
