// The pages' markup. Every value goes through text(), count() and the other formats of
// page_text; markup() takes string literals only.
#include "catalogue_pages.hpp"

#include <algorithm>
#include <ctime>
#include <string_view>

#include "collection_record.hpp"
#include "site_names.hpp"
#include "svg_chart.hpp"

namespace belvane {

namespace {

// Where a page lies: the site's root, or one folder below it.
enum class page_place { root, subfolder };

// One entry of the effect table. Only label is read in the code below: effect_order works out an
// entry's index from the key's letters without searching for it, so an entry that is moved, added
// or removed here must be matched by the numbers there.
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

// Gives 0 to 15 for '0' to '9' and 'A' to 'F', and -1 for any other character. Lower-case letters
// give -1 too, so a key such as "e1" or "a" is taken as no effect.
std::int32_t hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The place of an effect key in effect_names (the report's order), read from the key itself:
// "0" to "D", "F_speed", "F_bpm", "E0" to "EF". Past the end for a key of no effect.
std::size_t effect_order(const std::string& key) {
    // One past the last index, which serves as "not found". It also sorts such keys behind the
    // known effects in usage_section and makes effect_label fall back to the key.
    constexpr std::size_t none = std::size(effect_names);
    // One-character keys stop at 'D' (13). "E" and "F" alone would give 14 and 15, which are the
    // places of F_speed and F_bpm, so the range check sends them to none.
    if (key.size() == 1) {
        const std::int32_t digit = hex_digit(key[0]);
        return digit >= 0 && digit <= 13 ? static_cast<std::size_t>(digit) : none;
    }
    if (key == "F_speed") return 14;
    if (key == "F_bpm") return 15;
    // The sixteen extended commands follow the first sixteen entries in the order of their second
    // digit: "EA" gives 16 + 10 = 26, the entry labelled "EA Fine volume up". A key such as "EG"
    // fails the digit test and falls through to none.
    if (key.size() == 2 && key[0] == 'E' && hex_digit(key[1]) >= 0) {
        return 16 + static_cast<std::size_t>(hex_digit(key[1]));
    }
    return none;
}

// A key that effect_order does not know is shown as it stands, so a counter with an unexpected key
// still gets a labelled bar instead of being dropped.
std::string effect_label(const std::string& key) {
    const std::size_t order = effect_order(key);
    return order < std::size(effect_names) ? effect_names[order].label : key;
}

// The place of a note key among C-3 to B-5 ("C-3", "C#3", ... "B-5"), or -1.
std::int32_t note_order(const std::string& key) {
    // Two characters for each semitone, so semitone n starts at 2 * n. Natural notes are padded
    // with '-' to keep that width.
    constexpr const char* names = "C-C#D-D#E-F-F#G-G#A-A#B-";
    // The length is tested first, since the tests after it read the third character. Octaves other
    // than 3, 4 and 5 are turned away here, which keeps the result within 0 to 35.
    if (key.size() != 3 || key[2] < '3' || key[2] > '5') return -1;
    for (std::int32_t semitone = 0; semitone < 12; ++semitone) {
        if (key[0] == names[2 * semitone] && key[1] == names[2 * semitone + 1]) {
            // "C-3" gives 0, "D#4" gives 1 * 12 + 3 = 15 and "B-5" gives 2 * 12 + 11 = 35.
            // usage_section uses the number directly as an index into its bars.
            return (key[2] - '3') * 12 + semitone;
        }
    }
    return -1;
}

// Writes the step up to the site's root, or nothing on a page that already lies there. It goes
// inside an open href, directly before a path counted from the root; a link written without it
// would break on the pages in subfolders.
void root_link(page_text& page, page_place place) {
    if (place == page_place::subfolder) markup(page, "../");
}

// Writes everything up to and including the opening main tag, which page_end closes. The place
// must be the folder the page is really written to, since the stylesheet, the icon and the site's
// links are all relative to it.
void page_head(page_text& page, std::string_view title, page_place place,
               const site_assets& assets) {
    // The content policy lets scripts and styles come from the site's own files alone, so a
    // browser refuses an inline script, style element or style attribute. That is why table_page
    // loads its rows from modules.js instead of carrying them in the page. Images may also be data
    // URLs, and media-src lets listen_section's audio load. A new kind of resource needs its own
    // directive, because default-src is 'none'.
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

// Closes the main, body and html elements that page_head left open. Each page function calls it
// once on every way out, including the early return of module_page.
void page_end(page_text& page) {
    markup(page,
           "</main>\n<footer>Written by belvane-index from the collection's database.</footer>\n"
           "</body>\n</html>\n");
}

// Opens a term and leaves its dd element open: the caller writes the value with whichever formats
// it needs and then calls end_fact. The calls must come in pairs, inside the dl of facts_section.
void fact(page_text& page, std::string_view term) {
    markup(page, "<dt>");
    text(page, term);
    markup(page, "</dt><dd>");
}

void end_fact(page_text& page) { markup(page, "</dd>\n"); }

// A whole fact whose value is a size. It calls both fact and end_fact itself, so it must not be
// used between another fact and its end.
void bytes_fact(page_text& page, std::string_view term, std::int64_t bytes) {
    fact(page, term);
    count(page, bytes);
    markup_either(page, bytes == 1, " byte", " bytes");
    end_fact(page);
}

// Writes the first `end` values, or fewer when the vector is shorter. The second bound matters for
// patterns_section, where the count comes from the song's length and not from the size of the
// list.
void integer_list(page_text& page, const std::vector<std::int32_t>& values, std::size_t end) {
    for (std::size_t i = 0; i < end && i < values.size(); ++i) {
        if (i > 0) markup(page, ", ");
        number(page, values[i]);
    }
}

// Takes nanoseconds since the start of 1970 and drops the fraction of a second:
// 1500000000000000000 becomes 1500000000 seconds, shown as 2017-07-14 02:40:00 UTC. Using gmtime_r
// keeps the result apart from the machine's time zone and from the static buffer that gmtime
// shares.
void utc_time(page_text& page, std::int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    std::tm parts{};
    // A null result means the time cannot be expressed as a calendar date. The raw nanoseconds are
    // shown then, since the parts would not hold a date worth formatting.
    if (gmtime_r(&seconds, &parts) == nullptr) {
        count(page, nanoseconds);
        return;
    }
    // The format makes 23 characters and a terminator. The year keeps four digits, because 64-bit
    // nanoseconds reach only from 1677 to 2262. A longer format needs a larger buffer: strftime
    // returns 0 and leaves the contents unspecified when the result does not fit.
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S UTC", &parts);
    text(page, stamp);
}

void module_heading(page_text& page, const module_record& record) {
    markup(page, "<h1>");
    // Whether the file was read is settled before the title is looked at, so an unreadable file is
    // not shown as a module that merely has no title.
    if (!record.ok) {
        markup(page, "Unreadable file");
    } else if (record.title.empty()) {
        markup(page, "<span class=\"none\">(no title)</span>");
    } else {
        text(page, record.title);
    }
    markup(page, "</h1>\n<p class=\"path\"><span class=\"visually-hidden\">Path: </span><code>");
    text(page, record.path);
    markup(page, "</code>");
    // A record with a member lies inside the file named by path, so both parts are needed to tell
    // it from its neighbours. The escaped bytes are the UTF-8 form of the character U+203A, a
    // small arrow; the hidden words say the same to a screen reader.
    if (record.member) {
        markup(page, " \xE2\x80\xBA <span class=\"visually-hidden\">member: </span><code>");
        text(page, *record.member);
        markup(page, "</code>");
    }
    markup(page, "</p>\n");
}

// One line each for a file that players take for no module, and for a module that the text
// report reads in the other layout.
void reading_notes(page_text& page, const module_record& r) {
    // The reason is put between "Not a module: " and a full stop, so it should be a phrase without
    // its own closing stop. An empty reason gets words in its place, to keep the sentence whole.
    if (!r.module) {
        markup(page, "<p class=\"reading\">Not a module: ");
        text(page, r.not_module.empty() ? std::string("no reason given") : r.not_module);
        markup(page, ".</p>\n");
    }
    // Only 15 and 31 lead to a line. Any other value of report_layout writes nothing, which is how
    // a module without a differing reading passes through.
    if (r.report_layout == 15) {
        markup(page, "<p class=\"reading\">The text report reads this file as a 15-sample module: "
                     "it takes the 31-sample layout only from a tag beginning with M.</p>\n");
    } else if (r.report_layout == 31) {
        markup(page, "<p class=\"reading\">The text report reads this file as a 31-sample module: "
                     "the letter M at offset 1080 is all it looks for.</p>\n");
    }
}

void facts_section(page_text& page, const module_record& r) {
    markup(page, "<section aria-labelledby=\"facts\"><h2 id=\"facts\">Facts</h2><dl class=\"facts\">\n");
    fact(page, "Layout");
    number(page, r.layout);
    markup(page, " samples");
    if (r.tag) {
        markup(page, ", tag <code>");
        text(page, *r.tag);
        markup(page, "</code>");
    }
    end_fact(page);
    fact(page, "Channels");
    // Missing channels can mean two things, and the module flag decides which is said: a module
    // whose tag is unknown, or a file that is no module at all.
    if (r.channels) {
        number(page, *r.channels);
    } else {
        markup_either(page, r.module, "none: a tag no player knows", "none: not a module");
    }
    end_fact(page);
    fact(page, "Song 1");
    // The empty list has to be tested before the missing duration. A record with no songs and no
    // duration would otherwise reach the last branch and be called endless. make_table_row keeps
    // the same distinction with null and -1.
    if (r.songs.empty()) {
        markup(page, "no song");
    } else if (r.duration_ms) {
        duration(page, *r.duration_ms);
    } else {
        markup(page, "endless");
    }
    end_fact(page);
    fact(page, "Songs");
    number(page, static_cast<std::int64_t>(r.songs.size()));
    end_fact(page);
    bytes_fact(page, "File size", r.file_size);
    bytes_fact(page, "Sample data", r.sample_bytes);
    bytes_fact(page, "Header and patterns", r.header_size);
    fact(page, "Song length");
    number(page, r.song_length);
    markup_either(page, r.song_length == 1, " position", " positions");
    end_fact(page);
    fact(page, "Restart byte");
    number(page, r.restart_byte);
    end_fact(page);
    fact(page, "Stored patterns");
    number(page, r.stored_patterns);
    end_fact(page);
    // The time of change is optional. Without it the whole fact is left out, where the facts above
    // explain a missing value in words.
    if (r.mtime_ns) {
        fact(page, "Modified");
        utc_time(page, *r.mtime_ns);
        end_fact(page);
    }
    markup(page, "</dl></section>\n");
}

// The preview and the waveform of song 1, or one line why there is none.
void listen_section(page_text& page, const module_record& r) {
    const page_preview& p = r.preview;
    // When previews were not asked for, the section is left out together with its heading. The
    // next two states write one line and close the section themselves; whatever state is left is
    // treated as a preview that was made, so a new state needs its own branch before the audio
    // element.
    if (p.shown == page_preview::state::not_asked) return;
    markup(page, "<section aria-labelledby=\"listen\"><h2 id=\"listen\">Listen</h2>\n");
    if (p.shown == page_preview::state::not_rendered) {
        markup(page, "<p class=\"reading\">No preview yet: a run of belvane-index --previews that "
                     "reads this module renders it.</p></section>\n");
        return;
    }
    if (p.shown == page_preview::state::none) {
        markup(page, "<p class=\"reading\">No preview: ");
        text(page, p.reason.empty() ? std::string("no reason given") : p.reason);
        markup(page, ".</p></section>\n");
        return;
    }
    // The path climbs one level because module pages lie in a subfolder of the site. With
    // preload="none" the browser is asked to fetch no audio until the visitor plays it, so opening
    // a page costs no download of the preview.
    markup(page, "<audio controls preload=\"none\" src=\"../audio/");
    text(page, p.audio);
    markup(page, "\">Your browser cannot play Ogg Opus.</audio>\n<p>");
    // A negative song_ms stands for a song that never ends, so it can never count as whole.
    // Otherwise a preview less than one second short of the song does: 59500 ms of a 60000 ms song
    // is whole (60500 > 60000), while 59000 ms is not, since 60000 > 60000 fails.
    const bool whole = p.song_ms >= 0 && p.preview_ms + 1000 > p.song_ms;
    if (whole) {
        markup(page, "Song 1 whole, ");
        duration(page, p.preview_ms);
    } else {
        markup(page, "The first ");
        duration(page, p.preview_ms);
        markup(page, " of song 1 (");
        if (p.song_ms >= 0) {
            duration(page, p.song_ms);
            markup(page, " long as libopenmpt plays it)");
        } else {
            markup(page, "which never ends)");
        }
        markup(page, ", fading out at its end");
    }
    markup(page, ", rendered with libopenmpt.</p>\n");
    // The chart spans waveform_ms, which is kept apart from the length of the preview: the
    // waveform may cover more of the song than can be heard, and marked_ms shows which part the
    // preview is.
    waveform_chart chart;
    chart.id = "waveform";
    // This test is not the one for `whole`. It asks whether the waveform reaches the song's end,
    // with no allowance of a second, so a page can offer a partial preview and still show the
    // loudness of the entire song.
    chart.title = p.song_ms >= 0 && p.waveform_ms >= p.song_ms ? "Loudness of song 1 over time"
                                                               : "Loudness of song 1 over its first minutes";
    chart.span_ms = p.waveform_ms;
    chart.marked_ms = p.preview_ms;
    chart.marked_label = whole ? "the preview: all of it" : "the preview";
    chart.peaks = p.peaks;
    waveform(page, chart);
    markup(page, "</section>\n");
}

void size_section(page_text& page, const module_record& r) {
    markup(page, "<section aria-labelledby=\"size\"><h2 id=\"size\">Size check</h2>\n<p>");
    // Positive when the file is longer than the header implies. With 1100 bytes on disk and 1000
    // calculated, the page says 100 bytes longer; with 900 it says 100 bytes shorter. The sign is
    // dropped below because the words already carry it.
    const std::int64_t difference = r.file_size - r.calculated_size;
    if (difference == 0) {
        markup(page, "The file is exactly as long as its header says: ");
        count(page, r.file_size);
        markup(page, " bytes.");
    } else {
        markup(page, "The file is ");
        count(page, difference > 0 ? difference : -difference);
        markup_either(page, difference > 0, " bytes longer than its header says (padded or followed by other data).", " bytes shorter than its header says (cut short).");
    }
    markup(page, "</p>\n");
    // Drawn even when both sizes are equal, so the section has the same shape on every page that
    // holds it.
    bar_chart chart;
    chart.id = "size-chart";
    chart.title = "File size against the size the header implies";
    chart.label_axis = "Size";
    chart.value_axis = "bytes";
    chart.bars = {{"File size", r.file_size}, {"Calculated size", r.calculated_size}};
    horizontal_bar_chart(page, chart);
    markup(page, "</section>\n");
}

void songs_section(page_text& page, const module_record& r) {
    markup(page, "<section aria-labelledby=\"songs\"><h2 id=\"songs\">Songs</h2>\n");
    // Without songs the section is closed here, so that the page does not carry a table with a
    // head and no rows.
    if (r.songs.empty()) {
        markup(page, "<p>A player finds no song in this module.</p></section>\n");
        return;
    }
    markup(page,
           "<p>Where each song a player finds starts in the pattern list, and how long it "
           "plays.</p>\n<div class=\"scroll\"><table class=\"numbers\"><caption>Songs</caption>\n"
           "<thead><tr><th scope=\"col\">Song</th><th scope=\"col\">Starts at position</th>"
           "<th scope=\"col\">Duration</th></tr></thead>\n<tbody>\n");
    for (const song_row& song : r.songs) {
        markup(page, "<tr><th scope=\"row\">");
        number(page, song.number);
        markup(page, "</th><td>");
        number(page, song.start);
        markup(page, "</td><td>");
        // A song found by the player but stored without a duration is one that never ends, the
        // same meaning as in facts_section.
        if (song.duration_ms) {
            duration(page, *song.duration_ms);
        } else {
            markup(page, "endless");
        }
        markup(page, "</td></tr>\n");
    }
    markup(page, "</tbody></table></div></section>\n");
}

void patterns_section(page_text& page, const module_record& r) {
    markup(page, "<section aria-labelledby=\"patterns\"><h2 id=\"patterns\">Pattern list</h2>\n<p>");
    // The length is clamped before the cast: a negative value turned into size_t would become a
    // huge count. A length of 200 is treated as 128 positions, and -1 as none.
    const std::size_t played = static_cast<std::size_t>(std::clamp(r.song_length, 0, 128));
    if (played == 0) {
        markup(page, "The song length is ");
        // Shows the stored length and not the clamped one, so a reader sees the value that left
        // the song without positions.
        number(page, r.song_length);
        markup(page, ": no position of the list is in the song.");
    } else {
        markup(page, "The song's ");
        number(page, static_cast<std::int64_t>(played));
        markup_either(page, played == 1, " position plays pattern ", " positions play the patterns ");
        markup(page, "<span class=\"list\">");
        // Passes the count of played positions, not the size of the list, so entries after the
        // song's end stay out of this sentence. The two lists below are printed to their full
        // size.
        integer_list(page, r.pattern_list, played);
        markup(page, "</span>.");
    }
    markup(page, "</p>\n<p>");
    if (r.beside.empty()) {
        markup(page, "No pattern lies beside the list (after the song's end).");
    } else {
        markup(page, "Beside the list, after the song's end: <span class=\"list\">");
        integer_list(page, r.beside, r.beside.size());
        markup(page, "</span>.");
    }
    markup(page, "</p>\n<p>");
    if (r.unused.empty()) {
        markup(page, "The list names every stored pattern.");
    } else {
        markup(page, "Stored but never named in the list: <span class=\"list\">");
        integer_list(page, r.unused, r.unused.size());
        markup(page, "</span>.");
    }
    markup(page, "</p></section>\n");
}

void samples_section(page_text& page, const module_record& r) {
    markup(page,
           "<section aria-labelledby=\"samples\"><h2 id=\"samples\">Samples</h2>\n"
           "<div class=\"scroll\"><table class=\"numbers samples\"><caption>The sample table: "
           "sizes and loops in bytes, and how often the patterns use each sample</caption>\n"
           "<thead><tr><th scope=\"col\">#</th><th scope=\"col\">Name</th>"
           "<th scope=\"col\">Size</th><th scope=\"col\">Volume</th><th scope=\"col\">Finetune</th>"
           "<th scope=\"col\">Loop start</th><th scope=\"col\">Loop size</th>"
           "<th scope=\"col\">Uses</th></tr></thead>\n<tbody>\n");
    for (const sample_row& s : r.samples) {
        // A row is marked as empty only when size, uses and name are all missing. A sample with no
        // data but a name keeps the normal look, since names often carry the author's text, and so
        // does one that patterns call although it has no data.
        markup_either(page, s.size == 0 && s.uses == 0 && s.name.empty(),
                      "<tr class=\"empty\"><th>", "<tr><th>");
        number(page, s.number);
        markup(page, "</th><td>");
        text(page, s.name);
        markup(page, "</td><td>");
        count(page, s.size);
        markup(page, "</td><td>");
        number(page, s.volume);
        markup(page, "</td><td>");
        number(page, s.finetune);
        markup(page, "</td><td>");
        count(page, s.loop_start);
        markup(page, "</td><td>");
        count(page, s.loop_size);
        markup(page, "</td><td>");
        count(page, s.uses);
        markup(page, "</td></tr>\n");
    }
    markup(page, "</tbody></table></div></section>\n");
}

void usage_section(page_text& page, const module_record& r) {
    markup(page, "<section aria-labelledby=\"usage\"><h2 id=\"usage\">Effects and notes</h2>\n");
    bar_chart effects;
    effects.id = "effects-chart";
    effects.title = "Effect commands in the stored patterns";
    effects.label_axis = "Effect";
    effects.value_axis = "cells";
    // Sorted in a copy because the record is const. Keys that are no known effect all compare
    // equal, at the end of the order, and the stable sort leaves them as the record had them.
    std::vector<counter_row> ordered = r.effects;
    std::stable_sort(ordered.begin(), ordered.end(), [](const counter_row& a, const counter_row& b) {
        return effect_order(a.key) < effect_order(b.key);
    });
    for (const counter_row& effect : ordered) {
        effects.bars.push_back({effect_label(effect.key), effect.count});
    }
    horizontal_bar_chart(page, effects);

    bar_chart notes;
    notes.id = "notes-chart";
    notes.title = "Notes C-3 to B-5 in the stored patterns, by pitch";
    notes.label_axis = "Note";
    notes.value_axis = "cells";
    std::int64_t without_note = 0;
    std::int64_t unknown = 0;
    // Makes a zero bar for every pitch first, so that notes the module never uses still keep their
    // column. The counts below are placed by note_order, which means note_keys must list the
    // pitches from C-3 upwards without a gap; otherwise counts would land under the wrong label.
    for (const counter_key& key : note_keys) {
        if (key.slot != slot_no_note && key.slot != slot_unknown_note) notes.bars.push_back({key.key, 0});
    }
    for (const counter_row& note : r.notes) {
        // "A-4" gives 12 + 9 = 21, the twenty-second bar. The size check guards the index in case
        // note_keys holds fewer pitches than note_order can number.
        const std::int32_t order = note_order(note.key);
        if (order >= 0 && static_cast<std::size_t>(order) < notes.bars.size()) {
            notes.bars[static_cast<std::size_t>(order)].value = note.count;
        } else if (note.key == "none") {
            // The keys "none" and "unknown" give -1 in note_order and end up here. They go into
            // the sentence under the chart, as cells without a note would otherwise dwarf the
            // pitches. Any other key is passed over.
            without_note = note.count;
        } else if (note.key == "unknown") {
            unknown = note.count;
        }
    }
    column_chart(page, notes, 12);
    markup(page, "<p>");
    count(page, without_note);
    markup_either(page, without_note == 1, " cell has no note; ", " cells have no note; ");
    count(page, unknown);
    markup_either(page, unknown == 1, " cell holds a period that is no note from C-3 to B-5.</p>\n", " cells hold a period that is no note from C-3 to B-5.</p>\n");
    markup(page, "</section>\n");
}

// Writes one group of links, then a closing item when the group holds more members than it lists.
// Each link's page goes into the href without a prefix, so it must already be relative to the
// folder of the page being written.
void link_list(page_text& page, const link_group& group) {
    markup(page, "<ul class=\"links\">\n");
    for (const module_link& link : group.links) {
        markup(page, "<li><a href=\"");
        text(page, link.page);
        markup(page, "\"><code>");
        text(page, link.label);
        markup(page, "</code></a>");
        if (!link.note.empty()) {
            markup(page, " (");
            text(page, link.note);
            markup(page, ")");
        }
        markup(page, "</li>\n");
    }
    if (group.more > 0) {
        markup(page, "<li>and ");
        count(page, group.more);
        markup(page, " more</li>\n");
    }
    markup(page, "</ul>\n");
}

void links_section(page_text& page, const module_record& r, const database_features& features) {
    // With none of the three hashes in the database nothing can be compared, so the section is
    // omitted. Each part below is likewise tied to its own hash: "None in the collection" is said
    // only where a comparison was possible.
    if (!features.file_hash && !features.music_hash && !features.sample_hash) return;
    markup(page, "<section aria-labelledby=\"related\"><h2 id=\"related\">Other modules</h2>\n");
    if (features.file_hash) {
        markup(page, "<h3>Copies of the same file</h3>\n");
        if (r.same_file.links.empty()) {
            markup(page, "<p>None in the collection.</p>\n");
        } else {
            link_list(page, r.same_file);
        }
    }
    if (features.music_hash) {
        markup(page, "<h3>The same music in other files</h3>\n");
        if (r.same_music.links.empty()) {
            markup(page, "<p>None in the collection.</p>\n");
        } else {
            link_list(page, r.same_music);
        }
    }
    if (features.sample_hash) {
        markup(page, "<h3>Samples other modules hold too</h3>\n");
        if (r.shared_samples.empty()) markup(page, "<p>None in the collection.</p>\n");
        // shared_samples and shared_sample_numbers run in parallel: entry i of one belongs to
        // entry i of the other. Both must be filled together, or this loop reads past the end of
        // the numbers.
        for (std::size_t i = 0; i < r.shared_samples.size(); ++i) {
            markup(page, "<h4>Sample ");
            number(page, r.shared_sample_numbers[i]);
            // The sample is looked up by its number, not by its place in the vector, so the list
            // need not be complete or start at a fixed number. An unnamed sample leaves the
            // heading with the number alone.
            for (const sample_row& s : r.samples) {
                if (s.number == r.shared_sample_numbers[i] && !s.name.empty()) {
                    markup(page, ": ");
                    text(page, s.name);
                }
            }
            markup(page, "</h4>\n");
            link_list(page, r.shared_samples[i]);
        }
    }
    markup(page, "</section>\n");
}

// The head shared by table_page and rows_page. Its columns must stay in step with the cells
// make_table_row writes: path, member where the database has it, title, channels, length, songs,
// size and status.
void module_table_head(page_text& page, const database_features& features) {
    markup(page, "<thead><tr><th scope=\"col\">Path</th>");
    if (features.member) markup(page, "<th scope=\"col\">Member</th>");
    markup(page,
           "<th scope=\"col\">Title</th><th scope=\"col\">Channels</th>"
           "<th scope=\"col\">Length</th><th scope=\"col\">Songs</th><th scope=\"col\">Size</th>"
           "<th scope=\"col\">Status</th></tr></thead>\n");
}

// Adds the quotes around what append_script_text writes. The sample names in make_table_row call
// that function directly, because several names go inside one pair of quotes.
void json_text(std::string& out, std::string_view bytes) {
    out += '"';
    append_script_text(out, bytes);
    out += '"';
}

// number() writes to a page_text and not to a string, so the digits are made in a temporary one
// and copied over.
void json_number(std::string& out, std::int64_t value) {
    page_text digits;
    number(digits, value);
    out += digits.bytes;
}

}  // namespace

// Writes one module's page from head to end. The sections are written in the order a visitor reads
// them; apart from the links, which also need the database's features, they depend on the record
// alone and not on one another.
void module_page(page_text& page, const module_record& record, const site_assets& assets,
                 const database_features& features) {
    // The title falls back in the same order as module_heading, so the browser's tab and the
    // page's heading agree. The bytes after it are the UTF-8 form of an em dash.
    std::string title = record.ok ? record.title : std::string("Unreadable file");
    if (title.empty()) title = "(no title)";
    page_head(page, title + " \xE2\x80\x94 Belvane catalogue", page_place::subfolder, assets);
    module_heading(page, record);
    // An unreadable file has no analysis, so the page ends after the reason. Going on would print
    // the record's unset numbers as though they were facts about the file.
    if (!record.ok) {
        markup(page, "<section aria-labelledby=\"error\"><h2 id=\"error\">Why it has no analysis</h2>\n"
                     "<p class=\"error\">");
        text(page, record.error.empty() ? std::string("no reason given") : record.error);
        markup(page,
               "</p>\n<p>belvane-index could not read this file; it tries again on its next run."
               "</p></section>\n");
        page_end(page);
        return;
    }
    reading_notes(page, record);
    facts_section(page, record);
    listen_section(page, record);
    size_section(page, record);
    songs_section(page, record);
    patterns_section(page, record);
    samples_section(page, record);
    usage_section(page, record);
    links_section(page, record, features);
    page_end(page);
}

// Makes both forms of one row: an array literal for table_data and a table row for rows_page. Both
// are built from the same record in one call, so they cannot drift apart. A row may be used again,
// since data is cleared and html is replaced.
void make_table_row(table_row& row, const module_record& r, const database_features& features) {
    row.path = r.path;
    row.member = r.member.value_or(std::string());
    // [page, path, member, title, channels, length in ms, songs, size, ok, tag, samples, error,
    //  module, preview's file in audio/ or null]
    std::string& d = row.data;
    d.clear();
    d += '[';
    json_text(d, r.page);
    d += ',';
    json_text(d, r.path);
    d += ',';
    if (r.member) {
        json_text(d, *r.member);
    } else {
        d += "null";
    }
    d += ',';
    json_text(d, r.ok ? r.title : std::string());
    d += ',';
    if (r.ok && r.channels) {
        json_number(d, *r.channels);
    } else {
        d += "null";
    }
    d += ',';
    if (r.ok && r.duration_ms) {
        json_number(d, *r.duration_ms);
    } else {
        // A readable file with songs but no duration gets -1. One without songs, or one that could
        // not be read, gets null, so a reader of the data can tell "never ends" from "nothing to
        // play".
        d += r.ok && !r.songs.empty() ? "-1" : "null";  // -1: endless
    }
    d += ',';
    json_number(d, r.ok ? static_cast<std::int64_t>(r.songs.size()) : 0);
    d += ',';
    if (r.ok) {
        json_number(d, r.file_size);
    } else {
        d += "null";
    }
    d += r.ok ? ",1," : ",0,";
    json_text(d, r.tag.value_or(std::string()));
    d += ",\"";
    bool first = true;
    // The names share one string, separated by a backslash and an n, which JavaScript reads as a
    // line break. `first` is needed because unnamed samples are skipped: the names "kick", "" and
    // "bass" give kick\nbass, with no separator for the gap.
    for (const sample_row& s : r.samples) {
        if (s.name.empty()) continue;
        if (!first) d += "\\n";
        first = false;
        append_script_text(d, s.name);
    }
    d += "\",";
    // One field holds two kinds of text: why the file is no module, or why it could not be read.
    // The ok flag written earlier says which. It is empty for a good module.
    json_text(d, r.ok ? (r.module ? std::string() : r.not_module) : r.error);
    // Writes 0 only for a file that was read and is no module. An unreadable file gets 1 as well,
    // so the ok flag has to be looked at before this one.
    d += r.ok && !r.module ? ",0," : ",1,";
    if (r.preview.shown == page_preview::state::made) {
        json_text(d, r.preview.audio);
    } else {
        d += "null";
    }
    // No comma or line break follows the bracket; table_data adds both between the rows.
    d += ']';

    page_text html;
    // The link climbs one level and goes down into modules/, which is right for the row pages, one
    // folder below the root. The same markup on a page at the root would point outside the site.
    markup(html, "<tr><td class=\"text\"><a href=\"../modules/");
    text(html, r.page);
    markup(html, "\"><code>");
    text(html, r.path);
    markup(html, "</code></a></td>");
    // The cell is written for every row once the database has members, even when this record has
    // none. Leaving it out would shift the cells after it under the wrong heads.
    if (features.member) {
        markup(html, "<td class=\"text\"><code>");
        if (r.member) text(html, *r.member);
        markup(html, "</code></td>");
    }
    markup(html, "<td class=\"text\">");
    if (r.ok) text(html, r.title);
    markup(html, "</td><td>");
    if (r.ok && r.channels) number(html, *r.channels);
    markup(html, "</td><td>");
    if (r.ok && r.duration_ms) {
        duration(html, *r.duration_ms);
    } else if (r.ok && !r.songs.empty()) {
        markup(html, "endless");
    }
    markup(html, "</td><td>");
    if (r.ok) number(html, static_cast<std::int64_t>(r.songs.size()));
    markup(html, "</td><td>");
    if (r.ok) count(html, r.file_size);
    markup(html, "</td><td class=\"text\">");
    // An unreadable file is excluded first, so its status becomes "error" below and never "no
    // module", whatever its module flag holds.
    if (r.ok && !r.module) {
        markup(html, "no module");
    } else {
        markup_either(html, r.ok, "ok", "error");
    }
    markup(html, "</td></tr>\n");
    row.html = std::move(html.bytes);
}

// Writes the site's front page from totals that are already summed; nothing here reads a module.
// It lies at the root, so its links carry no step upwards.
void overview_page(page_text& page, const collection_totals& t, const site_assets& assets) {
    page_head(page, "Belvane catalogue", page_place::root, assets);
    markup(page, "<h1>The collection</h1>\n<ul class=\"totals\">\n<li><strong>");
    count(page, t.modules);
    markup_either(page, t.modules == 1, "</strong> module</li>\n<li><strong>",
                  "</strong> modules</li>\n<li><strong>");
    count(page, t.files);
    markup_either(page, t.files == 1, "</strong> file on disk</li>\n",
                  "</strong> files on disk</li>\n");
    if (t.members > 0) {
        markup(page, "<li><strong>");
        count(page, t.members);
        markup_either(page, t.members == 1, "</strong> member of an archive</li>\n",
                      "</strong> members of archives</li>\n");
    }
    markup(page, "<li><strong>");
    count(page, t.not_modules);
    markup_either(page, t.not_modules == 1, "</strong> file that is no module</li>\n<li><strong>",
                  "</strong> files that are no module</li>\n<li><strong>");
    count(page, t.errors);
    markup_either(page, t.errors == 1, "</strong> file that could not be read</li>\n",
                  "</strong> files that could not be read</li>\n");
    // copies is optional: without a value the line is left out, which differs from a known count
    // of zero. Zero gets a shorter sentence, as there is no number of copied files to name.
    if (t.copies) {
        // Each group of copies is one file's bytes in two places or more.
        markup(page, "<li><strong>");
        count(page, *t.copies);
        markup_either(page, *t.copies == 1, "</strong> copy", "</strong> copies");
        if (*t.copies == 0) {
            markup(page, " of the same file</li>\n");
        } else {
            markup(page, " of <strong>");
            count(page, t.copied_files);
            markup_either(page, t.copied_files == 1, "</strong> file</li>\n",
                          "</strong> files</li>\n");
        }
    }
    markup(page, "<li><strong>");
    count(page, t.songs);
    markup_either(page, t.songs == 1, "</strong> song</li>\n<li><strong>",
                  "</strong> songs</li>\n<li><strong>");
    // A tenth of an hour is 360000 ms, and adding half of that rounds to the nearest tenth without
    // floating point. For 5580000 ms (1 h 33 min) the sum is 5760000, which gives 16 tenths, shown
    // as 1.6.
    const std::int64_t tenths_of_hours = (t.music_ms + 180000) / 360000;
    count(page, tenths_of_hours / 10);
    markup(page, ".");
    number(page, tenths_of_hours % 10);
    markup(page, "</strong> hours of music");
    if (t.endless_songs > 0) {
        markup(page, ", besides ");
        count(page, t.endless_songs);
        markup_either(page, t.endless_songs == 1, " endless song", " endless songs");
    }
    markup(page, "</li>\n</ul>\n<p><a class=\"button\" href=\"modules.html\">The table of modules</a>"
                 " to sort, filter and open every module's page.</p>\n<div class=\"charts\">\n");

    bar_chart channels;
    channels.id = "channels-chart";
    channels.title = "Modules by channels";
    channels.label_axis = "Channels";
    channels.value_axis = "modules";
    // Negative keys are passed over here. The key -1 counts modules with an unknown tag; it is
    // fetched after the loop so that its bar comes last, wherever the map keeps it.
    for (const auto& [value, modules] : t.by_channels) {
        if (value >= 0) {
            channels.bars.push_back({std::to_string(value) + (value == 1 ? " channel" : " channels"), modules});
        }
    }
    if (const auto unknown = t.by_channels.find(-1); unknown != t.by_channels.end()) {
        channels.bars.push_back({"tag no player knows", unknown->second});
    }
    horizontal_bar_chart(page, channels);

    bar_chart layouts;
    layouts.id = "layout-chart";
    layouts.title = "Modules by layout and tag";
    layouts.label_axis = "Layout and tag";
    layouts.value_axis = "modules";
    // Copied into a vector because the map is ordered by key and the chart wants the largest
    // counts first. The stable sort keeps tags with equal counts in the map's order, so the same
    // totals give the same page on each run.
    std::vector<std::pair<std::string, std::int64_t>> tags(t.by_layout_tag.begin(), t.by_layout_tag.end());
    std::stable_sort(tags.begin(), tags.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    constexpr std::size_t shown_tags = 16;
    std::int64_t other_tags = 0;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        // Tags after the sixteenth are added up and not dropped, so the bars still sum to the
        // whole. With 20 tags there are 16 bars of their own and one for the other four together.
        if (i >= shown_tags) {
            other_tags += tags[i].second;
            continue;
        }
        const std::string& key = tags[i].first;
        // Any key but "15" is taken as a 31-sample layout whose tag starts at the fourth
        // character. A key of three characters or fewer has no tag to show. Whatever fills
        // by_layout_tag must keep that prefix, or the labels lose letters.
        layouts.bars.push_back({key == "15" ? std::string("15 samples")
                                            : key.size() > 3 ? "31 samples, " + key.substr(3)
                                                             : "31 samples",
                                tags[i].second});
    }
    if (other_tags > 0) layouts.bars.push_back({"other tags", other_tags});
    horizontal_bar_chart(page, layouts);

    bar_chart lengths;
    lengths.id = "length-chart";
    lengths.title = "Modules by the length of song 1";
    lengths.label_axis = "Minutes";
    lengths.value_axis = "modules";
    for (std::size_t i = 0; i < t.by_minutes.size(); ++i) {
        // Slot i counts lengths from i to i + 1 minutes, and the last slot is open upwards. With
        // 11 slots the labels run from 0–1 to 9–10 and end with 10+.
        lengths.bars.push_back({i + 1 == t.by_minutes.size() ? std::to_string(i) + "+"
                                                             : std::to_string(i) + "\xE2\x80\x93" +
                                                                   std::to_string(i + 1),
                                t.by_minutes[i]});
    }
    column_chart(page, lengths);

    bar_chart effects;
    effects.id = "effects-chart";
    effects.title = "The effects most used across the collection";
    effects.label_axis = "Effect";
    effects.value_axis = "cells";
    constexpr std::size_t shown_effects = 16;
    // Takes the first sixteen as they come and does not sort, so effect_totals must arrive with
    // the most used effect first for the chart's title to hold.
    for (std::size_t i = 0; i < t.effect_totals.size() && i < shown_effects; ++i) {
        effects.bars.push_back({effect_label(t.effect_totals[i].key), t.effect_totals[i].count});
    }
    horizontal_bar_chart(page, effects);
    // Modules whose first song has no end or does not exist have no place in the chart of lengths.
    // They are counted here so that the chart's sum can be squared with the number of modules.
    markup(page, "</div>\n<p>Not in the lengths' chart: ");
    count(page, t.song_1_endless);
    markup_either(page, t.song_1_endless == 1, " module whose song 1 is endless, and ",
                  " modules whose song 1 is endless, and ");
    count(page, t.without_song);
    markup(page, " with no song a player finds.</p>\n");
    page_end(page);
}

// Writes the table's frame without a single row: the body stays empty for the script to fill from
// modules.js. `rows` is the total of rows, and `rows_pages` the number of plain pages to link to
// for visitors without JavaScript.
void table_page(page_text& page, std::int64_t rows, std::int64_t rows_pages,
                const site_assets& assets, const database_features& features) {
    page_head(page, "Modules \xE2\x80\x94 Belvane catalogue", page_place::root, assets);
    markup(page, "<h1>The table of modules</h1>\n<noscript><p>Sorting and filtering need "
                 "JavaScript. Without it the table reads as pages of ");
    count(page, rows_per_page);
    markup(page, " rows in path order:</p></noscript>\n<nav class=\"row-pages\" aria-label=\"Pages of rows\">"
                 "<span>Pages of rows, no script needed:</span>");
    // Pages are numbered from 1, as rows_page numbers them, and the file names come from
    // rows_page_name in both places, so the links match. With no pages the loop writes nothing.
    for (std::int64_t number_of_page = 1; number_of_page <= rows_pages; ++number_of_page) {
        markup(page, " <a href=\"rows/");
        text(page, rows_page_name(number_of_page));
        markup(page, "\">");
        number(page, number_of_page);
        markup(page, "</a>");
    }
    // The filter and the pager carry the hidden attribute, because they do nothing without the
    // script; a visitor without JavaScript sees only the links to the pages of rows.
    markup(page, "</nav>\n<div class=\"controls\" id=\"controls\" hidden>"
                 "<label for=\"filter\">Filter</label> <input id=\"filter\" type=\"search\" "
                 "autocomplete=\"off\" spellcheck=\"false\" placeholder=\"title, path, tag, "
                 "sample name\"> <p id=\"shown\" role=\"status\" aria-live=\"polite\"></p>"
                 "<p>The filter keeps the rows that hold every word typed; a column's head sorts "
                 "by it.</p></div>\n"
                 "<div class=\"scroll\"><table id=\"modules\" class=\"modules\" data-rows=\"");
    number(page, rows);
    markup(page, "\"><caption>Every file of the collection (");
    count(page, rows);
    markup_either(page, rows == 1, " row)", " rows)");
    markup(page, "</caption>\n");
    module_table_head(page, features);
    // Neither script has async or defer, so they run in this order, after the table has been
    // parsed. modules.js must stay first: it sets window.belvaneModules, the rows that the site's
    // script shows.
    markup(page, "<tbody></tbody></table></div>\n<nav class=\"pager\" id=\"pager\" "
                 "aria-label=\"Pages of the table\" hidden><button type=\"button\" id=\"previous\">"
                 "Previous</button> <span id=\"position\"></span> <button type=\"button\" "
                 "id=\"next\">Next</button></nav>\n<script src=\"modules.js\"></script>\n"
                 "<script src=\"assets/");
    text(page, assets.script);
    markup(page, "\"></script>\n");
    page_end(page);
}

// Writes the rows from `first` up to but not including `end`, both counted from 0, while the
// page's number counts from 1. `end` must not exceed the number of rows, since the loop below
// indexes without a check.
void rows_page(page_text& page, const std::vector<table_row>& rows, std::size_t first,
               std::size_t end, std::int64_t number_of_page, std::int64_t pages,
               const site_assets& assets, const database_features& features) {
    std::string title = "Modules, page " + std::to_string(number_of_page) + " \xE2\x80\x94 Belvane catalogue";
    page_head(page, title, page_place::subfolder, assets);
    markup(page, "<h1>Modules, page ");
    number(page, number_of_page);
    markup(page, " of ");
    number(page, pages);
    markup(page, "</h1>\n<nav class=\"pager\" aria-label=\"Pages of rows\">");
    // The first page has no previous link and the last no next one. Both links are bare file
    // names, because the pages of rows lie side by side in one folder; the link to the main table
    // needs the step up.
    if (number_of_page > 1) {
        markup(page, "<a href=\"");
        text(page, rows_page_name(number_of_page - 1));
        markup(page, "\" rel=\"prev\">Previous page</a> ");
    }
    if (number_of_page < pages) {
        markup(page, "<a href=\"");
        text(page, rows_page_name(number_of_page + 1));
        markup(page, "\" rel=\"next\">Next page</a> ");
    }
    markup(page, "<a href=\"../modules.html\">The table with sorting and filtering</a></nav>\n"
                 "<div class=\"scroll\"><table class=\"modules\"><caption>Rows ");
    // Turned into counting from 1: a page with first 500 and end 1000 is captioned as rows 501 to
    // 1000. `end` needs no change, since the index after the last row is also the number of that
    // row.
    count(page, static_cast<std::int64_t>(first + 1));
    markup(page, " to ");
    count(page, static_cast<std::int64_t>(end));
    markup(page, " of ");
    count(page, static_cast<std::int64_t>(rows.size()));
    markup(page, ", in path order</caption>\n");
    module_table_head(page, features);
    markup(page, "<tbody>\n");
    // Added as it stands, because its values already went through text() and a second pass would
    // show the markup itself. The rows must have been made with the same features as this page's
    // head, or the member column would not line up.
    for (std::size_t i = first; i < end; ++i) page.bytes += rows[i].html;  // made by make_table_row
    markup(page, "</tbody></table></div>\n");
    page_end(page);
}

// Replaces `out` with a script that sets one global array. As a file of its own it is loaded by a
// script element, which works under the page's content policy and also when the site is opened
// straight from a folder.
void table_data(std::string& out, const std::vector<table_row>& rows) {
    // The legend in the written comment describes the order of fields that make_table_row
    // produces. A field added or moved there has to be changed here and in the script that reads
    // the array by position.
    out = "\"use strict\";\n// [page, path, member, title, channels, length (ms, -1 endless), "
          "songs, size, ok, tag, sample names, error or why no module, module, preview]\n"
          "window.belvaneModules = [\n";
    for (const table_row& row : rows) {
        out += row.data;  // made by make_table_row
        // Each row gets a comma, the last one too. A JavaScript array literal allows that without
        // gaining an element, though JSON would not. With no rows the result is an empty array.
        out += ",\n";
    }
    out += "];\n";
}

}  // namespace belvane
