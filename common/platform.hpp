// The one place that knows which system the program runs on: files, folders, locks, the
// terminal and the program's arguments. Paths are UTF-8 everywhere above this face; the POSIX
// inside hands them to the system as they are, the Windows inside turns them into UTF-16 (with
// the long-path prefix, so that no path is cut at 260 characters). Errors are errno numbers on
// both (ENOENT, EACCES, EEXIST, ...), so that every message reads the same.
//
// Replacement (file_replacement.hpp), the run lock (run_lock.hpp) and interrupts
// (interrupt.hpp) keep their own faces, with a POSIX and a Windows inside each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_handles.hpp"

namespace belvane {

// ---- Paths ----

// The separator this system's paths are joined with: '/' on POSIX, '\\' on Windows, where
// '/' is taken too.
char native_separator();
bool is_separator(char c);
// `folder` and `name` joined with one native separator ("a" and "b.mod" give "a/b.mod";
// "a/" and "b.mod" as well; "" and "b.mod" give "b.mod").
std::string joined_path(const std::string& folder, const std::string& name);
// The position just after the last separator of `path` (0 when none); on Windows a drive's
// colon ("C:a.mod") counts as one.
std::size_t name_start(std::string_view path);

// ---- What a path names ----

enum class file_kind { none, regular, folder, link, other };

struct file_status {
    file_kind kind = file_kind::none;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;  // since 1970-01-01 UTC
    // Which file it is on which volume: equal pairs are one file (POSIX st_dev and st_ino;
    // Windows the volume's serial number and the file index).
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
};

// The status of `path`, through a final link when `follow_links`. False with `error` set when
// the system cannot tell (ENOENT when it names nothing).
bool status_of_path(const std::string& path, bool follow_links, file_status& status, int& error);
// The status of an open file.
bool status_of_file(const file_descriptor& file, file_status& status, int& error);

// ---- Files ----

// Opens a file for reading, never waiting (a FIFO opens at once) and, unless `follow_links`,
// never through a final link. On Windows others may read, write, rename and delete it
// meanwhile. An unopened descriptor with `error` set when it cannot.
file_descriptor open_for_reading(const std::string& path, bool follow_links, int& error);
// Creates a new file for writing, failing with EEXIST when the name is taken; never through a
// link.
file_descriptor create_new_file(const std::string& path, int& error);

// read(2) and write(2): the count moved, 0 at the end, -1 with errno set.
std::int64_t read_some(const file_descriptor& file, void* buffer, std::size_t count);
std::int64_t write_some(const file_descriptor& file, const void* buffer, std::size_t count);
// pread(2): a read at `offset` that leaves the file's position alone.
std::int64_t read_at(const file_descriptor& file, void* buffer, std::size_t count, std::int64_t offset);
// lseek(2) with SEEK_SET, SEEK_CUR or SEEK_END: the new position, -1 with errno set.
std::int64_t seek_file(const file_descriptor& file, std::int64_t offset, int whence);
// Every written byte handed to the system (Windows: FlushFileBuffers). No fsync on POSIX.
bool flush_file(const file_descriptor& file, int& error);

// A stream of fopen(3) with `mode` ("rb", "wb", ...), for the path in UTF-8.
file_stream open_stream(const std::string& path, const char* mode, int& error);
// A stream over an open descriptor, which it then owns (fdopen).
file_stream stream_of(file_descriptor&& file, const char* mode, int& error);
// A stream whose bytes stay in memory (open_memstream on POSIX; a temporary file on Windows,
// read back when it is finished).
struct memory_stream {
    file_stream stream;
    char* bytes = nullptr;  // POSIX: open_memstream's buffer
    std::size_t length = 0;
    memory_stream() = default;
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;
    ~memory_stream();
};
bool open_memory_stream(memory_stream& memory, int& error);
// Closes the stream and moves every byte written into `bytes`.
bool finish_memory_stream(memory_stream& memory, std::string& bytes, int& error);

// A stream's own descriptor number, for status_of_file and the like; the stream keeps it.
int descriptor_number(std::FILE* stream);

// ---- Names in folders ----

// Renames `from` over `to` in one step, replacing a file there (POSIX rename; Windows a
// rename with POSIX semantics where the file system has them, else MoveFileExW with
// MOVEFILE_REPLACE_EXISTING, which fails while another handle holds the file there).
bool rename_replacing(const std::string& from, const std::string& to, int& error);
// Removes a file (not a folder).
bool remove_file(const std::string& path, int& error);
// Creates one folder; EEXIST when the name is taken (by anything).
bool make_folder(const std::string& path, int& error);
// Creates a folder and the folders on its way, as mkdir -p; true when it is there already.
bool make_folders(const std::string& path, int& error);
// What a link at `path` names, made a path from the link's folder; `path` itself when it is no
// link (and always on Windows, which the program never follows links on).
std::string link_target(const std::string& path);

// ---- Open folders ----

// A folder held open: names inside it are looked up, opened, created, renamed and removed
// relative to it, never through a link on the way down. POSIX holds a descriptor of the
// folder, Windows its path and a handle (which, as every handle of the program, leaves others
// free to rename or remove it; the names inside are joined to the path).
class folder_handle {
public:
    folder_handle() = default;
    folder_handle(folder_handle&& other) noexcept;
    folder_handle& operator=(folder_handle&& other) noexcept;
    folder_handle(const folder_handle&) = delete;
    folder_handle& operator=(const folder_handle&) = delete;
    ~folder_handle();

