// The pieces the catalogue's pages share.
#include "catalogue/pages/page_parts_internal.hpp"

#include <chrono>
#include <cstdio>

namespace belvane {

namespace {

// Maps effect and note keys to fixed positions, and appends the HTML fragments that pages have in
// common to a page_text buffer. Several fragments come as an opening and a closing half, so the
// order of calls matters: page_head leaves the main element open for the page's content until
// page_end, and fact leaves a definition open until end_fact. Fixed tags go through markup(),
// while titles, terms and paths go through text(), which escapes them. The two JSON helpers append
// to a plain string instead, with the same escaping and digit code underneath.
struct effect_name {
    const char* key;
    const char* label;
};

// The effect commands by the database's keys, in the report's order.
constexpr effect_name effect_names[] = {
    {"0", "0 Arpeggio"}, {"1", "1 Slide up"}, {"2", "2 Slide down"},
    {"3", "3 Tone portamento"}, {"4", "4 Vibrato"}, {"5", "5 Portamento + vol. slide"},
    {"6", "6 Vibrato + vol. slide"}, {"7", "7 Tremolo"}, {"8", "8 (no effect)"},
    {"9", "9 Sample offset"}, {"A", "A Volume slide"}, {"B", "B Position jump"},
    {"C", "C Set volume"}, {"D", "D Pattern break"}, {"F_speed", "F Set speed"},
    {"F_bpm", "F Set BPM"}, {"E0", "E0 Set filter"}, {"E1", "E1 Fine slide up"},
    {"E2", "E2 Fine slide down"}, {"E3", "E3 Glissando"}, {"E4", "E4 Vibrato waveform"},
    {"E5", "E5 Set finetune"}, {"E6", "E6 Pattern loop"}, {"E7", "E7 Tremolo waveform"},
    {"E8", "E8 (no effect)"}, {"E9", "E9 Retrigger"}, {"EA", "EA Fine volume up"},
    {"EB", "EB Fine volume down"}, {"EC", "EC Note cut"}, {"ED", "ED Note delay"},
    {"EE", "EE Pattern delay"}, {"EF", "EF Invert loop"},
};

// Takes upper-case letters only, as the keys are spelled; a lower-case 'a' gives -1 and so makes
// its key unknown.
std::int32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The place of an effect key in effect_names (the report's order), read from the key itself:
// "0" to "D", "F_speed", "F_bpm", "E0" to "EF". Past the end for a key of no effect.
std::size_t effect_order(const std::string& key) {
    // The positions below are computed, not searched for, so they hold only while effect_names
    // keeps its order: 14 one-digit keys, the two F entries at 14 and 15, then the sixteen E
    // entries from 16. Moving or inserting a row means changing the numbers here.
    constexpr std::size_t none = std::size(effect_names);
    if (key.size() == 1) {
        const std::int32_t digit = hex_digit(key[0]);
        // Stops at 13 ("D") because "E" and "F" alone are no effects: E needs a second digit and F
        // is split into speed and BPM.
        return digit >= 0 && digit <= 13 ? static_cast<std::size_t>(digit) : none;
    }
    if (key == "F_speed") return 14;
    if (key == "F_bpm") return 15;
    if (key.size() == 2 && key[0] == 'E' && hex_digit(key[1]) >= 0) {
        // "EC" gives 16 + 12 = 28, the row of "EC Note cut".
        return 16 + static_cast<std::size_t>(hex_digit(key[1]));
    }
    return none;
}

std::string effect_label(const std::string& key) {
    const std::size_t order = effect_order(key);
    // An unknown key is shown as it is, so the table is never read past its end.
    return order < std::size(effect_names) ? effect_names[order].label : key;
}

// The place of a note key among C-3 to B-5 ("C-3", "C#3", ... "B-5"), or -1.
std::int32_t note_order(const std::string& key) {
    // Two characters per semitone, so semitone n starts at 2 * n; a natural is padded with '-' to
    // keep that step even.
    constexpr const char* names = "C-C#D-D#E-F-F#G-G#A-A#B-";
    if (key.size() != 3 || key[2] < '3' || key[2] > '5') return -1;
    for (std::int32_t semitone = 0; semitone < 12; ++semitone) {
        if (key[0] == names[2 * semitone] && key[1] == names[2 * semitone + 1]) {
            // "F#4" is semitone 6 of the second octave: (4 - 3) * 12 + 6 = 18. The range runs from
            // 0 for "C-3" to 35 for "B-5".
            return (key[2] - '3') * 12 + semitone;
        }
    }
    return -1;
}

void root_link(page_text& page, page_place place) {
    if (place == page_place::subfolder) markup(page, "../");
}

void page_head(page_text& page, std::string_view title, page_place place,
               const site_assets& assets) {
    // The policy denies whatever it does not list, so inline scripts and inline styles do not run
    // on these pages; a new kind of resource needs its own entry here.
    markup(page,
           "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
           "script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self'; base-uri 'none'; "
           "form-action 'none'\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n<title>");
    text(page, title);
    markup(page, "</title>\n<link rel=\"stylesheet\" href=\"");
    // Each link in the head repeats this prefix, since a page one folder down reaches the assets
    // and the main pages only through "../".
    root_link(page, place);
    markup(page, "assets/");
    text(page, assets.stylesheet);
    markup(page, "\">\n<link rel=\"icon\" type=\"image/svg+xml\" href=\"");
    root_link(page, place);
    markup(page, "assets/");
    text(page, assets.icon);
    markup(page, "\">\n</head>\n<body>\n<header class=\"site\"><a class=\"home\" href=\"");
    root_link(page, place);
    markup(page, "index.html\">Belvane catalogue</a><nav aria-label=\"Site\"><a href=\"");
    root_link(page, place);
    markup(page, "index.html\">Overview</a> <a href=\"");
    root_link(page, place);
    markup(page, "modules.html\">Modules</a></nav></header>\n<main>\n");
}

void page_end(page_text& page) {
    markup(page,
           "</main>\n<footer>Written by belvane-index from the collection's database.</footer>\n"
           "</body>\n</html>\n");
}

void fact(page_text& page, std::string_view term) {
    markup(page, "<dt>");
    text(page, term);
    markup(page, "</dt><dd>");
}

void end_fact(page_text& page) { markup(page, "</dd>\n"); }

void bytes_fact(page_text& page, std::string_view term, std::int64_t bytes) {
    fact(page, term);
    count(page, bytes);
    markup_either(page, bytes == 1, " byte", " bytes");
    end_fact(page);
}

void integer_list(page_text& page, const std::vector<std::int32_t>& values, std::size_t end) {
    // `end` is a limit on how many values are shown, and may exceed the list: {3, 5, 8} with an
    // end of 2 gives "3, 5".
    for (std::size_t i = 0; i < end && i < values.size(); ++i) {
        if (i > 0) markup(page, ", ");
        number(page, values[i]);
    }
}

void utc_time(page_text& page, std::int64_t nanoseconds) {
    // The calendar of the standard library, not the system's, which may know no time before
    // 1970; every 64-bit count of nanoseconds (1677 to 2262) has a four-digit year.
    using namespace std::chrono;
    const sys_seconds time{seconds{nanoseconds / 1000000000}};  // toward 1970, as ever shown
    // floor, not a truncating cast, keeps the time of day from going negative before 1970:
    // -1500000000 ns becomes -1 s, which lies in 1969-12-31 at 23:59:59.
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss<seconds> clock{time - day};
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02u-%02u %02d:%02d:%02d UTC", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    text(page, stamp);
}

void module_table_head(page_text& page, const database_features& features) {
    markup(page, "<thead><tr><th scope=\"col\">Path</th>");
    // The column exists only when the database has the feature, so the rows under this head must
    // include or omit their member cell by the same flag.
    if (features.member) markup(page, "<th scope=\"col\">Member</th>");
    markup(page,
           "<th scope=\"col\">Title</th><th scope=\"col\">Channels</th>"
           "<th scope=\"col\">Length</th><th scope=\"col\">Songs</th><th scope=\"col\">Size</th>"
           "<th scope=\"col\">Status</th></tr></thead>\n");
}

void json_text(std::string& out, std::string_view bytes) {
    out += '"';
    append_script_text(out, bytes);
    out += '"';
}

void json_number(std::string& out, std::int64_t value) {
    // Borrows number() through a temporary page, so that JSON gets bare digits without thousands
    // separators.
    page_text digits;
    number(digits, value);
    out += digits.bytes;
}

void shown_path_code(page_text& page, const std::string& shown, const std::string& full) {
    markup(page, "<code");
    if (!full.empty()) {
        markup(page, " title=\"");
        // Quotes in the path become character references here, so they cannot end the title
        // attribute early.
        text(page, full);
        markup(page, "\"");
    }
    markup(page, ">");
    text(page, shown);
    markup(page, "</code>");
}

}  // namespace belvane
