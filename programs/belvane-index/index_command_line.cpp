// The command line of belvane-index, parsed with CLI11. Usage errors end with status 1.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "programs/belvane-index/index_command_line.hpp"

#include "common/text_encoding.hpp"
#include "index/index.hpp"
#include "report/report.hpp"
#if BELVANE_CATALOGUE
#include "catalogue/catalogue.hpp"
#include "common/interrupt.hpp"
#endif

namespace belvane {

namespace {

constexpr int status_usage = 1;
constexpr int status_failure = 2;
// Interrupted: 128 and the signal's number (130 for Ctrl-C, 143 for SIGTERM).
constexpr int status_signalled = 128;
constexpr int largest_job_count = 1024;

int default_jobs() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads == 0 ? 1 : static_cast<int>(std::min<unsigned>(threads, largest_job_count));
}

#if BELVANE_CATALOGUE
// The catalogue after the run (or alone): the run's status stands unless the catalogue fails.
int write_catalogue_after(const index_settings& settings, const std::string& folder, int status) {
    catch_interrupt();
    catalogue_settings catalogue{settings.database_path, folder, settings.jobs, interrupt_requested};
    catalogue.previews = !settings.previews_site.empty();
    catalogue.preview_seconds = settings.preview_seconds;
    catalogue_counts counts;
    std::string message;
    const catalogue_status written = write_catalogue(catalogue, counts, message);
    // Copies share a preview, so its damage may come once per copy.
    std::sort(counts.damage.begin(), counts.damage.end());
    counts.damage.erase(std::unique(counts.damage.begin(), counts.damage.end()), counts.damage.end());
    for (const std::string& line : counts.damage) {
        write_message_line(terminal_text(line));
    }
    if (!message.empty()) write_message_line(terminal_text(message));
    if (written == catalogue_status::stopped) {
        write_message_line("catalogue " + terminal_text(folder) +
                           ": interrupted; its pages still read, and the next run finishes it");
        return status_signalled + interrupt_signal();
    }
    if (written == catalogue_status::failed) return status_failure;
    if (!settings.quiet || counts.written > 0 || counts.removed > 0) {
        write_message_line(terminal_text(describe_catalogue(folder, counts)));
    }
    return status;
}
#endif

}  // namespace

int run_index_command_line(const std::vector<std::string>& arguments) {
    index_settings settings;
    if (!arguments.empty()) settings.program = arguments[0];
    settings.jobs = default_jobs();

    CLI::App app("Analyses every MOD module of a collection in one run, as JSON Lines "
                 "(docs/index-format.md) and, with --reports, as belvane's text reports.",
                 index_program_name);
    // A path may start with "/" on every system ("/music" on Windows names the drive's root),
    // so "/x" is never taken for an option, as the library would on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(index_program_name) + " (" + version_string +
                                          " " + platform_label + ")");
    app.add_option("PATH", settings.paths,
                   std::string("A file, taken whatever its name, or a folder, walked recursively "
                               "for *.mod and mod.* files in any case") +
#if BELVANE_INDEX_ARCHIVES
                       " and for archives, whose module members are read: " + archive_suffix_list +
                       " (when its member has a module's or an archive's name)"
#endif
                   );
    CLI::Option* jsonl = app.add_option("--jsonl", settings.jsonl_path,
                                        "Write JSON Lines to FILE ('-': standard output; the "
                                        "default when no output is chosen)")
                             ->type_name("FILE");
#if BELVANE_INDEX_DATABASE
    CLI::Option* database =
        app.add_option("--db", settings.database_path,
                       "Bring the SQLite database FILE up to date (created when absent); "
                       "files unchanged since it last saw them are not read again")
            ->type_name("FILE");
    CLI::Option* forget =
        app.add_option("--forget", settings.forget,
                       "Remove from the --db database the rows of PATH (a file, an archive with "
                       "its members) and of everything under PATH/, PATH made absolute; may be "
                       "given with no other PATH (repeatable)")
            ->type_name("PATH")
            ->allow_extra_args(false)
            ->needs(database);
#endif
    CLI::Option* reports =
        app.add_flag("--reports", settings.write_reports,
                     "Write each module's text report beside it, as belvane does");
    CLI::Option* reports_folder =
        app.add_option("--reports-dir", settings.reports_folder,
                       "Write every module's text report under DIR instead, at the module's path "
                       "(and member names) with .txt appended")
            ->type_name("DIR");
#if BELVANE_INDEX_ARCHIVES
    bool no_archives = false;
    app.add_flag("--no-archives", no_archives,
                 "Take archives as ordinary files: nothing inside them is read");
#endif
#if BELVANE_INDEX_IDENTITY
    bool no_hashes = false;
    app.add_flag("--no-hashes", no_hashes,
                 "Leave out sha256, music_hash and the samples' hashes, for the fastest run");