    bool is_open() const noexcept;
    void close() noexcept;

    // The inside's own: a descriptor on POSIX, a HANDLE on Windows.
    file_descriptor descriptor;
    void* handle = nullptr;
    std::string path;
    // Windows: the named object that lock_folder holds while the lock is taken.
    void* held_lock = nullptr;
};

// Opens the folder at `path` (through links when `follow_links`). ENOTDIR when it is no folder.
folder_handle open_folder(const std::string& path, bool follow_links, int& error);
// Opens the folder `name` inside `parent`, never through a link; with `create`, makes it first
// when it is not there.
folder_handle open_folder_in(const folder_handle& parent, const std::string& name, bool create, int& error);
// The status of `name` inside `folder`, never through a link.
bool status_in(const folder_handle& folder, const std::string& name, file_status& status, int& error);
// The status of the open folder itself.
bool status_of_folder(const folder_handle& folder, file_status& status, int& error);
file_descriptor open_for_reading_in(const folder_handle& folder, const std::string& name, int& error);
file_descriptor create_new_file_in(const folder_handle& folder, const std::string& name, int& error);
bool rename_in(const folder_handle& folder, const std::string& from, const std::string& to, int& error);
bool remove_file_in(const folder_handle& folder, const std::string& name, int& error);

// One entry of a folder's listing. `kind` is what the listing itself tells (`none` where it
// tells nothing, so that the caller asks status_in).
struct folder_entry_name {
    std::string name;
    file_kind kind = file_kind::none;
};

// Every entry of the folder but "." and "..", in the system's order. False with `error` set
// when the listing failed part way; what was read stays in `entries`.
bool list_folder(const folder_handle& folder, std::vector<folder_entry_name>& entries, int& error);
// The same for a path.
bool list_folder_at(const std::string& path, std::vector<folder_entry_name>& entries, int& error);

// ---- Locks ----

// An exclusive lock that the system releases when the holder ends, however it ends: on the
// open file (POSIX flock, Windows LockFileEx on a byte far past the end, so that no reader is
// kept out) or on a folder (POSIX flock on the folder; Windows a named mutex of the folder's
// volume and file index, held in the folder handle: no file is added to the folder).
enum class lock_result { taken, busy, failed };
lock_result lock_file(const file_descriptor& file, int& error);
lock_result lock_folder(const std::string& path, folder_handle& held, int& error);

// ---- The process ----

unsigned long process_id();

// True when the standard error (2) or output (1) is a terminal or a console.
bool is_terminal(int standard_stream);

// The width in columns of the terminal or console of a standard stream; 0 when it is none or
// does not say.
int terminal_columns(int standard_stream);

// Sets the standard streams up for the program's bytes: standard output in binary mode (no CR
// added on Windows, so JSON Lines are byte for byte the same), and a console that shows UTF-8.
void prepare_standard_streams();

// The program's arguments in UTF-8 (on Windows from the UTF-16 command line, whatever the
// code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// Writes `text` to standard error as one piece (a console gets it as UTF-16 on Windows).
void write_to_standard_error(std::string_view text);

// ---- Added by win-index ----

// Writes of standard output, a pipe or a socket whose reader went away fail with EPIPE from
// now on instead of ending the process (POSIX ignores SIGPIPE; Windows has no such signal).
void ignore_closed_pipes();

// One piece of bytes for write_pieces.
struct output_piece {
    const void* bytes = nullptr;
    std::size_t length = 0;
};
// writev(2) on the descriptor number (descriptor_number's): the pieces in order, as many bytes
// as the system takes in one call; the count moved, -1 with errno set.
std::int64_t write_pieces(int descriptor, const output_piece* pieces, std::size_t count);

// The signal that send_signal_to_self ends the process with at once, uncaught: SIGKILL on
// POSIX; on Windows, which has none, a number of its own (9).
int signal_that_ends_at_once();

// ---- Added by the lead ----

// True when `path` does not depend on the working folder: it starts with "/" on POSIX; on
// Windows with a separator ("\coll", "\\server\share") or a drive and a separator ("C:\").
bool is_absolute_path(std::string_view path);

// A line of a list of paths without what ends lines on this system besides the line feed: on
// Windows a carriage return before it (a list saved by a Windows program ends its lines with
// CR LF, and no Windows name ends with one); nothing on POSIX, where it may end a name.
void drop_line_end(std::string& line);

}  // namespace belvane
