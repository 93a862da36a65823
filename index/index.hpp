// belvane-index: a whole collection in one run, the index room's face. Worker threads turn
// each file into a module_result and its encoded outputs (index_file_internal.hpp); one writer
// takes them in walk order and copies them out (run_index).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.hpp"

namespace belvane {

inline constexpr const char index_program_name[] = "belvane-index";

// Takes the folder held open as `site`, named `folder` in messages, for the site, or
// refuses it with one line in `message`. The catalogue's rule, which the program hands in, so
// that the previews go only into a folder that the catalogue may write.
using site_folder_taker = bool (*)(const folder_handle& site, const std::string& folder,
                                   std::string& message);

// What the command line asks for.
struct index_settings {
    std::string program = index_program_name;  // as typed, for the reports' banner
    std::vector<std::string> paths;
    std::string files_from;  // empty: no list; "-": standard input
    bool null_separated = false;
    bool take_every_file = false;
    std::string jsonl_path;  // empty: no JSON Lines; "-": standard output
    std::string database_path;  // empty: no database
    std::vector<std::string> forget;    // --forget: paths whose rows the database drops
    std::vector<std::string> excluded;  // --exclude: shell patterns the walk passes over
    bool write_reports = false;
    std::string reports_folder;  // empty: no --reports-dir
    bool read_archives = true;   // false: --no-archives, or built without libarchive
    bool hashes = true;          // false: --no-hashes, or built without libcrypto and xxHash
    bool quiet = false;
    std::string previews_site;  // empty: no --previews; else the catalogue's folder
    std::int32_t preview_seconds = 30;
    site_folder_taker take_site_folder = nullptr;  // with --previews
    int jobs = 1;
};

// The archives' suffixes, as --help and the documentation list them (index/sources/archive_names).
inline constexpr const char archive_suffix_list[] =
    ".zip, .7z, .lha, .lzh, .tar, .tar.gz, .tgz, .tar.bz2, .tbz2, .tar.xz, .txz, .tar.zst, "
    ".tzst; one compressed file: .gz, .bz2, .xz, .zst";

// Writes one message to standard error: the program's name, ": ", `text` as it is (made safe
// for a terminal already, by terminal_text) and a newline, in one piece.
void write_message_line(const std::string& text);

// The run: returns the exit status (0 every file analysed, 2 a file, folder or output failed,
// 130 interrupted by Ctrl-C, 143 by SIGTERM).
int run_index(const index_settings& settings);

// `--copies`: every file of the database FILE that the rule of the kept file does not keep
// (docs/index-format.md), one TSV line each on standard output, `prefer` the --prefer
// patterns in order. Returns the exit status (0, or 2 when the database or the output fails).
int write_copies(const std::string& database, const std::vector<std::string>& prefer);

}  // namespace belvane
