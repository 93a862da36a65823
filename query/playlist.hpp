// The extended M3U playlist of `belvane-index --db FILE --playlist OUT QUERY` (docs/filter.md):
// the rows of the database that match a query, in path order, each named relative to the
// playlist's folder. The paths and the bytes are pure functions; write_playlist reads the
// database and writes the file whole or not at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace belvane {

// How the stored spelling of a path reads: POSIX ("/music/a.mod") or Windows ("C:\music\a.mod",
// "\\server\share\a.mod", "/" taken as well as "\").
enum class path_style { posix, windows };

// The path of `file` as a playlist in `folder` names it, both in the stored spelling (absolute,
// free of "." and ".."): relative, with "/" between the names ("sub/a.mod", "../../a.mod"); on
// Windows the names compared without regard to ASCII case, and a file on another drive or
// share given whole, with "/" ("D:/music/a.mod"). A relative name that would start with "#" (a
// comment in a playlist) starts with "./". A `file` that is not absolute is given as it is.
std::string playlist_path(const std::string& folder, const std::string& file, path_style style);

// One row of the playlist, as the database holds it.
struct playlist_entry {
    std::string path;                   // the stored spelling
    std::optional<std::string> member;  // shown with " › ", for a member of an archive
    std::string title;                  // as the table shows it (shown_title)
    std::string file_name;
    std::optional<std::int64_t> seconds;  // song 1, rounded to whole seconds; none: endless or no song
};

// The playlist's bytes: "#EXTM3U", then each entry's "#EXTINF:<seconds or -1>,<title or file
// name>" and its path, or a "# " line that names a member of an archive (or a path with a
// line break), which no list can play. Lines end with "\n". Counts the entries written and
// those left out.
std::string playlist_bytes(const std::vector<playlist_entry>& entries, const std::string& folder,
                           path_style style, std::int64_t& written, std::int64_t& left_out);

// The entries in the playlist's order: path bytes, then member (a plain file before members).
void sort_playlist_entries(std::vector<playlist_entry>& entries);

struct playlist_settings {
    std::string database_path;
    std::string playlist_path;  // as given
    std::string query;
};

enum class playlist_status { written, bad_query, failed };

struct playlist_outcome {
    playlist_status status = playlist_status::written;
    std::string message;  // one line when not written, naming what failed
    std::int64_t written = 0;
    std::int64_t left_out = 0;
};

// Parses the query first (a bad one reads no database and writes no file), then streams every
// module of the database, keeps those that match, and writes the playlist under a temporary
// name renamed into place, so that a failure leaves whatever was at the path as it was.
playlist_outcome write_playlist(const playlist_settings& settings);

}  // namespace belvane
