// A module heard: song 1 rendered with libopenmpt to 48 kHz stereo, its first seconds encoded
// as Ogg Opus with libopusenc at one loudness, the EBU R128 loudness and true peak of that
// render (libebur128), and the loudness of the whole song (up to a bound) as the peaks of a
// waveform. The settings are fixed and written down (docs/previews.md), so that
// the same music always gives the same preview, named by its music hash and those settings.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace belvane {

// What every preview of this program is made with. Only the seconds can be chosen
// (--preview-seconds); the rest is the same for every module, and its version is in the name.
// 2: the previews are brought to preview_target_lufs (version 1 had no gain and no loudness).
inline constexpr std::int32_t preview_settings_version = 2;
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
// The loudness: EBU R128 integrated loudness and true peak of the render of song 1 before any
// fade or gain, over the preview's span up to this bound (the whole preview at the default
// 30 s). The bound keeps the render held in memory, for the gain, to 23 MB a worker.
inline constexpr std::int32_t loudness_bound_seconds = 60;
// Every preview is brought to this loudness, that of music streamed on the web (AES TD1004
// recommends -16 to -20 LUFS): previews heard one after another play at one level, beside
// other web audio, without a listener reaching for the volume.
inline constexpr double preview_target_lufs = -16.0;
// ... unless its true peak would rise above this ceiling, left for the Opus encoding's
// overshoot: then it is raised to the ceiling only, and plays quieter than the target.
inline constexpr double preview_peak_ceiling_dbtp = -1.0;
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
    // The render's own loudness over loudness_ms (see loudness_bound_seconds), when it has one:
    // false for silence below the meter's gate, and whenever there is no preview.
    bool loudness_measured = false;
    std::int64_t loudness_ms = 0;
    double loudness_lufs = 0.0;       // integrated, LUFS
    double true_peak_dbtp = 0.0;      // the higher of the two channels', dBTP
    double gain_db = 0.0;             // applied to the preview: it plays at loudness_lufs + gain_db
    bool held_by_peak = false;        // the gain stopped at the ceiling: quieter than the target
};

// The gain that brings a render of `loudness_lufs` and `true_peak_dbtp` to preview_target_lufs,
// or only as far as preview_peak_ceiling_dbtp allows (`held_by_peak` then says so).
double preview_gain_db(double loudness_lufs, double true_peak_dbtp, bool& held_by_peak);

// Renders song 1 of the module's bytes from its start: the first `seconds` (the whole song
// when shorter), with a fade-out over the last preview_fade_ms when the song goes on. With
// `measured`, the part of the render the loudness is of, before fade and gain, as 48 kHz
// interleaved stereo (for a meter of one's own).
void render_preview(const std::uint8_t* bytes, std::size_t length, std::int32_t seconds,
                    preview_result& result, std::vector<float>* measured = nullptr);

// A loudness or peak figure as every output writes it: one decimal (a tenth of a LU is below
// what one hears), correctly rounded from the double, so that every platform writes the same;
// never "-0.0".
inline std::string loudness_text(double value) {
    char digits[32];
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 1);
    std::string text(digits, error == std::errc() ? end : digits);
    if (text == "-0.0") text = "0.0";
    return text;
}

// The file names of a preview: "<music hash>-v1-30s.opus" and ".wave" beside it, the facts
// of the waveform as text (preview_facts_text).
std::string preview_stem(std::string_view music_hash, std::int32_t seconds);
inline constexpr const char preview_audio_suffix[] = ".opus";
inline constexpr const char preview_facts_suffix[] = ".wave";
// True for a name preview_stem made with any seconds, and either suffix.
bool is_preview_file_name(std::string_view name);

// The facts the catalogue reads again: status, reason, lengths, peaks and loudness, as lines
// of text; the loudness figures exactly (shortest round trip), so that a preview read back
// gives the figures its render gave.
std::string preview_facts_text(const preview_result& result);
// Reads what preview_facts_text wrote back into `result` (without `opus`); false when the
// text is not such facts.
bool read_preview_facts(std::string_view text, preview_result& result);

}  // namespace belvane
