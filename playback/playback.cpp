// The player's reading: which tracker wrote the module (its tag, and what its patterns give
// away), then every song walked row by row with ProTracker's timing.
#include "playback.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace belvane {

namespace {

constexpr std::int32_t no_order = -1;
// Durations are counted in whole samples at this rate, a tick at a time, as a player mixing
// at 48 kHz renders them: a tick lasts 2.5 / BPM seconds, cut down to whole samples.
constexpr std::int64_t mixing_rate = 48000;
// An M.K. song 1 this long with slow BPM commands is checked for vertical-blank timing.
constexpr std::int64_t vblank_suspect_ms = 8 * 60 * 1000;

// What the tag (and, for a few, the patterns) say about how the module plays.
struct play_format {
    std::int32_t channels = 0;
    bool fifteen_samples = false;
    bool flt8 = false;          // Startrekker's 8 channels: two 4-channel patterns side by side
    bool startrekker = false;   // FLTx, EXOx: no E commands, and Fxx always sets the speed
    bool noise_tracker = false; // Dxx breaks to row 0 whatever its parameter
    bool mk = false;            // tagged M.K.
    bool vblank = false;        // Fxx from 32 up sets the speed, not the BPM
    bool soundtracker_effects = false;  // 15-sample: only arpeggio and slides
    bool soundtracker_breaks = false;   // 15-sample: Dxx is a break to row 0, not a slide
    double initial_bpm = 125.0;
    std::int32_t header_size = header_size_31;
    std::int32_t orders = 0;    // list positions played
    std::int32_t restart = 0;   // where the song goes on after the last position
    std::int32_t stored_patterns = 0;  // as stored, each channels x 64 cells (FLT8: 4)
    std::int32_t whole_patterns = pattern_list_entries * 2;  // patterns at or past this play empty
    std::array<std::uint8_t, pattern_list_entries> list{};
};

std::int32_t highest_entry_plus_one(const play_format& format) {
    std::int32_t highest = 0;
    for (const std::uint8_t entry : format.list) {
        if (entry < pattern_list_entries) highest = std::max<std::int32_t>(highest, entry);
    }
    return highest + 1;
}

// The stored-pattern count as players take it, and the number of list positions played:
// a length of 0 means up to the last non-zero entry, one above 128 means all of them.
void read_list(const module_image& image, std::int32_t length_offset, play_format& format) {
    const std::int32_t length = image_byte(image, length_offset);
    if (const std::uint8_t* list = image_span(image, length_offset + 2, pattern_list_entries)) {
        std::memcpy(format.list.data(), list, pattern_list_entries);
    } else {
        for (std::int32_t i = 0; i < pattern_list_entries; ++i) {
            format.list[i] = image_byte(image, length_offset + 2 + i);
        }
    }
    format.orders = std::min(length, pattern_list_entries);
    // SoundTracker's list is as long as its length byte says, even when that is 0.
    if (length == 0 && !format.fifteen_samples) {
        format.orders = pattern_list_entries;
        while (format.orders > 1 && format.list[format.orders - 1] == 0) --format.orders;
    }
    format.stored_patterns = highest_entry_plus_one(format);
}

// Reads the layout from the header alone: enough to know how far the pattern data reaches.
bool read_format_header(const module_image& image, play_format& format) {
    const layout_tag_reading tag = read_layout_tag(image);
    format.channels = tag.channels;
    format.noise_tracker = tag.noise_tracker;
    format.startrekker = tag.startrekker;
    format.vblank = tag.startrekker;
    format.flt8 = tag.flt8;
    format.mk = tag.mk;
    if (format.channels == 0) {
        // A tag no player knows, in the 31-sample layout: players refuse the file. Without a
        // tag's 'M' the file is read as SoundTracker's 15-sample layout, on 4 channels.
        if (image_byte(image, layout_tag_offset) == layout_tag_letter) return false;
        format.fifteen_samples = true;
        format.channels = 4;
        format.header_size = header_size_15;
        read_list(image, song_length_offset_15, format);
        return true;
    }
    read_list(image, song_length_offset_31, format);
    if (format.flt8) {
        // FLT8 lists only even numbers, each naming a pair of stored 4-channel patterns.
        for (std::uint8_t& entry : format.list) entry = static_cast<std::uint8_t>(entry / 2);
        ++format.stored_patterns;
    }
    return true;
}

std::int32_t pattern_data_bytes(const play_format& format) {
    const std::int32_t stored_channels = format.flt8 ? 4 : format.channels;
    return format.stored_patterns * stored_channels * rows_per_pattern * cell_bytes;
}

// The stored pattern data, as far as the image holds it: taken once through the bounds-checked
// span, so that the walk reads its cells without checking each byte.
struct pattern_data {
    const std::uint8_t* bytes = nullptr;
    std::int32_t length = 0;
};

pattern_data pattern_data_of(const module_image& image, const play_format& format) {
    pattern_data data;
    const std::int32_t present =
        std::clamp(image.length - format.header_size, 0, pattern_data_bytes(format));
    data.bytes = present > 0 ? image_span(image, format.header_size, present) : nullptr;
    data.length = data.bytes != nullptr ? present : 0;
    return data;
}

// A cell's four bytes as stored; outside the data they read as zero, an empty cell.
struct cell_bytes_read {
    std::uint8_t byte[4];
    std::int32_t command() const { return byte[2] & 0x0F; }
    std::int32_t parameter() const { return byte[3]; }
    std::int32_t period() const { return (byte[0] & 0x0F) << 8 | byte[1]; }
    bool empty() const { return (byte[0] | byte[1] | byte[2] | byte[3]) == 0; }
};

cell_bytes_read cell_at(const pattern_data& data, std::int32_t offset) {
    cell_bytes_read cell;
    if (offset + cell_bytes <= data.length) {
        std::memcpy(cell.byte, data.bytes + offset, cell_bytes);
    } else {
        for (std::int32_t i = 0; i < cell_bytes; ++i) {
            cell.byte[i] = offset + i < data.length ? data.bytes[offset + i] : 0;
        }
    }
    return cell;
}

cell_bytes_read read_cell(const pattern_data& data, const play_format& format,
                          std::int32_t pattern, std::int32_t row, std::int32_t channel) {
    if (format.flt8) {
        const std::int32_t stored = pattern * 2 + channel / 4;
        return cell_at(data, ((stored * rows_per_pattern + row) * 4 + channel % 4) * cell_bytes);
    }
    return cell_at(data, ((pattern * rows_per_pattern + row) * format.channels + channel) * cell_bytes);
}

// The row's cells side by side, when they lie wholly inside the data (and FLT8 does not split
// them in two); nullptr otherwise.
const std::uint8_t* whole_row(const pattern_data& data, const play_format& format,
                              std::int32_t pattern, std::int32_t row) {
    if (format.flt8) return nullptr;
    const std::int32_t offset = (pattern * rows_per_pattern + row) * format.channels * cell_bytes;
    return offset + format.channels * cell_bytes <= data.length ? data.bytes + offset : nullptr;
}

// Whether any byte of the row lies inside the data; a row past its end is empty.
bool row_present(const pattern_data& data, const play_format& format, std::int32_t pattern,
                 std::int32_t row) {
    const std::int32_t first_offset =
        format.flt8 ? ((pattern * 2 * rows_per_pattern + row) * 4) * cell_bytes
                    : (pattern * rows_per_pattern + row) * format.channels * cell_bytes;
    return first_offset < data.length;
}

// The cells of the stored patterns in file order, 256 at a time, as a scan of the whole
// pattern data reads them whatever the channels.
cell_bytes_read read_stored_cell(const pattern_data& data, std::int32_t index) {
    return cell_at(data, index * cell_bytes);
}

// A period that the three Amiga octaves hold, once rounded to the nearest note.
bool amiga_period(std::int32_t period) {
    return period == 0 || period == 0xFFF || (period >= 111 && period <= 881);
}

std::int32_t sample_words(const module_image& image, std::int32_t sample) {
    return image_word(image, first_sample_offset + sample_header_bytes * sample + 22);
}

// Sample bytes as players count them: a sample of one word is no sample.
std::int64_t player_sample_bytes(const module_image& image, std::int32_t samples) {
    std::int64_t total = 0;
    for (std::int32_t s = 0; s < samples; ++s) {
        const std::int32_t words = sample_words(image, s);
        if (words > 1) total += 2 * static_cast<std::int64_t>(words);
    }
    return total;
}

// M.K. modules often come from NoiseTracker, whose Dxx has no row: one is taken for such a
// module when nothing in its patterns is beyond what NoiseTracker could write.
bool looks_like_noise_tracker(const module_image& image, const play_format& format) {
    const pattern_data data = pattern_data_of(image, format);
    for (std::int32_t pattern = 0; pattern < format.stored_patterns; ++pattern) {
        std::int32_t breaks = 0;
        for (std::int32_t i = 0; i < cells_per_pattern; ++i) {
            const cell_bytes_read cell = read_stored_cell(data, pattern * cells_per_pattern + i);
            const std::int32_t command = cell.command();
            const std::int32_t parameter = cell.parameter();
            if (!amiga_period(cell.period())) return false;
            if ((command >= 7 && command <= 9) || (command == 14 && parameter > 1) ||
                (command == 15 && parameter > 31) || (command == 13 && ++breaks > 1)) {
                return false;
            }
        }
    }
    return true;
}

// Whether any stored pattern sets a BPM below 100, and whether any row sets both a speed and
// a BPM: together they tell a module timed by the vertical blank from one timed by the CIA.
void scan_tempo_commands(const module_image& image, const play_format& format, bool& slow_bpm,
                         bool& speed_and_bpm_on_a_row) {
    const pattern_data data = pattern_data_of(image, format);
    slow_bpm = false;
    speed_and_bpm_on_a_row = false;
    for (std::int32_t pattern = 0; pattern < format.stored_patterns; ++pattern) {
        for (std::int32_t row = 0; row < rows_per_pattern; ++row) {
            bool speed = false;
            bool bpm = false;
            for (std::int32_t channel = 0; channel < format.channels; ++channel) {
                const cell_bytes_read cell = read_cell(data, format, pattern, row, channel);
                if (cell.command() != 15) continue;
                if (cell.parameter() < 32) {
                    speed = true;
                } else {
                    bpm = true;
                    if (cell.parameter() < 100) slow_bpm = true;
                }
            }
            if (speed && bpm) speed_and_bpm_on_a_row = true;
        }
    }
}

// SoundTracker's versions differ in what their effects do; the oldest know only arpeggio and
// slides, later ones add jumps, speed and breaks. The version is guessed as players guess it,
// from the sample names and lengths, the tempo byte and the effects used.
enum soundtracker_version : std::int32_t {
    ultimate_1_0,
    ultimate_1_8,
    soundtracker_2_0_exterminator,
    soundtracker_3,
    soundtracker_9,
    master_soundtracker,
    soundtracker_2_0,
};

bool disk_named(const module_image& image, std::int32_t sample) {
    char name[sample_name_length + 1];
    image_text(image, first_sample_offset + sample_header_bytes * sample, sample_name_length, name);
    std::int32_t length = static_cast<std::int32_t>(std::strlen(name));
    while (length > 0 && name[length - 1] == ' ') --length;
    if (length == 0) return true;
    return (std::memcmp(name, "st-", 3) == 0 || std::memcmp(name, "ST-", 3) == 0) && name[5] == ':';
}

std::int32_t unprintable(const module_image& image, std::int32_t offset, std::int32_t length) {
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < length; ++i) {
        const std::uint8_t c = image_byte(image, offset + i);
        if ((c != 0 && c < ' ') || c > 127) ++count;
    }
    return count;
}

