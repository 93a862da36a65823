// Records and operations that turn a MOD module image into figures. Nothing here prints.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace belvane {

// Layout of the two MOD families, offsets from the first byte of the file.
inline constexpr std::int32_t header_size_31 = 1084;  // ProTracker: 31 samples, tag at 1080
inline constexpr std::int32_t header_size_15 = 600;   // SoundTracker: 15 samples, no tag
inline constexpr std::int32_t layout_tag_offset = 1080;
inline constexpr std::uint8_t layout_tag_letter = 0x4D;  // 'M' of "M.K.", "M!K!", ...
inline constexpr std::int32_t song_length_offset_15 = 470;
inline constexpr std::int32_t title_length = 20;
inline constexpr std::int32_t first_sample_offset = 20;
inline constexpr std::int32_t sample_header_bytes = 30;
inline constexpr std::int32_t sample_name_length = 22;
inline constexpr std::int32_t max_samples = 31;
inline constexpr std::int32_t pattern_list_entries = 128;
inline constexpr std::int32_t pattern_bytes = 1024;
inline constexpr std::int32_t cells_per_pattern = 256;
inline constexpr std::int32_t cell_bytes = 4;
// No offset the analysis reads lies at or past this: the largest header and 128 patterns.
// Sample data, which follows, is never read, so only this much of a file is loaded.
inline constexpr std::int32_t analysable_bytes =
    header_size_31 + pattern_list_entries * pattern_bytes;  // 132,156

// Counter slots; see count_effect and count_note for what lands where.
inline constexpr std::int32_t counter_slots = 101;
inline constexpr std::int32_t slot_arpeggio = 0;
inline constexpr std::int32_t slot_set_bpm = 14;
inline constexpr std::int32_t slot_set_speed = 15;
inline constexpr std::int32_t slot_extended_first = 16;  // E0, then E1 to EF
inline constexpr std::int32_t slot_no_note = 32;         // period 0, the table's entry 0
inline constexpr std::int32_t slot_unknown_note = 69;
inline constexpr std::int32_t slot_sample_base = 69;  // sample s counts in 69 + s
inline constexpr std::int32_t period_entries = 37;

// The module's bytes as far as the analysis can address them (see load_file). Every read
// goes through the accessors below, which never look past `length`.
struct module_image {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::int32_t length = 0;
};

struct song_record {
    std::array<char, title_length + 1> title{};  // zero-terminated even when the field is full
    std::int8_t song_length = 0;                 // signed: bytes 128 to 255 read as -128 to -1
    std::int8_t restart_byte = 0;
    std::array<std::int8_t, pattern_list_entries> pattern_list{};
};

struct sample_record {
    std::array<char, sample_name_length + 1> name{};
    std::int32_t size = 0;  // bytes: the header counts 2-byte words
    std::int32_t volume = 0;
    std::int32_t finetune = 0;
    std::int32_t loop_start = 0;
    std::int32_t loop_size = 0;
};

using sample_table = std::array<sample_record, max_samples>;

struct module_summary {
    std::int32_t file_length = 0;
    // Cells in a pattern's row: 4 in the report's reading; a player's layout may have more
    // (module_layout.hpp).
    std::int32_t channels = 4;
    std::int32_t sample_bytes = 0;
    std::int32_t head_size = 0;
    std::int32_t length_offset = 0;
    std::int32_t stored_patterns = 0;
    std::int32_t beside_count = 0;  // zero or negative when nothing follows the song
    std::int32_t unused_count = 0;
    std::array<std::int8_t, pattern_list_entries> unused_list{};
};

struct counter_table {
    std::array<std::int32_t, counter_slots> slot{};
};

struct period_table {
    std::array<std::int32_t, period_entries> period{};  // entry 0 is 0, "no note"
};

// Everything the writers need about one module: the text report, JSON and the database all
// read this value and nothing else.
struct module_analysis {
    song_record song;
    sample_table samples{};
    module_summary summary;
    counter_table counters;
};

