// The player's reading of the format: which tracker wrote the module (its tag, and what its
// patterns give away), and whether players take the file for a module at all.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "playback/playback.hpp"
#include "playback/playback_format_internal.hpp"

namespace belvane {

namespace {

// An M.K. song 1 this long with slow BPM commands is checked for vertical-blank timing.
constexpr std::int64_t vblank_suspect_ms = 8 * 60 * 1000;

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

// The marks of garbage in the 31 sample headers that libopenmpt counts (most_sample_header_marks).
// Every module of 31 samples is judged so: the headers are read through one span when the
// image holds them all, a byte at a time (0 past the end) otherwise.
std::int32_t sample_header_marks(const module_image& image) {
    std::int32_t marks = 0;
    if (const std::uint8_t* headers = image_span(image, first_sample_offset, sample_header_bytes * max_samples)) {
        for (const std::uint8_t* header = headers; header < headers + sample_header_bytes * max_samples;
             header += sample_header_bytes) {
            marks += header[25] > 64;
            marks += header[24] > 15;
            marks += header[26] * 256 + header[27] > 2 * (header[22] * 256 + header[23]);
        }
        return marks;
    }
    for (std::int32_t s = 0; s < max_samples; ++s) {
        const std::int32_t at = first_sample_offset + sample_header_bytes * s;
        marks += image_byte(image, at + 25) > 64;
        marks += image_byte(image, at + 24) > 15;
        marks += image_word(image, at + 26) > 2 * image_word(image, at + 22);
    }
    return marks;
}

// The 31-sample tags libxmp (4.5) loads, as it was seen to: M.K., M!K!, M&K!, N.T., FEST,
// NSMS, 1CHN to 9CHN, 10CH to 32CH, FLT4, FLT8, EXO4, EXO8, CD61, CD81, TDZ4, FA04, FA06 and
// FA08. It refuses the others whatever the file holds (OCTA, 33CH, FLT6, FA05, ...).
// `headers_checked`: under these tags it also refuses any of the 31 sample headers with a
// volume above 64 or a finetune byte above 15 (under M&K! and FEST it then reads the file as
// His Master's Noise, another format, which plays no MOD module).
struct libxmp_tag {
    bool loaded = false;
    bool headers_checked = false;
};

libxmp_tag libxmp_tag_of(const module_image& image) {
    char tag[4];
    for (std::int32_t i = 0; i < 4; ++i) tag[i] = static_cast<char>(image_byte(image, layout_tag_offset + i));
    const auto is = [&](const char* text) { return std::memcmp(tag, text, 4) == 0; };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (is("M.K.") || is("M!K!") || is("M&K!") || is("FEST") || is("N.T.") || is("NSMS") || is("CD61") ||
        is("CD81") || is("TDZ4") || is("FA04") || is("FA06") || is("FA08")) {
        return {true, true};
    }
    const bool channels_tag = (tag[0] >= '1' && tag[0] <= '9' && std::memcmp(tag + 1, "CHN", 3) == 0) ||
                              (digit(tag[0]) && digit(tag[1]) && std::memcmp(tag + 2, "CH", 2) == 0 &&
                               (tag[0] - '0') * 10 + (tag[1] - '0') >= 10 && (tag[0] - '0') * 10 + (tag[1] - '0') <= 32);
    if (channels_tag || is("FLT4") || is("FLT8") || is("EXO4") || is("EXO8")) {
        return {true, false};
    }
    return {};
}

bool sample_header_out_of_bounds(const module_image& image) {
    for (std::int32_t s = 0; s < max_samples; ++s) {
        const std::int32_t at = first_sample_offset + sample_header_bytes * s;
        if (image_byte(image, at + 25) > 64 || image_byte(image, at + 24) > 15) return true;
    }
    return false;
}

// Why no player plays a module of a known 31-sample tag, or "" when one does: where libopenmpt
// and libxmp both refuse it. libopenmpt (0.6) plays the cells a file lacks as empty ones, but
// refuses sample headers full of garbage, whatever the patterns. libxmp loads no file that ends
// inside its stored patterns, by a byte or by all of them, nor a tag it does not know, nor under
// some tags a single sample header out of bounds. The 15-sample layout needs no such rule: its
// check (looks_like_soundtracker) is libopenmpt's, and a file it passes, libopenmpt plays.
const char* unplayable_reason(const module_image& image, std::int32_t file_length, const play_format& format) {
    if (format.fifteen_samples || sample_header_marks(image) <= most_sample_header_marks) return "";
    const std::int64_t patterns_end = static_cast<std::int64_t>(format.header_size) + pattern_data_bytes(format);
    if (file_length < patterns_end) return "the file ends inside its patterns, and its sample headers are garbage";
    const libxmp_tag tag = libxmp_tag_of(image);
    if (!tag.loaded || (tag.headers_checked && sample_header_out_of_bounds(image))) {
        return "its sample headers are garbage";
    }
    return "";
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

module_verdict verdict_of(const module_image& image, std::int32_t file_length,
                          const playback_reading& reading) {
    if (file_length <= 0) return {false, "empty"};
    // The first byte of each signature is compared before its whole span: most files are MOD
    // modules, which this rules out for nearly every signature at once.
    const std::uint8_t first_byte = image_byte(image, 0);
    for (const format_signature& signature : other_formats) {
        const std::uint8_t opening = signature.offset == 0 ? first_byte : image_byte(image, signature.offset);
        if (opening == static_cast<std::uint8_t>(signature.bytes[0]) && starts_with_signature(image, signature)) {
            return {false, signature.what};
        }
    }
    if (zero_header(image, file_length)) return {false, "a header of zeros"};
    if (file_length < header_size_15) return {false, "shorter than any MOD header"};
    if (reading.channels > 0) return {true, ""};
    if (image_byte(image, layout_tag_offset) == layout_tag_letter) {
        return {false, "a 31-sample tag that no player knows"};
    }
    return {false, "neither a known tag nor a SoundTracker header"};
}

}  // namespace

module_verdict judge_module(const module_image& image, std::int32_t file_length, playback_reading& reading) {
    const module_verdict verdict = verdict_of(image, file_length, reading);
    if (!verdict.module) {
        reading.song_count = 0;
        reading.unplayable = verdict.reason;
    }
    return verdict;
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
    reading.unplayable = unplayable_reason(image, file_length, format);
    if (reading.unplayable[0] != 0) return;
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
