// The preview facts beside the sounds in audio/, read for the pages.
#include "catalogue/page_preview.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "preview/preview.hpp"

namespace belvane {

namespace {

// A file of a few kilobytes, whole; false when it cannot be read.
bool read_small_file(const std::string& path, std::string& text) {
    constexpr std::size_t largest = 65536;  // far more than any facts file
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0) return false;
    text.resize(largest);
    std::size_t done = 0;
    for (;;) {
        const ssize_t got = read(descriptor, text.data() + done, largest - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            close(descriptor);
            text.resize(done);
            return got == 0;
        }
        done += static_cast<std::size_t>(got);
        if (done == largest) {
            close(descriptor);
            return false;
        }
    }
}

}  // namespace

// A module's preview as its facts file in audio/ says, when the site shows previews.
void read_page_preview(const catalogue_settings& settings, module_record& record) {
    page_preview& preview = record.preview;
    preview = page_preview{};
    if (!settings.previews || !record.ok || !record.module || !record.music_hash) return;
    const std::string stem = preview_stem(*record.music_hash, settings.preview_seconds);
    preview.shown = page_preview::state::not_rendered;
    std::string text;
    if (!read_small_file(settings.folder + "/" + audio_folder + "/" + stem + preview_facts_suffix, text)) {
        return;
    }
    preview_result facts;
    if (!read_preview_facts(text, facts)) return;
    preview.shown = facts.status == preview_status::made ? page_preview::state::made : page_preview::state::none;
    if (facts.status == preview_status::made) preview.audio = stem + preview_audio_suffix;
    preview.reason = facts.reason;
    preview.preview_ms = facts.preview_ms;
    preview.song_ms = facts.song_ms;
    preview.waveform_ms = facts.waveform_ms;
    preview.peaks = std::move(facts.peaks);
}

}  // namespace belvane
