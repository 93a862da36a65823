// The previews' part of a run. Rendering is the long part of a first run, so it happens in
// the workers, beside the analysis, with the module's bytes they hold already.
#include "index/outputs/preview_output_internal.hpp"

#include <cerrno>
#include <new>
#include <vector>

#include "common/file_handles.hpp"
#include "common/file_replacement.hpp"
#include "common/path_rules.hpp"
#include "common/platform.hpp"
#include "common/small_file.hpp"
#include "database/lookups.hpp"
#include "preview/preview.hpp"

namespace belvane {

namespace {

bool list_present(preview_output& output, std::string& message) {
    std::vector<folder_entry_name> entries;
    int error = 0;
    if (!list_folder_at(output.folder, entries, error)) {
        message = "cannot read the previews' folder \"" + output.folder + "\": " + reason_of(error);
        return false;
    }
    for (const folder_entry_name& entry : entries) {
        const std::string_view name = entry.name;
        if (name.ends_with(preview_facts_suffix) && is_preview_file_name(name)) {
            output.present.emplace(name.substr(0, name.size() - std::string_view(preview_facts_suffix).size()));
        }
    }
    return true;
}

// The paths whose music has no preview of these settings yet.
bool find_paths_to_read(preview_output& output, const std::string& database_file,
                        std::string& message) {
    std::string reason;
    const bool read = read_module_music(
        database_file,
        [&](std::string&& path, const char* music_hash) {
            if (!output.present.contains(preview_stem(music_hash, output.seconds))) {
                output.paths_to_read.emplace(std::move(path));
            }
        },
        reason);
    if (!read) {
        message = "cannot read the database \"" + database_file + "\" for the previews: " + reason;
    }
    return read;
}

void take_loudness(module_result& result, const preview_result& preview) {
    result.loudness_known = preview.status == preview_status::made && preview.loudness_measured;
    result.loudness_lufs = preview.loudness_lufs;
    result.true_peak_dbtp = preview.true_peak_dbtp;
}

// The loudness of a preview made before this run, from its facts: none when they cannot be read.
void read_present_loudness(const preview_output& output, const std::string& stem, module_result& result) {
    std::string text;
    preview_result facts;
    if (read_small_file(joined_path(output.folder, stem) + preview_facts_suffix, text) &&
        read_preview_facts(text, facts)) {
        take_loudness(result, facts);
    }
}

// A stem rendered in this run is finished: its copies waiting for it take its loudness.
void tell_finished(preview_output& output, const std::string& stem, const module_result& result) noexcept {
    {
        const std::lock_guard<std::mutex> lock(output.mutex);
        try {
            output.finished[stem] = {result.loudness_known, result.loudness_lufs, result.true_peak_dbtp};
        } catch (const std::bad_alloc&) {
            // No room to keep the figures: the stem is left claimed, and its copies pass without them.
            output.unfinished_failed = true;
        }
    }
    output.finished_signal.notify_all();
}

bool write_whole(const std::string& path, std::string_view bytes, std::string& error) {
    replacement_file file;
    if (!open_replacement(path, file)) {
        error = path + ": cannot create: " + reason_of(errno);
        return false;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), file.stream);
    const replacement_result committed = commit_replacement(file, path);
    if (committed.status != replacement_status::replaced) {
        error = path + ": cannot write: " + committed.reason;
        return false;
    }
    return true;
}

// A folder and those on its way, made when absent; a link to nothing at `path` is a name taken
// (EEXIST), as mkdir -p says.
bool make_folder_and_its_way(const std::string& path, int& error) {
    if (!make_folders(path, error)) return false;
    file_status status;
    if (status_of_path(path, true, status, error)) return true;
    error = EEXIST;
    return false;
}

}  // namespace