// The 15-sample layout has no tag, so players take a file for a SoundTracker module only when
// its header looks like one: names mostly printable, volumes and lengths in range, at most 64
// patterns, some sample that sounds, and the file not much shorter than its patterns and
// samples. Anything else (a text file named .mod, say) is refused.
bool looks_like_soundtracker(const module_image& image, std::int32_t file_length,
                             const play_format& format) {
    const pattern_data data = pattern_data_of(image, format);
    std::int32_t bad_characters = unprintable(image, 0, title_length);
    if (bad_characters > 5) return false;
    std::int64_t sample_words_total = 0;
    std::int32_t volumes = 0;
    for (std::int32_t s = 0; s < 15; ++s) {
        const std::int32_t at = first_sample_offset + sample_header_bytes * s;
        bad_characters += unprintable(image, at, sample_name_length);
        const std::int32_t words = image_word(image, at + 22);
        if (bad_characters > 48 || image_byte(image, at + 25) > 64 || image_byte(image, at + 24) != 0 ||
            words > 32768) {
            return false;
        }
        sample_words_total += words;
        volumes |= image_byte(image, at + 25);
    }
    if (sample_words_total == 0 || volumes == 0) return false;
    const std::int32_t length = image_byte(image, song_length_offset_15);
    const std::int32_t tempo_byte = image_byte(image, tempo_offset_15);
    if (length > pattern_list_entries || tempo_byte > 220) return false;
    bool all_zero = true;
    for (const std::uint8_t entry : format.list) {
        if (entry > 63) return false;
        if (entry != 0) all_zero = false;
    }
    if (tempo_byte == 0 && length == 0 && all_zero) return false;
    const std::int64_t needed = static_cast<std::int64_t>(format.stored_patterns) * pattern_bytes +
                                player_sample_bytes(image, 15);
    if (file_length < header_size_15 + pattern_bytes ||
        static_cast<std::int64_t>(file_length) - header_size_15 + 65536 < needed) {
        return false;
    }
    // Pattern data whose cells name samples above 15 in the patterns played is no pattern data.
    std::array<bool, pattern_list_entries> played{};
    for (std::int32_t i = 0; i < format.orders; ++i) played[format.list[i]] = true;
    std::int32_t illegal = 0;
    for (std::int32_t pattern = 0; pattern < format.stored_patterns; ++pattern) {
        if (!played[pattern]) continue;
        for (std::int32_t i = 0; i < cells_per_pattern; ++i) {
            const cell_bytes_read cell = read_stored_cell(data, pattern * cells_per_pattern + i);
            if ((cell.byte[0] & 0xF0) != 0 && ++illegal > 512) return false;
        }
    }
    return true;
}

