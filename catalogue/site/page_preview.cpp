// The preview facts beside the sounds in audio/, read for the pages.
#include "catalogue/site/page_preview_internal.hpp"

#include <algorithm>
#include <cerrno>

#include "common/file_handles.hpp"
#include "common/platform.hpp"
#include "common/small_file.hpp"
#include "preview/preview.hpp"

namespace belvane {

namespace {

// Where a module's preview facts lie in the site's folder.
std::string preview_facts_path(const catalogue_settings& settings, const std::string& music_hash) {
    // Of the module only the music hash goes into the name, so modules with the same music share
    // one facts file; another preview_seconds asks for its own stem.
    return joined_path(joined_path(settings.folder, audio_folder),
                       preview_stem(music_hash, settings.preview_seconds) + preview_facts_suffix);
}

}  // namespace

// A module's preview as its facts file in audio/ says, when the site shows previews.
void read_page_preview(const catalogue_settings& settings, module_record& record) {
    page_preview& preview = record.preview;
    // Records are reused from batch to batch, so the last module's preview must go before any
    // early return.
    preview = page_preview{};
    if (!settings.previews || !record.ok || !record.module || !record.music_hash) return;
    const std::string stem = preview_stem(*record.music_hash, settings.preview_seconds);
    // Set before the file is read: when it can't be read or parsed, the returns below leave this
    // state and the other fields at their defaults.
    preview.shown = page_preview::state::not_rendered;
    std::string text;
    if (!read_small_file(preview_facts_path(settings, *record.music_hash), text)) {
        return;
    }
    preview_result facts;
    if (!read_preview_facts(text, facts)) return;
    // Any status but made becomes none: audio stays empty, while the reason and the numbers are
    // still copied.
    preview.shown = facts.status == preview_status::made ? page_preview::state::made : page_preview::state::none;
    if (facts.status == preview_status::made) preview.audio = stem + preview_audio_suffix;
    preview.reason = facts.reason;
    preview.preview_ms = facts.preview_ms;
    preview.song_ms = facts.song_ms;
    preview.waveform_ms = facts.waveform_ms;
    preview.peaks = std::move(facts.peaks);
    // The loudness values below are copied either way, so they count only when this flag is set.
    preview.loudness_known = facts.status == preview_status::made && facts.loudness_measured;
    preview.loudness_ms = facts.loudness_ms;
    preview.loudness_lufs = facts.loudness_lufs;
    preview.true_peak_dbtp = facts.true_peak_dbtp;
    preview.gain_db = facts.gain_db;
    preview.held_by_peak = facts.held_by_peak;
    // The note is written before the clamp, so it keeps the value as read: a preview_ms of -5 is
    // noted as "preview_ms -5 (0 to ...)" and becomes 0.
    const auto within = [&](std::int64_t& value, const char* name, std::int64_t low, std::int64_t high) {
        if (value >= low && value <= high) return;
        if (!preview.damage.empty()) preview.damage += "; ";
        preview.damage += std::string(name) + " " + std::to_string(value) + " (" + std::to_string(low) +
                          " to " + std::to_string(high) + ")";
        value = std::clamp(value, low, high);
    };
    within(preview.preview_ms, "preview_ms", 0, largest_preview_ms);
    // Here -1 is within the range and passes without a note; in the other two it would be clamped
    // to 0.
    within(preview.song_ms, "song_ms", -1, largest_duration_ms);
    within(preview.waveform_ms, "waveform_ms", 0, largest_preview_ms);
}

// Appends up to two lines to `lines` and clears nothing. The second depends on read_page_preview
// having filled the record's preview first.
void damage_lines(const catalogue_settings& settings, const module_record& record,
                  std::vector<std::string>& lines) {
    if (!record.damage.empty()) {
        std::string line = "the database \"" + settings.database + "\", row " +
                           std::to_string(record.module_id) + " of modules (" + record.path;
        if (record.member) line += " \xE2\x80\xBA " + *record.member;
        lines.push_back(line + "): values out of range, clamped: " + record.damage);
    }
    // The path is built from the music hash, so it must be present before it is dereferenced.
    if (!record.preview.damage.empty() && record.music_hash) {
        lines.push_back("the preview facts \"" + preview_facts_path(settings, *record.music_hash) +
                        "\": values out of range, clamped: " + record.preview.damage);
    }
}

}  // namespace belvane
