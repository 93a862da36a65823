// The walk of a module's songs, row by row with ProTracker's timing, until each comes back
// to a row already played with the same loop counts.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "playback/playback.hpp"
#include "playback/playback_format_internal.hpp"

namespace belvane {

namespace {

// Durations are counted in whole samples at this rate, a tick at a time, as a player mixing
// at 48 kHz renders them: a tick lasts 2.5 / BPM seconds, cut down to whole samples.
constexpr std::int64_t mixing_rate = 48000;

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

}  // namespace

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

}  // namespace belvane