void read_soundtracker_version(const module_image& image, play_format& format) {
    const pattern_data data = pattern_data_of(image, format);
    std::int32_t tempo_byte = image_byte(image, tempo_offset_15);
    char title[title_length + 1];
    image_text(image, 0, title_length, title);
    // 0 is taken as the default 120; one known module's odd tempo byte is ignored by players.
    if (tempo_byte == 0 || std::strcmp(title, "jjk55") == 0) tempo_byte = 0x78;

    bool disk_names = true;
    std::int32_t version = ultimate_1_0;
    for (std::int32_t s = 0; s < 15; ++s) {
        if (!disk_named(image, s)) disk_names = false;
        const std::int32_t at = first_sample_offset + sample_header_bytes * s;
        if (image_word(image, at + 22) > 4999 || image_word(image, at + 26) > 9999) {
            version = std::max<std::int32_t>(version, master_soundtracker);
        }
    }
    if (tempo_byte == 0x78) {
        format.initial_bpm = 125.0;
    } else {
        // The tempo byte sets the CIA timer: 709,379 Hz (PAL) counted down (240 - byte) x 122.
        format.initial_bpm = 709378.92 / 50.0 * 125.0 / ((240 - tempo_byte) * 122.0);
        if (version > ultimate_1_8) {
            version = std::max<std::int32_t>(version, disk_names ? soundtracker_9 : master_soundtracker);
        } else {
            version = std::max<std::int32_t>(version,
                                             disk_names ? ultimate_1_8 : soundtracker_2_0_exterminator);
        }
    }

    for (std::int32_t pattern = 0; pattern < format.stored_patterns; ++pattern) {
        std::int32_t breaks = 0;
        std::int32_t empty_after_break = 0;
        for (std::int32_t i = 0; i < cells_per_pattern; ++i) {
            const cell_bytes_read cell = read_stored_cell(data, pattern * cells_per_pattern + i);
            const std::int32_t command = cell.command();
            const std::int32_t parameter = cell.parameter();
            // Long silence after a Dxx says that it was a break.
            if (empty_after_break != 0 && cell.empty()) {
                if (++empty_after_break > 32) version = soundtracker_2_0;
            } else {
                empty_after_break = 0;
            }
            switch (command) {
            case 1:
            case 2:
                if (parameter > 0x1F && version == ultimate_1_8) {
                    version = disk_names ? ultimate_1_8 : ultimate_1_0;
                } else if (command == 1 && parameter > 0 && parameter < 3) {
                    version = std::max<std::int32_t>(version, soundtracker_2_0_exterminator);
                } else if (command == 1 && (parameter == 0x37 || parameter == 0x47) &&
                           version <= soundtracker_2_0_exterminator) {
                    version = disk_names ? ultimate_1_8 : ultimate_1_0;
                }
                break;
            case 11:
                version = soundtracker_2_0;
                break;
            case 12:
            case 13:
            case 14:
                version = std::max<std::int32_t>(version, soundtracker_2_0_exterminator);
                if (command == 13) {
                    empty_after_break = 1;
                    if (!(parameter == 0 && i / 4 == 0)) ++breaks;
                }
                break;
            case 15:
                version = std::max<std::int32_t>(version, soundtracker_3);
                break;
            default:
                break;
            }
        }
        if (breaks > 0 && breaks < 3) version = soundtracker_2_0;
    }
    format.soundtracker_effects = version <= ultimate_1_8;
    format.soundtracker_breaks = version == soundtracker_2_0;
}