bool open_preview_output(preview_output& output, const std::string& catalogue_folder,
                         const std::string& database_file, std::int32_t seconds,
                         site_folder_taker take_site_folder, std::string& message) {
    output.enabled = true;
    output.seconds = seconds;
    output.folder = joined_path(catalogue_folder, preview_folder);
    // The renders come before the pages: the folder is taken for the site first, so that a
    // folder that is not the catalogue's gets no audio/ either.
    int error = 0;
    folder_handle site =
        make_folder_and_its_way(catalogue_folder, error) ? open_folder(catalogue_folder, true, error) : folder_handle();
    if (!site.is_open()) {
        message = "cannot use the catalogue's folder \"" + catalogue_folder + "\": " + reason_of(error);
        return false;
    }
    if (take_site_folder == nullptr) {
        message = "cannot use the catalogue's folder \"" + catalogue_folder + "\": no rule for it was given";
    }
    const bool taken = take_site_folder != nullptr && take_site_folder(site, catalogue_folder, message);
    site.close();
    if (!taken) return false;
    file_status status;
    if (!make_folder_and_its_way(output.folder, error)) {
        message = "cannot use the previews' folder \"" + output.folder + "\": " + reason_of(error);
        return false;
    }
    if (!status_of_path(output.folder, false, status, error) || status.kind != file_kind::folder) {
        message = "cannot use the previews' folder \"" + output.folder + "\": not a folder";
        return false;
    }
    const lock_result locked = lock_folder(output.folder, output.lock, error);
    if (locked != lock_result::taken) {
        message = locked == lock_result::busy
                      ? "the previews \"" + output.folder + "\" are being written by another run; they are left to it"
                      : "cannot lock the previews' folder \"" + output.folder + "\": " + reason_of(error);
        return false;
    }
    output.working_folder = working_folder_now();
    return list_present(output, message) && find_paths_to_read(output, database_file, message);
}

void close_preview_output(preview_output& output) { output.lock.close(); }

bool must_read_for_preview(const preview_output* output, const std::string& path) {
    if (output == nullptr || !output->enabled || output->paths_to_read.empty()) return false;
    return output->paths_to_read.contains(
        output->working_folder.empty() ? path : stored_path(output->working_folder, path));
}

bool make_preview(preview_output& output, module_result& result, const module_image& image,
                  std::string& error) {
    result.loudness_asked = output.enabled;
    result.loudness_known = false;
    if (!output.enabled || !result.analysed || !result.identified || !result.verdict.module ||
        !result.identity.music_hash.present) {
        return true;
    }
    const std::string stem = preview_stem(result.identity.music_hash.hex.data(), output.seconds);
    if (output.present.contains(stem)) {
        read_present_loudness(output, stem, result);
        return true;
    }
    {
        // Copies met in the same run: the first worker renders, the others wait for its loudness
        // (one render's time at most; the renderer waits for nothing).
        std::unique_lock<std::mutex> lock(output.mutex);
        if (!output.claimed.insert(stem).second) {
            output.finished_signal.wait(
                lock, [&] { return output.finished.contains(stem) || output.unfinished_failed; });
            const auto found = output.finished.find(stem);
            if (found == output.finished.end()) return true;
            const preview_output::loudness_figures& figures = found->second;
            result.loudness_known = figures.known;
            result.loudness_lufs = figures.lufs;
            result.true_peak_dbtp = figures.dbtp;
            return true;
        }
    }
    // Told on every way out, a failed allocation's too, so that no copy waits for ever.
    struct finished_teller {
        preview_output& output;
        const std::string& stem;
        const module_result& result;
        ~finished_teller() { tell_finished(output, stem, result); }
    } teller{output, stem, result};
    preview_result preview;
    render_preview(image.bytes.get(), static_cast<std::size_t>(image.length), output.seconds, preview);
    take_loudness(result, preview);
    if (preview.status == preview_status::failed) {
        error = module_name_of(result) + ": no preview: " + preview.reason;
        return false;
    }
    const std::string base = joined_path(output.folder, stem);
    if (preview.status == preview_status::made &&
        !write_whole(base + preview_audio_suffix, preview.opus, error)) {
        return false;
    }
    if (!write_whole(base + preview_facts_suffix, preview_facts_text(preview), error)) return false;
    ++output.rendered;
    return true;
}

}  // namespace belvane
