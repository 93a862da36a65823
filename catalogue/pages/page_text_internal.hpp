// The only ways text reaches the catalogue's pages and its script data. Titles, sample names,
// tags and paths are bytes anyone wrote: every one of them passes through append_html or
// append_script_text, and markup is written only from string literals (markup()), so that no
// value can become markup by mistake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace belvane {

// Bytes as text, for HTML text and attribute values alike: invalid UTF-8 becomes U+FFFD, C0
// controls and DEL become their control pictures (U+2400 to U+241F, U+2421), C1 controls
// become U+FFFD, and < > & " ' become character references.
void append_html(std::string& out, std::string_view bytes);

// The same characters inside a JavaScript or JSON string literal (without the quotes): " and
// backslash escaped, and < > & ' U+2028 U+2029 and any control as \uXXXX, so that neither "</script>"
// nor "<!--" nor a line separator can end the string or the script.
void append_script_text(std::string& out, std::string_view bytes);

// A page being written: markup from literals, text escaped, numbers formatted.
struct page_text {
    std::string bytes;
};

template <std::size_t length>
void markup(page_text& page, const char (&literal)[length]) {
    page.bytes.append(literal, length - 1);
}
// One of two literals, as `first` says.
template <std::size_t one_length, std::size_t other_length>
void markup_either(page_text& page, bool first, const char (&one)[one_length],
                   const char (&other)[other_length]) {
    if (first) {
        page.bytes.append(one, one_length - 1);
    } else {
        page.bytes.append(other, other_length - 1);
    }
}
inline void text(page_text& page, std::string_view bytes) { append_html(page.bytes, bytes); }
// Digits only: no separator, for attributes and coordinates.
void number(page_text& page, std::int64_t value);
// With thousands separators, for reading: 20,000.
void count(page_text& page, std::int64_t value);
// A value in tenths, as "12.5" (no separator): for SVG coordinates.
void tenths(page_text& page, std::int64_t value_in_tenths);
// Milliseconds as m:ss, or h:mm:ss from an hour, rounded to the second; any value (a negative
// one shows as 0:00).
void duration(page_text& page, std::int64_t milliseconds);

}  // namespace belvane
