// Previews as one output of a run (--previews): the workers render the music of the modules
// they read into the site's audio/ folder, each music hash once. Before the run, the folder's
// listing and the database's music hashes tell which files the database holds as they are
// but whose music has no preview yet: those are read again, so that a first run with
// --previews on a database made without it renders every preview, and a rerun none.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "common/platform.hpp"
#include "index/index.hpp"
#include "record/collection_record.hpp"

namespace belvane {

inline constexpr const char preview_folder[] = "audio";  // in the catalogue's folder

struct preview_output {
    bool enabled = false;
    std::string folder;  // DIR/audio
    std::int32_t seconds = 30;
    folder_handle lock;  // the folder, locked for the run
    std::unordered_set<std::string> present;      // stems whose facts file was there at the start
    // Known as they are, but their music lacks a preview; in the database's spelling, made
    // from walk paths against `working_folder`.
    std::unordered_set<std::string> paths_to_read;
    std::string working_folder;
    std::mutex mutex;
    std::unordered_set<std::string> claimed;  // stems rendered, or being rendered, in this run
    // The loudness of each stem rendered in this run, for its copies met meanwhile, which wait
    // for it (`finished_signal`) rather than render it again.
    struct loudness_figures {
        bool known = false;
        double lufs = 0.0;
        double dbtp = 0.0;
    };
    std::unordered_map<std::string, loudness_figures> finished;
    std::condition_variable finished_signal;
    bool unfinished_failed = false;  // a stem's figures could not be kept: its copies wait no more
    std::atomic<std::int64_t> rendered{0};
};

// Prepares DIR/audio (created when absent, locked), lists it and, from the database FILE,
// finds the paths whose music has no preview. The site's folder is taken for the site first,
// by `take_site_folder`. False with one line in `message`.
bool open_preview_output(preview_output& output, const std::string& catalogue_folder,
                         const std::string& database_file, std::int32_t seconds,
                         site_folder_taker take_site_folder, std::string& message);
void close_preview_output(preview_output& output);

// True when the file at `path` must be read although the database holds it as it is.
bool must_read_for_preview(const preview_output* output, const std::string& path);

// Renders the preview of an analysed module unless its music has one (whose loudness then
// comes from its facts file, or from the worker rendering it in this run): written through
// temporary files and renamed, the sound first and its facts last, so that a facts file
// always has its whole preview beside it. False with one line in `error` when a file
// cannot be written.
bool make_preview(preview_output& output, module_result& result, const module_image& image,
                  std::string& error);

}  // namespace belvane