bool read_format(const module_image& image, std::int32_t file_length, play_format& format) {
    if (!read_format_header(image, format)) return false;
    if (format.fifteen_samples) {
        if (!looks_like_soundtracker(image, file_length, format)) return false;
        read_soundtracker_version(image, format);
        // SoundTracker players load only whole patterns: one cut short by the end of the file
        // plays as an empty one.
        format.whole_patterns = std::max(0, (std::min(file_length, image.length) - header_size_15) / pattern_bytes);
        return true;
    }
    if (format.mk) {
        // An M.K. file with restart byte 0, as long as 8-channel patterns make it (or one byte
        // longer), whose samples all play at volume 64 without finetune, is an 8-channel
        // module: Mod's Grave saved its WOW files so.
        std::int64_t sample_bytes = 0;
        bool plain_samples = true;
        for (std::int32_t s = 0; s < max_samples; ++s) {
            const std::int32_t words = sample_words(image, s);
            const std::int32_t at = first_sample_offset + sample_header_bytes * s;
            if (words != 0 && (image_byte(image, at + 25) != 64 || image_byte(image, at + 24) != 0)) {
                plain_samples = false;
            }
            sample_bytes += 2 * static_cast<std::int64_t>(words);
        }
        const std::int64_t eight_channel_length =
            header_size_31 + sample_bytes +
            static_cast<std::int64_t>(format.stored_patterns) * 8 * rows_per_pattern * cell_bytes;
        if (plain_samples && (file_length == eight_channel_length || file_length == eight_channel_length + 1) &&
            image_byte(image, restart_offset_31) == 0) {
            format.channels = 8;
        }
        if (format.channels == 4) format.noise_tracker = looks_like_noise_tracker(image, format);
    }
    // The restart byte is a list position only where it lies inside the list; 0x78 is
    // SoundTracker's tempo, which some 4-channel modules still carry.
    const std::int32_t restart = image_byte(image, restart_offset_31);
    format.restart = (restart >= format.orders || (restart == 0x78 && format.channels == 4)) ? 0 : restart;
    return true;
}

