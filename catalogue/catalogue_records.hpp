// What the catalogue reads from the database: plain records, one module with all its rows,
// and the collection's totals. The pages are made from these alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace belvane {

// The ranges of the database's numbers that the catalogue shows (docs/index-format.md): a run
// never writes a value outside them, so one there is damage.
inline constexpr std::int64_t largest_file_size = 2147483647;  // 2 GiB or more is an error row
inline constexpr std::int64_t largest_sample_size = 131070;    // a word of length, doubled
inline constexpr std::int64_t largest_sample_bytes = 31 * largest_sample_size;
// 1,084 header bytes and 256 patterns of 64 rows of 99 channels of 4 bytes.
inline constexpr std::int64_t largest_header_size = 1084 + 256 * 64 * 99 * 4;
inline constexpr std::int64_t largest_calculated_size = largest_header_size + largest_sample_bytes;
inline constexpr std::int64_t largest_stored_patterns = 256;
inline constexpr std::int64_t largest_channels = 99;
inline constexpr std::int64_t largest_cell_count = 256 * 64 * 99;  // every cell of those patterns
inline constexpr std::int64_t largest_song_count = 128;  // one song at most per list position
// The songs of a module play 1,048,576 rows at most, and a row 81.6 s at most (speed 255 on the
// vertical blank, 16 times with EEF): about two years and eight months.
inline constexpr std::int64_t largest_duration_ms = 1048576LL * 81600;
inline constexpr std::int64_t largest_preview_ms = 600000;  // --preview-seconds 600, and the waveform's bound

struct sample_row {
    std::int32_t number = 0;
    std::string name;
    std::int64_t size = 0;
    std::int32_t volume = 0;
    std::int32_t finetune = 0;
    std::int64_t loop_start = 0;
    std::int64_t loop_size = 0;
    std::int64_t uses = 0;
};

struct counter_row {
    std::string key;  // an effect or note key, as the database names it
    std::int64_t count = 0;
};

struct song_row {
    std::int32_t number = 0;
    std::int32_t start = 0;
    std::optional<std::int64_t> duration_ms;  // none: endless
};


// A module's preview (--previews), as the facts file beside it in audio/ gives it.
struct page_preview {
    enum class state { not_asked, not_rendered, made, none };
    state shown = state::not_asked;
    std::string audio;   // made: the sound's file name in audio/
    std::string reason;  // none: why there is no preview, one line
    std::int64_t preview_ms = 0;
    std::int64_t song_ms = -1;  // -1: endless
    std::int64_t waveform_ms = 0;
    std::vector<std::uint16_t> peaks;
    std::string damage;  // the facts file's values out of their range, clamped, as notes
};

// The module row and every row that belongs to it.
struct module_record {
    std::int64_t module_id = 0;
    std::string path;  // the bytes
    // When the database has members and this is one: its names from the outermost archive in,
    // joined by " › " (the database's JSON array of them, decoded).
    std::optional<std::string> member;
    std::string page;  // the page's file name, from module_page_name
    std::string file_name;  // the last name of its path, or of its member: "a.mod"
    bool ok = false;
    std::string error;
    // Whether players take the file for a module: true too where the database does not say
    // (a row of an older version). `not_module` says why not.
    bool module = true;
    std::string not_module;
    std::optional<std::int32_t> report_layout;  // the text report's layout, where it differs
    std::optional<std::int64_t> mtime_ns;
    std::int64_t file_size = 0;
    std::int32_t layout = 0;
    std::optional<std::string> tag;
    std::string title;
    std::int64_t sample_bytes = 0;
    std::int64_t header_size = 0;
    std::int64_t calculated_size = 0;
    std::int32_t song_length = 0;
    std::int32_t restart_byte = 0;
    std::int32_t stored_patterns = 0;
    std::vector<std::int32_t> pattern_list;
    std::vector<std::int32_t> beside;
    std::vector<std::int32_t> unused;
    std::optional<std::int32_t> channels;
    std::optional<std::int64_t> duration_ms;  // song 1's
    std::vector<sample_row> samples;
    std::vector<counter_row> effects;
    std::vector<counter_row> notes;
    std::vector<song_row> songs;
    // The pages of the groups it is in, in groups/: its copies, the files of its music (when
    // some are not its copies), and one per sample that other modules hold too, with its number.
    // A group's page lists its members, so that a module's page changes with its own rows
    // alone, not with every change to the others of its groups.
    std::string same_file;
    std::string same_music;
    std::vector<std::string> shared_samples;
    std::vector<std::int32_t> shared_sample_numbers;
    std::optional<std::string> music_hash;
    std::optional<std::string> sha256;
    page_preview preview;  // filled by the page's worker from audio/, not from the database
    // The row's values out of their range, as notes ("duration_ms 9223372036854775807 (0 to
    // ...)"), each clamped into it; empty when none.
    std::string damage;
};

struct effect_total {
    std::string key;
    std::int64_t count = 0;
    std::int64_t modules = 0;
};

inline constexpr std::size_t minute_bins = 11;

// What the overview counts while the modules go by.
struct collection_totals {
    // From the database as a whole (read_collection_counts):
    std::int64_t files = 0;    // files on disk: distinct paths, an archive counted once
    std::int64_t members = 0;  // rows of members of archives
    // Rows whose sha256 another row shares, and how many distinct files they are copies of;
    // none where no row has a sha256 (a database without the column, or of --no-hashes).
    std::optional<std::int64_t> copies;
    std::int64_t copied_files = 0;
    // Row by row, as the modules go by (add_to_totals):
    std::int64_t modules = 0;      // status ok, and players take the file for a module
    std::int64_t not_modules = 0;  // status ok, but no module; left out of the charts
    std::int64_t errors = 0;
    std::int64_t songs = 0;
    std::int64_t endless_songs = 0;
    std::int64_t music_ms = 0;  // every song that ends
    std::map<std::int32_t, std::int64_t> by_channels;  // -1: a tag no player knows
    std::map<std::string, std::int64_t> by_layout_tag;  // "31 M.K.", "15"
    // Song 1's duration in whole minutes: [0,1), [1,2), ...; the last bin is "and longer".
    std::vector<std::int64_t> by_minutes = std::vector<std::int64_t>(minute_bins, 0);
    std::int64_t song_1_endless = 0;
    std::int64_t without_song = 0;
    // The collection's effect counts, as the view effect_totals sums them: the count over
    // every module, and how many modules use the effect.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> effect_sums;
    std::vector<effect_total> effect_totals;  // most used first
};

}  // namespace belvane