// Bounds-checked access to the image. A byte outside the image reads as zero.
std::uint8_t image_byte(const module_image& image, std::int32_t offset);
// Big-endian 16-bit word, 0 to 65535.
std::int32_t image_word(const module_image& image, std::int32_t offset);
// Copies a text field up to its first zero byte and zero-fills the rest; `out` holds
// `length` + 1 chars so that it always ends with a terminator.
void image_text(const module_image& image, std::int32_t offset, std::int32_t length, char* out);
// The `count` bytes at `offset` when they lie wholly inside the image, otherwise nullptr.
const std::uint8_t* image_span(const module_image& image, std::int32_t offset, std::int32_t count);

// File loading. The size is 64-bit so that a file too large for the 32-bit fields can be
// told apart and refused; -1 when the size cannot be found.
std::int64_t get_file_size(std::FILE* file);
// The largest size that the 32-bit length fields of the records can hold.
inline constexpr std::int64_t largest_module = 2147483647;

// Loads the part of a file of `size` bytes that the analysis can address: its header and the
// patterns that the header's list makes stored, never more than `analysable_bytes`. The
// report is the same as from the whole file, and time and memory do not grow with the
// sample data.
enum class load_status { loaded, out_of_memory, short_read };
load_status load_file(std::FILE* file, std::int32_t size, module_image& image);

// The same load from any source read in order from its start: `read` fills `bytes` with the
// next `count` bytes of `source`, false when fewer could be read.
using read_next_bytes = bool (*)(void* source, std::uint8_t* bytes, std::int32_t count);
// `also_wanted`, when given, names from the header alone how many bytes from the start another
// reading of the module needs; the image then holds those too, as far as the file goes.
using wanted_length = std::int32_t (*)(const module_image& header);
load_status load_image(read_next_bytes read, void* source, std::int32_t size, module_image& image,
                       wanted_length also_wanted = nullptr);
// How much of a file the analysis can address, known from its first header_size_31 bytes (or
// fewer, when the file is shorter): the header of its layout and the patterns its list stores.
std::int32_t addressable_length(const module_image& header);

// The whole analysis of a loaded image, in its fixed order. `file_length` is the size of the
// file, which may be longer than the image.
void analyse_module(module_analysis& analysis, const module_image& image,
                    std::int32_t file_length);

// Figures derived for the writers, so that every output states the same numbers.
// The bytes of one stored pattern: 64 rows of `channels` cells.
std::int32_t pattern_bytes_of(const module_summary& summary);
// The header and the stored patterns, as the header describes them (HEADER SIZE).
std::int32_t header_and_pattern_bytes(const module_summary& summary);
// The list positions [first, end) listed "beside the list": from the song's end up to the last
// non-zero entry, only positions that exist; empty (first == end) when beside_count <= 0.
struct position_range {
    std::int32_t first = 0;
    std::int32_t end = 0;
};
position_range beside_positions(const song_record& song, const module_summary& summary);

// Header reading.
std::int32_t detect_header_size(const module_image& image);
void read_song_record(song_record& song, module_summary& summary, const module_image& image);
void read_samples(sample_table& samples, module_summary& summary, const module_image& image);
std::int32_t sample_count(const module_summary& summary);

// Pattern list and pattern data.
void fill_period_table(period_table& periods);
void analyse_pattern_list(const song_record& song, module_summary& summary);
std::int32_t count_stored_patterns(const std::array<std::int8_t, pattern_list_entries>& list);
std::int32_t count_beside(const song_record& song);
void find_unused_patterns(const std::array<std::int8_t, pattern_list_entries>& list,
                          module_summary& summary);
void scan_patterns(const module_summary& summary, counter_table& counters,
                   const module_image& image, const period_table& periods);
void count_effect(std::int32_t command, std::int32_t parameter, counter_table& counters);
void count_note(std::int32_t period, counter_table& counters, const period_table& periods);

}  // namespace belvane