// The effects that change where and how fast the song goes, from one cell.
struct row_effects {
    std::int32_t speed = 0;       // 0: unchanged
    double bpm = 0;               // 0: unchanged
    bool position_jump = false;   // Bxx or Dxx: to `jump_order` (or the next), row `break_row`
    std::int32_t jump_order = no_order;
    std::int32_t break_row = 0;
    bool loop_jump = false;       // E6x looping back, to `loop_row`
    std::int32_t loop_row = 0;
    std::int32_t delay = 0;       // EEx: the row lasts 1 + delay times its ticks
    bool delay_command = false;   // any EEx, EE0 too
};

struct song_walk {
    std::int32_t speed = 6;
    double bpm = 125.0;
    // Per channel, E60's row and the loop's count; only the module's channels are set.
    std::array<std::int32_t, most_channels> loop_start;
    std::array<std::int32_t, most_channels> loop_count;
    std::int32_t loops_running = 0;  // channels whose loop_count is not 0
};

// Only jumps, breaks, E commands and speeds change where and how fast the song goes.
bool may_change_timing(std::int32_t command) { return command >= 11 && command != 12; }

void apply_command(std::int32_t command, std::int32_t parameter, const play_format& format,
                   std::int32_t channel, std::int32_t row, song_walk& walk, row_effects& effects) {
    if (format.fifteen_samples) {
        if (format.soundtracker_effects) return;  // arpeggio and slides only
        if (command == 13 && !format.soundtracker_breaks) return;  // a volume slide
        if (command == 14) return;                // slides and the filter
        if (command == 15) parameter &= 0x0F;
    }
    if (format.startrekker && command == 14) return;
    switch (command) {
    case 11:
        effects.position_jump = true;
        effects.jump_order = parameter;
        effects.break_row = 0;
        break;
    case 13: {
        effects.position_jump = true;
        // Trackers write the row in decimal digits.
        const std::int32_t target = (parameter >> 4) * 10 + (parameter & 0x0F);
        const bool ignored = format.noise_tracker || format.fifteen_samples;
        effects.break_row = ignored || target >= rows_per_pattern ? 0 : target;
        break;
    }
    case 14: {
        const std::int32_t x = parameter & 0x0F;
        if (parameter >> 4 == 6) {
            if (x == 0) {
                walk.loop_start[channel] = row;
            } else {
                std::int32_t& count = walk.loop_count[channel];
                const bool was_running = count != 0;
                count = count == 0 ? x : count - 1;
                walk.loops_running += (count != 0) - was_running;
                if (count != 0) {
                    effects.loop_jump = true;
                    effects.loop_row = walk.loop_start[channel];
                }
            }
        } else if (parameter >> 4 == 14) {
            effects.delay = x;
            effects.delay_command = true;
        }
        break;
    }
    case 15:
        if (parameter == 0) break;  // players ignore F00
        if (parameter < 32) {
            effects.speed = parameter;
        } else if (format.startrekker) {
            effects.speed = 31;  // Startrekker's speeds end at 31
        } else if (format.vblank) {
            effects.speed = parameter;
        } else {
            effects.bpm = parameter;
        }
        break;
    default:
        break;
    }
}

