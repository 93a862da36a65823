// The catalogue's escapers and number formats.
#include "catalogue/pages/page_text_internal.hpp"

#include <algorithm>
#include <charconv>

#include "common/text_encoding.hpp"

namespace belvane {

namespace {

// The characters a page shows for `bytes`, one call of `emit` per code point, as UTF-8.
template <typename Emit>
void display_characters(std::string_view bytes, Emit emit) {
    std::string valid;
    // Repairing comes first because the loop takes each length from the lead byte alone; a
    // sequence cut short would make the view run past the end of the string.
    utf8_with_replacements(std::string(bytes), valid);
    for (std::size_t at = 0; at < valid.size();) {
        const auto lead = static_cast<std::uint8_t>(valid[at]);
        // Lead bytes below 0xE0 start two bytes, below 0xF0 three, the rest four; continuation
        // bytes never stand here, as `at` moves by whole characters.
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::string_view character(valid.data() + at, length);
        at += length;
        if (lead < 0x20) {
            // The control picture of the byte: U+2400 + byte, E2 90 80 + byte.
            const char picture[] = {'\xE2', '\x90', static_cast<char>(0x80 + lead)};
            emit(std::string_view(picture, 3));
        } else if (lead == 0x7F) {
            emit("\xE2\x90\xA1");  // U+2421 SYMBOL FOR DELETE
        } else if (lead == 0xC2 && static_cast<std::uint8_t>(character[1]) < 0xA0) {
            emit("\xEF\xBF\xBD");  // a C1 control: no picture exists
        } else {
            emit(character);
        }
    }
}

// True when every byte is printable ASCII that needs no escape: most text, passed on at once.
bool plain_text(std::string_view bytes, bool for_script) {
    for (const char c : bytes) {
        const auto b = static_cast<std::uint8_t>(c);
        // Bytes from 0x7F up count as not plain, so any non-ASCII text takes the slow path, where
        // its UTF-8 is checked.
        if (b < 0x20 || b >= 0x7F || c == '<' || c == '>' || c == '&' || c == '"' || c == '\'') {
            return false;
        }
        // A backslash means nothing in HTML but starts an escape in a script string, so only the
        // script caller rejects it.
        if (for_script && c == '\\') return false;
    }
    return true;
}

}  // namespace

void append_html(std::string& out, std::string_view bytes) {
    if (plain_text(bytes, false)) {
        out += bytes;
        return;
    }
    display_characters(bytes, [&](std::string_view c) {
        // Looking at the first byte is enough: in UTF-8 the bytes of a longer character are all
        // 0x80 or above and match none of these cases.
        switch (c[0]) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    });
}

void append_script_text(std::string& out, std::string_view bytes) {
    if (plain_text(bytes, true)) {
        out += bytes;
        return;
    }
    constexpr char hex[] = "0123456789abcdef";
    const auto escape = [&](unsigned code) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(code >> shift) & 0xF];
    };
    display_characters(bytes, [&](std::string_view c) {
        const auto lead = static_cast<std::uint8_t>(c[0]);
        // Must come before the test for longer characters, which would pass these two separators
        // through unescaped.
        if (c == "\xE2\x80\xA8" || c == "\xE2\x80\xA9") {
            escape(c[2] == '\xA8' ? 0x2028 : 0x2029);
        } else if (c.size() > 1) {
            out += c;
        } else if (c[0] == '"' || c[0] == '\\') {
            out += '\\';
            out += c[0];
        } else if (lead < 0x20 || lead == 0x7F || c[0] == '<' || c[0] == '>' || c[0] == '&' ||
                   c[0] == '\'') {
            escape(lead);
        } else {
            out += c;
        }
    });
}

void number(page_text& page, std::int64_t value) {
    // The longest value, the lowest 64-bit integer, takes 20 characters. to_chars writes no
    // terminator, so the text is appended by its end pointer.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    page.bytes.append(digits, end);
}

void count(page_text& page, std::int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const char* first = digits;
    // The sign is written first and left out of the length, or it would shift the grouping: -1234
    // must give "-1,234".
    if (*first == '-') page.bytes += *first++;
    const auto length = end - first;
    for (auto i = 0; i < length; ++i) {
        // A comma goes where the digits still to come are a multiple of three: in 20000 that is at
        // i = 2, giving "20,000". Testing i > 0 keeps 123456 from starting with one.
        if (i > 0 && (length - i) % 3 == 0) page.bytes += ',';
        page.bytes += first[i];
    }
}

void tenths(page_text& page, std::int64_t value_in_tenths) {
    // Written apart from the digits because the whole part may be 0: -5 gives "-0.5".
    if (value_in_tenths < 0) page.bytes += '-';
    // In magnitude, which the lowest value has only unsigned.
    const std::uint64_t magnitude = value_in_tenths < 0 ? 0 - static_cast<std::uint64_t>(value_in_tenths)
                                                        : static_cast<std::uint64_t>(value_in_tenths);
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, magnitude / 10).ptr;
    page.bytes.append(digits, end);
    // A zero tenth is dropped: 125 gives "12.5" but 120 gives "12".
    if (magnitude % 10 != 0) {
        page.bytes += '.';
        page.bytes += static_cast<char>('0' + magnitude % 10);
    }
}

void duration(page_text& page, std::int64_t milliseconds) {
    // Rounded to whole seconds without adding to the value, which may be the largest there is.
    const std::int64_t ms = std::max<std::int64_t>(0, milliseconds);
    // Rounding happens before the split into units, so a carry reaches them all: 59500 ms is 60 s
    // and shows as 1:00, and 3599500 ms shows as 1:00:00.
    const std::int64_t seconds = ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
    // Holds only for 0 to 99; the callers pass remainders of 60.
    const auto two_digits = [&](std::int64_t value) {
        page.bytes += static_cast<char>('0' + value / 10);
        page.bytes += static_cast<char>('0' + value % 10);
    };
    if (seconds >= 3600) {
        number(page, seconds / 3600);
        page.bytes += ':';
        two_digits(seconds / 60 % 60);
    } else {
        number(page, seconds / 60);
    }
    page.bytes += ':';
    two_digits(seconds % 60);
}

}  // namespace belvane
