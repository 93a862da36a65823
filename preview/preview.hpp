// A module heard: song 1 rendered with libopenmpt to 48 kHz stereo, its first seconds encoded
// as Ogg Opus with libopusenc, and the loudness of the whole song (up to a bound) as the
// peaks of a waveform. The settings are fixed and written down (docs/previews.md), so that
// the same music always gives the same preview, named by its music hash and those settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace belvane {

// What every preview of this program is made with. Only the seconds can be chosen
// (--preview-seconds); the rest is the same for every module, and its version is in the name.
inline constexpr std::int32_t preview_settings_version = 1;
inline constexpr std::int32_t preview_sample_rate = 48000;
inline constexpr std::int32_t preview_stereo_separation_percent = 50;  // Amiga's hard left/right, halved for headphones
// libopenmpt's 4-tap cubic interpolation. Its Amiga resampler emulation (Paula's sound) was
// measured at about 30 times the render's cost, which would make previews the run's whole
// time, so it is left off.
inline constexpr std::int32_t preview_interpolation_taps = 4;
inline constexpr std::int32_t preview_bitrate = 32000;   // bits per second, Opus VBR
inline constexpr std::int32_t preview_fade_ms = 2000;    // when the song goes on past the preview
inline constexpr std::int32_t default_preview_seconds = 30;
inline constexpr std::int32_t longest_preview_seconds = 600;
// The waveform: the whole of song 1 up to this bound, in this many columns.
inline constexpr std::int32_t waveform_bound_seconds = 600;
inline constexpr std::int32_t waveform_columns = 240;
// The cheap render the waveform's later part comes from: mono, libopenmpt's lowest rate,
// without interpolation.
inline constexpr std::int32_t waveform_sample_rate = 8000;
inline constexpr std::int32_t waveform_interpolation_taps = 1;
// Below this peak (about -80 dBFS) a render counts as silent.
inline constexpr float silence_peak = 1e-4f;

enum class preview_status {
    made,     // `opus` holds the preview, `peaks` the waveform
    refused,  // libopenmpt refuses the module: `reason` says why
    silent,   // song 1 (or its preview's part) is silent: `reason` says which
    failed,   // the encoder failed (out of memory): `reason` says why; nothing is kept
};

struct preview_result {
    preview_status status = preview_status::failed;
    std::string reason;               // one line, for the page, when there is no preview
    std::string opus;                 // the Ogg Opus file's bytes
    std::int64_t preview_ms = 0;      // how long the preview plays
    std::int64_t song_ms = -1;        // song 1's length as libopenmpt renders it; -1: endless
    std::int64_t waveform_ms = 0;     // the span the peaks cover
    std::vector<std::uint16_t> peaks; // waveform_columns values, 0 to 1000 of full scale
};

// Renders song 1 of the module's bytes from its start: the first `seconds` (the whole song
// when shorter), with a fade-out over the last preview_fade_ms when the song goes on.
void render_preview(const std::uint8_t* bytes, std::size_t length, std::int32_t seconds,
                    preview_result& result);

// The file names of a preview: "<music hash>-v1-30s.opus" and ".wave" beside it, the facts
// of the waveform as text (preview_facts_text).
std::string preview_stem(std::string_view music_hash, std::int32_t seconds);
inline constexpr const char preview_audio_suffix[] = ".opus";
inline constexpr const char preview_facts_suffix[] = ".wave";
// True for a name preview_stem made with any seconds, and either suffix.
bool is_preview_file_name(std::string_view name);

// The facts the catalogue reads again: status, reason, lengths and peaks, as lines of text.
std::string preview_facts_text(const preview_result& result);
// Reads what preview_facts_text wrote back into `result` (without `opus`); false when the
// text is not such facts.
bool read_preview_facts(std::string_view text, preview_result& result);

}  // namespace belvane