std::int64_t tick_samples(double bpm) {
    // Fxx gives whole BPMs, whose ticks integer division finds exactly; only the 15-sample
    // tempo byte gives fractions.
    const auto whole = static_cast<std::int64_t>(bpm);
    if (static_cast<double>(whole) == bpm) return mixing_rate * 5 / (2 * whole);
    return static_cast<std::int64_t>(std::floor(static_cast<double>(mixing_rate) * 2.5 / bpm + 1e-9));
}

// The rows a module has played, each with the pattern-loop counts it was played with: a row
// played again with the same counts in every channel means the song loops from there, while a
// loop going round comes back to its rows with other counts.
struct row_history {
    // Bit `row` of each list position: played, and played with loop counters running.
    std::array<std::uint64_t, pattern_list_entries> played{};
    std::array<std::uint64_t, pattern_list_entries> with_loops{};
    // Open addressing over the hashes of (position, row, counts); 0 marks a free slot. Only
    // pattern loops fill it, so most modules never allocate it.
    std::vector<std::uint64_t> slots;
    std::size_t used = 0;
    std::int32_t rows_left = row_bound;  // shared by all the songs of the module
};

constexpr std::uint64_t no_loops = 0;

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
    hash ^= value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    return hash * 0xFF51AFD7ED558CCDull;
}

std::uint64_t loop_counts_hash(const song_walk& walk, std::int32_t channels) {
    std::uint64_t hash = no_loops;
    if (walk.loops_running == 0) return hash;
    for (std::int32_t c = 0; c < channels; ++c) {
        if (walk.loop_count[c] != 0) hash = mix(hash, static_cast<std::uint64_t>(c) << 8 | static_cast<std::uint64_t>(walk.loop_count[c]));
    }
    return hash;
}

// Adds the key; false when it was there already.
bool insert_key(row_history& history, std::uint64_t key) {
    if (key == 0) key = 1;
    if (2 * (history.used + 1) > history.slots.size()) {
        std::vector<std::uint64_t> old(std::max<std::size_t>(64, history.slots.size() * 2), 0);
        old.swap(history.slots);
        history.used = 0;
        for (const std::uint64_t k : old) {
            if (k != 0) insert_key(history, k);
        }
    }
    const std::size_t mask = history.slots.size() - 1;
    for (std::size_t i = static_cast<std::size_t>(key) & mask;; i = (i + 1) & mask) {
        if (history.slots[i] == key) return false;
        if (history.slots[i] == 0) {
            history.slots[i] = key;
            ++history.used;
            return true;
        }
    }
}

// Records the row as played now; true when it was played before with the same loop counts.
bool played_before(row_history& history, std::int32_t order, std::int32_t row, std::uint64_t counts) {
    const std::uint64_t bit = std::uint64_t{1} << row;
    std::uint64_t& played = history.played[order];
    std::uint64_t& with_loops = history.with_loops[order];
    if ((with_loops & bit) == 0 && counts == no_loops) {
        if ((played & bit) != 0) return true;
        played |= bit;
        return false;
    }
    const std::uint64_t row_key = mix(static_cast<std::uint64_t>(order) << 8 | static_cast<std::uint64_t>(row), 0x5EED);
    if ((with_loops & bit) == 0 && (played & bit) != 0) insert_key(history, mix(row_key, no_loops));
    with_loops |= bit;
    played |= bit;
    return !insert_key(history, mix(row_key, counts));
}

