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
#if BELVANE_PLAYLIST
#include "query/playlist.hpp"
#endif

namespace belvane {

namespace {

// Turns the arguments into index_settings and a few local choices, refuses combinations that make
// no sense, then runs what was asked. A playlist runs alone; otherwise the index run comes first,
// then the catalogue, then the list of copies, since the later steps read the database the run has
// brought up to date. One exit status is handed from step to step, and a later step replaces it
// only when it fails or is interrupted. The defaults and checks depend on each other's results, so
// their order matters.
constexpr int status_usage = 1;
// Returned here when the catalogue or the playlist could not be written.
constexpr int status_failure = 2;
// Interrupted: 128 and the signal's number (130 for Ctrl-C, 143 for SIGTERM).
constexpr int status_signalled = 128;
// Bounds both the default and what --jobs accepts, so the default is a value the option itself
// would take.
constexpr int largest_job_count = 1024;

// hardware_concurrency gives 0 when the number is not known, and one thread is used then. The
// bound is applied before the cast to int.
int default_jobs() {
    const unsigned threads = std::thread::hardware_concurrency();
    return threads == 0 ? 1 : static_cast<int>(std::min<unsigned>(threads, largest_job_count));
}

#if BELVANE_CATALOGUE
// The catalogue after the run (or alone): the run's status stands unless the catalogue fails.
int write_catalogue_after(const index_settings& settings, const std::string& folder, bool previews,
                          bool drop_previews, int status) {
    // Called here too because a catalogue made alone has no index run before it. write_catalogue
    // is handed interrupt_requested below, so that it can stop early.
    catch_interrupt();
    catalogue_settings catalogue{settings.database_path, folder, settings.jobs, interrupt_requested};
    catalogue.previews = previews;
    catalogue.preview_seconds = settings.preview_seconds;
    catalogue.drop_previews = drop_previews;
    catalogue_counts counts;
    std::string message;
    const catalogue_status written = write_catalogue(catalogue, counts, message);
    // Copies share a preview, so its damage may come once per copy.
    std::sort(counts.damage.begin(), counts.damage.end());
    // unique drops only equal neighbours, which is why the lines are sorted first: "b", "a", "b"
    // becomes "a", "b".
    counts.damage.erase(std::unique(counts.damage.begin(), counts.damage.end()), counts.damage.end());
    for (const std::string& line : counts.damage) {
        write_message_line(terminal_text(line));
    }
    if (!message.empty()) write_message_line(terminal_text(message));
    if (written == catalogue_status::stopped) {
        write_message_line("catalogue " + terminal_text(folder) +
                           ": interrupted; its pages still read, and the next run finishes it");
        // This gives 130 after Ctrl-C, signal 2. with_copies knows an interrupted run by a status
        // of 128 or more, so ordinary failures must stay below that.
        return status_signalled + interrupt_signal();
    }
    if (written == catalogue_status::failed) return status_failure;
    // --quiet silences the summary only when the catalogue wrote and removed nothing.
    if (!settings.quiet || counts.written > 0 || counts.removed > 0) {
        write_message_line(terminal_text(describe_catalogue(folder, counts)));
    }
    return status;
}
#endif

#if BELVANE_PLAYLIST
// The playlist of the rows that match the query, from the database alone.
int write_playlist_file(const index_settings& settings, const std::string& playlist,
                        const std::vector<std::string>& words) {
    playlist_settings wanted{settings.database_path, playlist, std::string()};
    // The shell has split the query into words, and they are joined again with single spaces: the
    // arguments "a" and "b" become "a b". With no words the query stays empty.
    for (const std::string& word : words) {
        if (!wanted.query.empty()) wanted.query += ' ';
        wanted.query += word;
    }
    const playlist_outcome outcome = write_playlist(wanted);
    if (outcome.status != playlist_status::written) {
        write_message_line(terminal_text(outcome.message));
        return status_failure;
    }
    if (!settings.quiet) {
        // Chooses the singular for exactly 1: "1 entry", but "0 entries" and "2 entries".
        const auto count = [](std::int64_t n, const char* one, const char* many) {
            return std::to_string(n) + " " + (n == 1 ? one : many);
        };
        write_message_line(terminal_text("playlist " + playlist + ": " +
                                         count(outcome.written, "entry", "entries") + ", " +
                                         std::to_string(outcome.left_out) + " left out"));
    }
    return 0;
}
#endif

}  // namespace

// Options are bound by reference to `settings` and to locals, which must therefore live until the
// parse is done. The Option pointers are kept so that count() can tell an option that was not
// given from one given with an empty value.
int run_index_command_line(const std::vector<std::string>& arguments) {
    index_settings settings;
    if (!arguments.empty()) settings.program = arguments[0];
    // Set before the parse, so it stands unless --jobs overwrites it.
    settings.jobs = default_jobs();

    CLI::App app("Analyses every MOD module of a collection in one run, as JSON Lines "
                 "(docs/index-format.md) and, with --reports, as belvane's text reports.",
                 index_program_name);
    // A path may start with "/" on every system ("/music" on Windows names the drive's root),
    // so "/x" is never taken for an option, as the library would on Windows.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string(index_program_name) + " (" + version_string +
                                          " " + platform_label + ")");
    // The one positional option: words that belong to no other option land in `paths`, and with
    // --playlist the same vector is read as the query.
    app.add_option("PATH", settings.paths,
                   std::string("A file, taken whatever its name, or a folder, walked recursively "
                               "for *.mod and mod.* files in any case") +
#if BELVANE_INDEX_ARCHIVES
                       " and for archives, whose module members are read: " + archive_suffix_list +
                       " (when its member has a module's or an archive's name)"
#endif
#if BELVANE_PLAYLIST
                       "; with --playlist, the words of the QUERY instead"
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
    // Being repeatable, this option fills a vector, and such an option would by default take the
    // words after it as well. With extra arguments off, "--forget a b" forgets a and leaves b as a
    // PATH. --prefer and --exclude do the same.
    CLI::Option* forget =
        app.add_option("--forget", settings.forget,
                       "Remove from the --db database the rows of PATH (a file, an archive with "
                       "its members) and of everything under PATH/, PATH made absolute; may be "
                       "given with no other PATH (repeatable)")
            ->type_name("PATH")
            ->allow_extra_args(false)
            ->needs(database);
    bool copies = false;
    // needs() makes the parse itself fail when --copies comes without --db, so no check for that
    // is written further down.
    CLI::Option* copies_option =
        app.add_flag("--copies", copies,
                     "Write to standard output, as TSV, every file of the --db database that the "
                     "rule of the file kept does not keep (after the run; with no PATH, from the "
                     "database as it stands): kept path, kept member, path, member, why. Nothing "
                     "is deleted or moved")
            ->needs(database);
    // The order given is the order of preference, so the vector must reach write_copies unsorted.
    std::vector<std::string> prefer;
    app.add_option("--prefer", prefer,
                   "With --copies: keep first the files whose name or stored path (or a member's "
                   "name or path inside its archive) matches the shell PATTERN, as --exclude "
                   "matches; earlier patterns first (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false)
        ->needs(copies_option);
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
    bool previews_kept = false;  // not given: the site keeps them
    CLI::Option* previews_option =
        app.add_flag("--previews", previews,
                     "With --catalogue: render song 1 of every module read with libopenmpt "
                     "into DIR/audio, as Ogg Opus, and show it and its waveform on the pages; "
                     "the site keeps them, at their seconds, for later runs until --no-previews");
    // The upper bound equals longest_preview_seconds in preview.hpp; the two should change
    // together.
    CLI::Option* seconds_option =
        app.add_option("--preview-seconds", settings.preview_seconds,
                       "How long a preview plays (default 30, or the seconds the site keeps; a "
                       "shorter song plays whole)")
            ->type_name("N")
            ->check(CLI::Range(1, 600));
    // --no-previews refuses both --previews and --preview-seconds, so the code after the parse
    // never meets it beside either of them.
    bool no_previews = false;
    app.add_flag("--no-previews", no_previews,
                 "With --catalogue: the site keeps no previews any more, and removes those in DIR/audio")
        ->excludes(previews_option)
        ->excludes(seconds_option);
#endif
#if BELVANE_PLAYLIST
    std::string playlist_file;
    CLI::Option* playlist =
        app.add_option("--playlist", playlist_file,
                       "Write the rows of the --db database that match QUERY (docs/filter.md: "
                       "the words after the options, joined by spaces) to FILE as an extended "
                       "M3U playlist, in path order, each path relative to FILE's folder; reads "
                       "no folder")
            ->type_name("FILE")
            ->needs(database);
#endif

    // The checks after the parse throw the library's own ValidationError, so a combination refused
    // here and a mistake found by CLI11 end in the same handler, with the same form of message and
    // the same status.
    try {
        // CLI11 takes the arguments after the program's name, last first.
        app.parse(std::vector<std::string>(arguments.rbegin(), arguments.rend() - (arguments.empty() ? 0 : 1)));
        // True while there are no files to read. Each mode that works from the database alone
        // clears it below, after refusing the options that would need files; what is left at the
        // end is a usage error.
        bool nothing_to_index = settings.paths.empty() && files_from->count() == 0;
#if BELVANE_PLAYLIST
        // This check comes before the others because it changes what the PATH words mean. --quiet
        // and --jobs may stand beside --playlist. --preview-seconds and --no-previews are not in
        // the list, since without a catalogue the checks further down refuse them.
        if (playlist->count() != 0) {
            if (playlist_file.empty()) throw CLI::ValidationError("--playlist: an empty name is no file");
            // The PATH words are the query: the playlist reads the database alone.
            const bool walks = files_from->count() != 0 || !settings.forget.empty() ||
                               !settings.excluded.empty() || settings.take_every_file ||
                               jsonl->count() != 0 || reports->count() != 0 || reports_folder->count() != 0
#if BELVANE_INDEX_DATABASE
                               || copies || !prefer.empty()
#endif
#if BELVANE_CATALOGUE
                               || catalogue->count() != 0 || previews
#endif
#if BELVANE_INDEX_ARCHIVES
                               || no_archives
#endif
#if BELVANE_INDEX_IDENTITY
                               || no_hashes
#endif
                ;
            if (walks) {
                throw CLI::ValidationError(
                    "--playlist reads the database alone: its words after the options are the "
                    "query, and it takes no option of a run or of the catalogue");
            }
            // Cleared even when no words were given: an empty query is passed on and is not an
            // error here.
            nothing_to_index = false;
        }
#endif
#if BELVANE_INDEX_DATABASE
        for (const std::string& path : settings.forget) {
            if (path.empty()) throw CLI::ValidationError("--forget: an empty name is no path");
        }
        // Only for --forget without any files. JSON Lines and reports describe modules that were
        // read, and such a run reads none.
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
#if BELVANE_INDEX_DATABASE
        for (const std::string& pattern : prefer) {
            if (pattern.empty()) throw CLI::ValidationError("--prefer: an empty pattern matches nothing");
        }
        // Both would write to standard output and their lines would mix. The default of JSON Lines
        // on standard output cannot cause this, as it applies only without a database and --copies
        // needs one.
        if (copies && settings.jsonl_path == "-") {
            throw CLI::ValidationError("--copies writes to standard output: not with --jsonl -");
        }
        // Skipped when --forget has already cleared the flag: the rows are then removed first and
        // the list is made from what remains.
        if (nothing_to_index && copies) {
            if (jsonl->count() != 0 || reports->count() != 0 || reports_folder->count() != 0) {
                throw CLI::ValidationError(
                    "--jsonl, --reports and --reports-dir need a PATH or --files-from");
            }
            nothing_to_index = false;  // the list of the database as it stands
        }
#endif
#if BELVANE_CATALOGUE
        if (catalogue->count() != 0 && catalogue_folder.empty()) {
            throw CLI::ValidationError("--catalogue: an empty name is no folder");
        }
        // Must come before the kept previews are looked up, while `previews` still means that the
        // option was given; the message names whichever option it was.
        if ((previews || no_previews) && catalogue->count() == 0) {
            throw CLI::ValidationError(std::string(previews ? "--previews" : "--no-previews") +
                                       " needs --catalogue DIR: the previews live in the site");
        }
        // A site that keeps its previews goes on with them, at its seconds unless new ones are given.
        if (!previews && !no_previews && catalogue->count() != 0) {
            // A result above 0 is taken to mean that the site keeps previews of that many seconds.
            // With 30 kept and no --preview-seconds the run uses 30; with --preview-seconds 45 it
            // uses 45.
            const std::int32_t kept_seconds = kept_preview_seconds(catalogue_folder);
            if (kept_seconds > 0) {
                previews = true;
                previews_kept = true;
                if (seconds_option->count() == 0) settings.preview_seconds = kept_seconds;
            }
        }
        // Comes after the lookup, so that --preview-seconds alone is accepted for a site that
        // keeps its previews.
        if (seconds_option->count() != 0 && !previews) {
            throw CLI::ValidationError(
                "--preview-seconds needs --previews, or a --catalogue DIR that keeps its previews");
        }
#if BELVANE_INDEX_IDENTITY
        // previews_kept picks the message: someone who never typed --previews is told that the
        // site asks for them, and how to drop them.
        if (previews && no_hashes) {
            throw CLI::ValidationError(
                previews_kept ? "the catalogue \"" + catalogue_folder +
                                    "\" keeps its previews, which need the music hashes that name them: "
                                    "not with --no-hashes (--no-previews drops them)"
                              : "--previews needs the music hashes that name the previews: not with --no-hashes");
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
        // Has to follow the modes above, each of which may have cleared the flag.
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
        // An empty name would look like no database at all in the tests of database_path below,
        // and the run would quietly turn to standard output.
        if (database->count() != 0 && settings.database_path.empty()) {
            throw CLI::ValidationError("--db: an empty name is no file");
        }
#endif
        if (reports_folder->count() != 0 && settings.reports_folder.empty()) {
            throw CLI::ValidationError("--reports-dir: an empty name is no folder");
        }
    } catch (const CLI::ParseError& error) {
        // CLI11 reports --help and --version by throwing as well, with the exit code of success;
        // app.exit prints their text and returns that code.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);  // --help or --version
        }
        // One line that names the program, as every other message does.
        write_message_line(terminal_text(error.what()) + "\n" + index_program_name + ": run '" +
                           index_program_name + " --help' for the options");
        // The library has exit codes of its own for each kind of error; they are replaced by one
        // status for all usage errors.
        return status_usage;
    }
#if BELVANE_INDEX_ARCHIVES
    settings.read_archives = !no_archives;
#else
    settings.read_archives = false;
#endif
    // With no output chosen, JSON Lines go to standard output. This must come before `hashes` is
    // worked out, because that looks at jsonl_path: a plain run gets "-" here and so has its
    // hashes, while --reports alone leaves both paths empty and has none.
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
#if BELVANE_PLAYLIST
    // Returns before any step that indexes, so the query words in `paths` are never taken for
    // files.
    if (playlist->count() != 0) return write_playlist_file(settings, playlist_file, settings.paths);
#endif
#if BELVANE_INDEX_DATABASE
    // The list after the run and the catalogue, from the database as they left it.
    const auto with_copies = [&](int status) {
        // After an interruption the list is not begun. A run that failed with a lower status still
        // gets its list.
        if (!copies || status >= status_signalled) return status;
        const int listed = write_copies(settings.database_path, prefer);
        // A failure of the list replaces the status; otherwise the status of the earlier steps
        // stands, so a good list does not hide a failed run.
        return listed != 0 ? listed : status;
    };
#else
    const auto with_copies = [](int status) { return status; };  // built without the database
#endif
#if BELVANE_CATALOGUE
#if BELVANE_PREVIEWS && BELVANE_INDEX_IDENTITY
    // Has to be done before run_index is called, as that is where these settings go. `previews` is
    // true here for kept previews too, not only for those asked for.
    if (previews) {
        settings.previews_site = catalogue_folder;
        settings.take_site_folder = take_site_folder;
    }
#else
    // Kept previews are still shown by a build that cannot render them.
    if (previews && !previews_kept) {
        write_message_line("--previews: this build has no previews (it was built without libopenmpt, libopusenc or libebur128)");
        return status_usage;
    }
#endif
    if (catalogue->count() != 0) {
        // False when neither files nor rows to forget were given: the catalogue is then written
        // from the database as it stands, starting from status 0.
        const bool index_first =
            !settings.paths.empty() || files_from->count() != 0 || !settings.forget.empty();
        const int status = index_first ? run_index(settings) : 0;
        // An interruption during the run ends everything here with the run's own status, and
        // neither the catalogue nor the list of copies is started.
        if (interrupt_requested()) return status;
        // The argument is worked out first, so the catalogue is finished before the copies are
        // listed. A failed index run does not prevent it: its status goes in and comes back unless
        // the catalogue itself fails or is interrupted.
        return with_copies(write_catalogue_after(settings, catalogue_folder, previews, no_previews, status));
    }
#endif
    const bool index_first = !settings.paths.empty() || files_from->count() != 0 || !settings.forget.empty();
    // Without files or --forget, the checks above let only --copies come this far, so the list is
    // made straight from the database with status 0.
    return with_copies(index_first ? run_index(settings) : 0);
}

}  // namespace belvane
