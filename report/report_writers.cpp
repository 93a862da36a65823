// The usage text and the report sections. Widths and separators are part of the format that
// scripts read back, so every line is one fixed format string.
#include <algorithm>

#include "report/report.hpp"

namespace belvane {

namespace {

// Prints what the module analysis found as a plain text report. write_report runs the analysis
// into a local module_analysis, prints the banner, then passes the result to write_report_body,
// which calls the section writers in report order. The section writers take the analysis records
// by const reference and share no state, so the order of the output is set in write_report_body
// alone. Counts held as std::int32_t are widened to long here because the formats that print them
// use %ld. print_usage stands apart and writes to standard output.
long wide(std::int32_t value) { return static_cast<long>(value); }

// One printed row, pairing a format with the two indexes into counter_table::slot that fill it.
// The format must hold exactly two %4ld conversions, since write_effects_table passes two longs
// for each row, the left slot first.
struct effects_line {
    const char* format;
    std::int32_t left_slot;
    std::int32_t right_slot;
};

// Set speed (F below 32) is listed before set BPM, so the two F lines take slots 15 and 14.
constexpr effects_line effects_lines[] = {
    {"Arpeggio        [0] : %4ld   |  Set filter          [E0] : %4ld\n", 0, 16},
    {"Slide up        [1] : %4ld   |  Fine Slide up       [E1] : %4ld\n", 1, 17},
    {"Slide down      [2] : %4ld   |  Fine Slide down     [E2] : %4ld\n", 2, 18},
    {"Tone portamento [3] : %4ld   |  Set glissendo       [E3] : %4ld\n", 3, 19},
    {"Vibrato         [4] : %4ld   |  Set vibrato         [E4] : %4ld\n", 4, 20},
    {"3+A             [5] : %4ld   |  Set finetune        [E5] : %4ld\n", 5, 21},
    {"4+A             [6] : %4ld   |  Set loop            [E6] : %4ld\n", 6, 22},
    {"Tremolo         [7] : %4ld   |  Set tremolo         [E7] : %4ld\n", 7, 23},
    {"                [8] : %4ld   |                      [E8] : %4ld\n", 8, 24},
    {"Sample offset   [9] : %4ld   |  Rettriger           [E9] : %4ld\n", 9, 25},
    {"Volume slide    [A] : %4ld   |  Fine vol slide up   [EA] : %4ld\n", 10, 26},
    {"Pposition jump  [B] : %4ld   |  Fine vol slide down [EB] : %4ld\n", 11, 27},
    {"Set volume      [C] : %4ld   |  Note cut            [EC] : %4ld\n", 12, 28},
    {"Pattern break   [D] : %4ld   |  Note delay          [ED] : %4ld\n", 13, 29},
    {"Set speed       [F] : %4ld   |  Pattern delay       [EE] : %4ld\n", 15, 30},
    {"Set BPM         [F] : %4ld   |  ?!?!?               [EF] : %4ld\n", 14, 31},
};

// Line r holds the note r semitones above C in octaves 3, 4 and 5.
constexpr const char* notes_lines[] = {
    "C-3 : %3ld   | C-4 : %3ld   | C-5 : %3ld\n", "C#3 : %3ld   | C#4 : %3ld   | C#5 : %3ld\n",
    "D-3 : %3ld   | D-4 : %3ld   | D-5 : %3ld\n", "D#3 : %3ld   | D#4 : %3ld   | D#5 : %3ld\n",
    "E-3 : %3ld   | E-4 : %3ld   | E-5 : %3ld\n", "F-3 : %3ld   | F-4 : %3ld   | F-5 : %3ld\n",
    "F#3 : %3ld   | F#4 : %3ld   | F#5 : %3ld\n", "G-3 : %3ld   | G-4 : %3ld   | G-5 : %3ld\n",
    "G#3 : %3ld   | G#4 : %3ld   | G#5 : %3ld\n", "A-3 : %3ld   | A-4 : %3ld   | A-5 : %3ld\n",
    "A#3 : %3ld   | A#4 : %3ld   | A#5 : %3ld\n", "B-3 : %3ld   | B-4 : %3ld   | B-5 : %3ld\n",
};
// C-3 follows directly after the counter for empty notes. With slot_no_note at 32, as the scan
// tests expect, C-3 is slot 33, B-3 is 44 and C-4 is 45.
constexpr std::int32_t first_octave_slot = slot_no_note + 1;  // C-3
// Both the distance between the same note in neighbouring octaves and the number of rows in
// notes_lines. write_notes_table uses it for both, so the two must stay equal.
constexpr std::int32_t octave_slots = 12;

}  // namespace

void print_usage(const char* program) {
    std::printf("%s %s\n%s <Mod file>\nwhere <Mod file> is either a Pro/SoundTracker file\n",
                version_string, platform_label, program);
}

void write_banner(const char* program, const char* module_path, std::FILE* out) {
    std::fprintf(out, "%s %s\n%s %s\n\n", version_string, platform_label, program, module_path);
}

// The %s conversion stops at a zero byte, so the title must be terminated even when all 20 bytes
// of the field hold text.
void write_title(const song_record& song, std::FILE* out) {
    std::fprintf(out, "TITLE : %s\n\n", song.title.data());
}

// Puts the real file length beside the length the header implies, so that a cut file or one with
// extra data shows as a difference. One 4-channel pattern in the 31-sample layout gives 1084 +
// 1024 = 2108; with 200 sample bytes the calculated size is 2308.
void write_sizes(const module_summary& summary, std::FILE* out) {
    const std::int32_t header_and_patterns = header_and_pattern_bytes(summary);
    std::fprintf(out,
                 "WHOLE SAMPLE SIZE ..... : %ld\nHEADER SIZE (HEAD+PAT). : %ld\n"
                 "FILE SIZE ............. : %ld\nCALCULATED SIZE ....... : %ld\n\n",
                 wide(summary.sample_bytes), wide(header_and_patterns), wide(summary.file_length),
                 wide(header_and_patterns + summary.sample_bytes));
}

void write_sample_table(const sample_table& samples, const module_summary& summary,
                        const counter_table& counters, std::FILE* out) {
    std::fprintf(out, "\nNAME                     SIZE VOL FINE LSTART LSIZE   (Nbr times used)\n");
    // The layout decides whether 15 or 31 rows are printed. In a 15-sample module the scan still
    // counts samples 16 to 31, but those counts get no row here.
    const std::int32_t count = sample_count(summary);
    for (std::int32_t i = 0; i < count; ++i) {
        const sample_record& sample = samples[i];
        // Names have at most 22 characters, so padding to 23 leaves at least one space before the
        // size column.
        std::fprintf(out, "%-23s", sample.name.data());
        std::fprintf(out, "%6d  ", sample.size);
        std::fprintf(out, "%2d  ", sample.volume);
        std::fprintf(out, "%2d ", sample.finetune);
        std::fprintf(out, "%6d ", sample.loop_start);
        std::fprintf(out, "%6d", sample.loop_size);
        // Sample records are indexed from 0 but cells number samples from 1, hence the + 1: record
        // 0 prints the counter of sample 1.
        std::fprintf(out, "         (%ld)\n", wide(counters.slot[slot_sample_base + i + 1]));
    }
}

// Both values come from signed bytes, so a stored 0x80 is printed as -128 and 0xFF as -1.
void write_song_bytes(const song_record& song, std::FILE* out) {
    std::fprintf(out, "\n\nSIZE OF THE PATTERN LIST : %d\n", song.song_length);
    std::fprintf(out, "\"NOISETRACKER BYTE\" : %d\n", song.restart_byte);
}

// The song length bounds the loop, so zero or a negative length prints the heading with no
// entries. A signed byte reaches 127 at most, which stays within the 128 list entries.
void write_pattern_list(const song_record& song, std::FILE* out) {
    std::fprintf(out, "PATTERN LIST :");
    for (std::int32_t i = 0; i < song.song_length; ++i) {
        // Breaking before entries 0, 10, 20 and so on leaves the heading alone on its line and
        // puts ten entries on a row. A 12-entry song gives rows of ten and two.
        if (i % 10 == 0) std::fprintf(out, "\n");
        std::fprintf(out, "%2d, ", song.pattern_list[i]);
    }
    std::fprintf(out, "\n");
}

void write_beside_patterns(const song_record& song, const module_summary& summary,
                           std::FILE* out) {
    // The count can be negative when the song is longer than the used part of the list: length 5
    // with entries 0, 1, 2 gives -2. Testing for zero alone would print the heading for such a
    // module.
    if (summary.beside_count <= 0) return;
    std::fprintf(out, "\nfollowing(s) pattern(s) is/are beside the pattern list :\n-> ");
    // A half-open range of list positions, not of pattern numbers; end is not printed.
    const position_range beside = beside_positions(song, summary);
    for (std::int32_t i = beside.first; i < beside.end; ++i) {
        std::fprintf(out, "%2d, ", song.pattern_list[i]);
    }
    std::fprintf(out, "\n");
}

void write_stored_patterns(const module_summary& summary, std::FILE* out) {
    std::fprintf(out, "\nNUMBER OF PATTERNS STORED : %ld\n", wide(summary.stored_patterns));
}

void write_unused_patterns(const module_summary& summary, std::FILE* out) {
    if (summary.unused_count == 0) return;
    std::fprintf(out, "\nthere is/are %ld unused pattern(s) :\n-> ", wide(summary.unused_count));
    // Just the first unused_count elements of unused_list are results, so the count and not the
    // array size has to bound the loop.
    for (std::int32_t i = 0; i < summary.unused_count; ++i) {
        std::fprintf(out, "%2d, ", summary.unused_list[i]);
    }
    std::fprintf(out, "\n");
}

void write_effects_table(const counter_table& counters, std::FILE* out) {
    std::fprintf(out, "\n\nPROTRACKER EFFECTS USED :\n");
    for (const effects_line& line : effects_lines) {
        std::fprintf(out, line.format, wide(counters.slot[line.left_slot]),
                     wide(counters.slot[line.right_slot]));
    }
}

void write_notes_table(const counter_table& counters, std::FILE* out) {
    std::fprintf(out, "\n\nNOTES USED IN PATTERNS :\nno note : %ld\n",
                 wide(counters.slot[slot_no_note]));
    for (std::int32_t r = 0; r < octave_slots; ++r) {
        // Row 0 reads slots 33, 45 and 57 (C-3, C-4, C-5); row 11 reads 44, 56 and 68 (B-3, B-4,
        // B-5).
        const std::int32_t slot = first_octave_slot + r;
        std::fprintf(out, notes_lines[r], wide(counters.slot[slot]),
                     wide(counters.slot[slot + octave_slots]),
                     wide(counters.slot[slot + 2 * octave_slots]));
    }
    // Holds the cells whose period is not zero and matches none of the 36 notes above.
    std::fprintf(out, "unknown not empty notes : %ld\n", wide(counters.slot[slot_unknown_note]));
}

// The blank lines between sections come from the newlines inside each section's own formats, so
// moving or dropping a call also changes the spacing that readers of the report see.
void write_report_body(const module_analysis& analysis, std::FILE* out) {
    const song_record& song = analysis.song;
    const module_summary& summary = analysis.summary;
    const counter_table& counters = analysis.counters;
    write_title(song, out);
    write_sizes(summary, out);
    write_sample_table(analysis.samples, summary, counters, out);
    write_song_bytes(song, out);
    write_pattern_list(song, out);
    write_beside_patterns(song, summary, out);
    write_stored_patterns(summary, out);
    write_unused_patterns(summary, out);
    write_effects_table(counters, out);
    write_notes_table(counters, out);
}

void write_report(const char* program, const char* module_path, std::int32_t file_length,
                  const module_image& image, std::FILE* out) {
    module_analysis analysis;
    // The length is passed separately because an image from load_file may stop after the stored
    // patterns: a 400000-byte file with one pattern loads 2108 bytes, yet the report must show
    // 400000. The analysis has to come before write_report_body, which reads its results.
    analyse_module(analysis, image, file_length);
    write_banner(program, module_path, out);
    write_report_body(analysis, out);
}

}  // namespace belvane