// The timing commands of a row whose cells lie side by side, in channel order. The channels
// that hold one are found first, without a branch per cell: most cells hold none, and which
// do is too irregular for a branch to guess.
void apply_row(const std::uint8_t* cells, const play_format& format, std::int32_t row,
               song_walk& walk, row_effects& effects) {
    constexpr std::uint32_t timing_commands = 1u << 11 | 1u << 13 | 1u << 14 | 1u << 15;
    for (std::int32_t first = 0; first < format.channels; first += 64) {
        const std::int32_t count = std::min(64, format.channels - first);
        const std::uint8_t* const base = cells + first * cell_bytes;
        std::uint64_t channels = 0;
        for (std::int32_t c = 0; c < count; ++c) {
            const std::uint32_t command = base[c * cell_bytes + 2] & 0x0Fu;
            channels |= static_cast<std::uint64_t>((timing_commands >> command) & 1u) << c;
        }
        for (; channels != 0; channels &= channels - 1) {
            const std::int32_t c = std::countr_zero(channels);
            apply_command(base[c * cell_bytes + 2] & 0x0F, base[c * cell_bytes + 3], format, first + c,
                          row, walk, effects);
        }
    }
}

// Plays one song from `start` until it comes back to a row already played (by it or an
// earlier song) with the same loop counts, or the module's rows run out. Marks the
// positions it reaches.
song_timing play_song(const pattern_data& data, const play_format& format, std::int32_t start,
                      row_history& history, std::array<bool, pattern_list_entries>& reached) {
    song_timing song;
    song.start = start;
    song_walk walk;
    walk.bpm = format.initial_bpm;
    std::fill_n(walk.loop_start.begin(), format.channels, 0);
    std::fill_n(walk.loop_count.begin(), format.channels, 0);
    std::int64_t samples = 0;
    std::int64_t tick = tick_samples(walk.bpm);
    std::int32_t order = start;
    std::int32_t row = 0;
    for (;;) {
        if (history.rows_left == 0) {
            song.endless = true;
            break;
        }
        --history.rows_left;
        if (played_before(history, order, row, loop_counts_hash(walk, format.channels))) break;
        reached[order] = true;
        const std::int32_t pattern = format.list[order];
        row_effects effects;
        if (pattern < pattern_list_entries && pattern < format.whole_patterns) {
            if (const std::uint8_t* cells = whole_row(data, format, pattern, row)) {
                apply_row(cells, format, row, walk, effects);
            } else if (row_present(data, format, pattern, row)) {
                for (std::int32_t channel = 0; channel < format.channels; ++channel) {
                    const cell_bytes_read cell = read_cell(data, format, pattern, row, channel);
                    if (may_change_timing(cell.command())) {
                        apply_command(cell.command(), cell.parameter(), format, channel, row, walk, effects);
                    }
                }
            }
        }
        if (effects.speed != 0) walk.speed = effects.speed;
        if (effects.bpm != 0 && effects.bpm != walk.bpm) {
            walk.bpm = effects.bpm;
            tick = tick_samples(walk.bpm);
        }
        samples += static_cast<std::int64_t>(walk.speed) * (1 + effects.delay) * tick;

                if (effects.loop_jump) {
            // A loop going round holds off a break or jump on the same row until it is done;
            // on a row with EEx, even EE0, it goes back to the row after its start.
            row = effects.loop_row + (effects.delay_command ? 1 : 0);
        } else if (effects.position_jump) {
            order = effects.jump_order != no_order ? effects.jump_order : order + 1;
            row = effects.break_row + (effects.delay > 0 ? 1 : 0);
        } else {
            ++row;
        }
        // Past the last row, the next position. A delayed break to row 63 lands there too,
        // passing over the position it broke to, which players count as reached.
        if (row >= rows_per_pattern) {
            if (order < format.orders) reached[order] = true;
            row = 0;
            ++order;
        }
        if (order >= format.orders) order = format.restart;
    }
    song.duration_ms = song.endless ? 0 : (samples + mixing_rate / 2000) / (mixing_rate / 1000);
    return song;
}

void play_songs(const module_image& image, const play_format& format, playback_reading& reading) {
    if (format.orders == 0) {
        reading.songs[reading.song_count++] = song_timing{};
        return;
    }
    const pattern_data data = pattern_data_of(image, format);
    row_history history;
    std::array<bool, pattern_list_entries> reached{};
    for (std::int32_t start = 0; start < format.orders; ++start) {
        if (reached[start]) continue;
        reading.songs[reading.song_count++] = play_song(data, format, start, history, reached);
    }
}