#endif
    app.add_option("-j,--jobs", settings.jobs, "Threads that index, the walk's among them (default: hardware threads)")
        ->type_name("N")
        ->check(CLI::Range(1, largest_job_count));
    CLI::Option* files_from =
        app.add_option("--files-from", settings.files_from,
                       "Read more paths from FILE, one a line ('-': standard input)")
            ->type_name("FILE");
    app.add_flag("-0,--null", settings.null_separated,
                 "The --files-from list is separated by zero bytes (find -print0)")
        ->needs(files_from);
    app.add_flag("--all", settings.take_every_file,
                 "Take every regular file in the folders, whatever its name");
    app.add_option("--exclude", settings.excluded,
                   "Pass over the files and folders inside the folders walked, and the archive "
                   "members, whose name or path below the folder (inside the archive) matches "
                   "the shell PATTERN (fnmatch, '*' not matching '/'); the database drops "
                   "their rows (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    app.add_flag("--quiet", settings.quiet, "No progress line on standard error");
#if BELVANE_CATALOGUE
    std::string catalogue_folder;
    CLI::Option* catalogue =
        app.add_option("--catalogue", catalogue_folder,
                       "Write a static site of the collection into DIR from the --db database "
                       "(after the run; with no PATH, from the database as it stands)")
            ->type_name("DIR")
            ->needs(database);
    bool previews = false;
    CLI::Option* previews_option =
        app.add_flag("--previews", previews,
                     "With --catalogue: render song 1 of every module read with libopenmpt "
                     "into DIR/audio, as Ogg Opus, and show it and its waveform on the pages");
    app.add_option("--preview-seconds", settings.preview_seconds,
                   "How long a preview plays (default 30; a shorter song plays whole)")
        ->type_name("N")
        ->check(CLI::Range(1, 600))
        ->needs(previews_option);
#endif

    try {
        // CLI11 takes the arguments after the program's name, last first.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend() - (arguments.empty() ? 0 : 1)));
        bool nothing_to_index = settings.paths.empty() && files_from->count() == 0;
#if BELVANE_INDEX_DATABASE
        for (const std::string& path : settings.forget) {
            if (path.empty()) throw CLI::ValidationError("--forget: an empty name is no path");
        }
        if (nothing_to_index && forget->count() != 0) {
            if (jsonl->count() != 0 || reports->count() != 0 || reports_folder->count() != 0) {
                throw CLI::ValidationError(
                    "--jsonl, --reports and --reports-dir need a PATH or --files-from");
            }
            nothing_to_index = false;  // the run only forgets
        }
#endif
        for (const std::string& pattern : settings.excluded) {
            if (pattern.empty()) throw CLI::ValidationError("--exclude: an empty pattern matches nothing");
        }
#if BELVANE_CATALOGUE
        if (catalogue->count() != 0 && catalogue_folder.empty()) {
            throw CLI::ValidationError("--catalogue: an empty name is no folder");
        }
        if (previews && catalogue->count() == 0) {
            throw CLI::ValidationError("--previews needs --catalogue DIR: the previews live in the site");
        }
#if BELVANE_INDEX_IDENTITY
        if (previews && no_hashes) {
            throw CLI::ValidationError("--previews needs the music hashes that name the previews: not with --no-hashes");
        }
#endif
        if (nothing_to_index && catalogue->count() != 0) {
            if (jsonl->count() != 0 || reports->count() != 0 || reports_folder->count() != 0) {
                throw CLI::ValidationError(
                    "--jsonl, --reports and --reports-dir need a PATH or --files-from");
            }
            nothing_to_index = false;  // the catalogue of the database as it stands
        }
#endif
        if (nothing_to_index) {
            throw CLI::ValidationError("no PATH and no --files-from given");
        }
        if (files_from->count() != 0 && settings.files_from.empty()) {
            throw CLI::ValidationError("--files-from: an empty name is no file");
        }
        if (jsonl->count() != 0 && settings.jsonl_path.empty()) {
            throw CLI::ValidationError("--jsonl: an empty name is no file");
        }
#if BELVANE_INDEX_DATABASE
        if (database->count() != 0 && settings.database_path.empty()) {
            throw CLI::ValidationError("--db: an empty name is no file");
        }
#endif
        if (reports_folder->count() != 0 && settings.reports_folder.empty()) {
            throw CLI::ValidationError("--reports-dir: an empty name is no folder");
        }
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);  // --help or --version
        }
        // One line that names the program, as every other message does.
        write_message_line(terminal_text(error.what()) + "\n" + index_program_name + ": run '" +
                           index_program_name + " --help' for the options");
        return status_usage;
    }
#if BELVANE_INDEX_ARCHIVES
    settings.read_archives = !no_archives;
#else
    settings.read_archives = false;
#endif
    if (jsonl->count() == 0 && reports->count() == 0 && reports_folder->count() == 0 &&
        settings.database_path.empty()) {
        settings.jsonl_path = "-";
    }
#if BELVANE_INDEX_IDENTITY
    // Only the JSON Lines and the database hold the identities: reports alone need no hash.
    settings.hashes = !no_hashes && (!settings.jsonl_path.empty() || !settings.database_path.empty());
#else
    settings.hashes = false;
#endif
#if BELVANE_CATALOGUE
#if BELVANE_PREVIEWS && BELVANE_INDEX_IDENTITY
    if (previews) {
        settings.previews_site = catalogue_folder;
        settings.take_site_folder = take_site_folder;
    }
#else
    if (previews) {
        write_message_line("--previews: this build has no previews (it was built without libopenmpt, libopusenc or libebur128)");
        return status_usage;
    }
#endif
    if (catalogue->count() != 0) {
        const bool index_first =
            !settings.paths.empty() || files_from->count() != 0 || !settings.forget.empty();
        const int status = index_first ? run_index(settings) : 0;
        if (interrupt_requested()) return status;
        return write_catalogue_after(settings, catalogue_folder, status);
    }
#endif
    return run_index(settings);
}

}  // namespace belvane