void describe_layout(const play_format& format, playback_reading& reading) {
    reading.channels = format.channels;
    reading.header_size = format.header_size;
    reading.positions = format.orders;
    reading.restart = format.restart;
    reading.flt8 = format.flt8;
    reading.whole_patterns = format.whole_patterns;
    reading.sample_data = format.header_size + pattern_data_bytes(format);
}

}  // namespace

namespace {

// The opening bytes of other formats that collections hold under MOD names.
struct format_signature {
    std::int32_t offset;
    const char* bytes;
    std::int32_t length;
    const char* what;
};

constexpr format_signature other_formats[] = {
    {0, "Extended Module: ", 17, "an XM module"},
    {44, "SCRM", 4, "an S3M module"},
    {0, "IMPM", 4, "an IT module"},
    {0, "MMD0", 4, "a MED module"},
    {0, "MMD1", 4, "a MED module"},
    {0, "MMD2", 4, "a MED module"},
    {0, "MMD3", 4, "a MED module"},
    {0, "MTM\x10", 4, "an MTM module"},
    {0, "OKTASONG", 8, "an Oktalyzer module"},
    {0, "DBM0", 4, "a DigiBooster Pro module"},
    {0, "MThd", 4, "a MIDI file"},
    {0, "RIFF", 4, "a RIFF file (WAVE or the like)"},
    {0, "FORM", 4, "an IFF file"},
    {0, "OggS", 4, "an Ogg file"},
    {0, "ID3", 3, "an MP3 file"},
    {0, "PK\x03\x04", 4, "a zip archive"},
    {0, "\x1F\x8B", 2, "a gzip file"},
    {0, "\x7F" "ELF", 4, "a program"},
    {0, "%PDF", 4, "a PDF document"},
    {0, "\x89PNG", 4, "a PNG picture"},
};

bool starts_with_signature(const module_image& image, const format_signature& signature) {
    const std::uint8_t* bytes = image_span(image, signature.offset, signature.length);
    return bytes != nullptr &&
           std::memcmp(bytes, signature.bytes, static_cast<std::size_t>(signature.length)) == 0;
}

// The header's bytes, as far as the file goes, are all zero. Only the header is looked at, so
// that the verdict is the same however much of the file the image holds.
bool zero_header(const module_image& image, std::int32_t file_length) {
    const std::int32_t length = std::min(file_length, header_size_31);
    for (std::int32_t i = 0; i < length; ++i) {
        if (image_byte(image, i) != 0) return false;
    }
    return true;
}

}  // namespace

module_verdict judge_module(const module_image& image, std::int32_t file_length,
                            const playback_reading& reading) {
    if (file_length <= 0) return {false, "empty"};
    for (const format_signature& signature : other_formats) {
        if (starts_with_signature(image, signature)) return {false, signature.what};
    }
    if (zero_header(image, file_length)) return {false, "a header of zeros"};
    if (file_length < header_size_15) return {false, "shorter than any MOD header"};
    if (reading.channels > 0) return {true, ""};
    if (image_byte(image, layout_tag_offset) == layout_tag_letter) {
        return {false, "a 31-sample tag that no player knows"};
    }
    return {false, "neither a known tag nor a SoundTracker header"};
}

std::int32_t played_bytes(const module_image& header) {
    play_format format;
    if (!read_format_header(header, format)) return header_size_31;
    return format.header_size + pattern_data_bytes(format);
}

void read_playback(const module_image& image, std::int32_t file_length, playback_reading& reading) {
    reading = playback_reading{};
    play_format format;
    if (!read_format(image, file_length, format)) return;
    describe_layout(format, reading);
    play_songs(image, format, reading);
    if (!format.mk || reading.song_count == 0) return;
    // An M.K. module whose BPM commands would make it play eight minutes or more was most
    // likely timed by the vertical blank, where Fxx always sets the speed; players take that
    // timing when it makes the first song shorter.
    if (reading.songs[0].endless || reading.songs[0].duration_ms < vblank_suspect_ms) return;
    bool slow_bpm = false;
    bool speed_and_bpm = false;
    scan_tempo_commands(image, format, slow_bpm, speed_and_bpm);
    if (!slow_bpm || speed_and_bpm) return;
    play_format vblank = format;
    vblank.vblank = true;
    playback_reading retimed;
    describe_layout(format, retimed);
    play_songs(image, vblank, retimed);
    if (!retimed.songs[0].endless && retimed.songs[0].duration_ms < reading.songs[0].duration_ms) {
        reading = retimed;
    }
}

}  // namespace belvane
