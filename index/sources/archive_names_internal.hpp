// Which file names belvane-index opens as archives. Names are compared without regard to case,
// as collections name their files either way (SONG.MOD.GZ, Songs.Zip).
#pragma once

#include <string>

namespace belvane {

enum class archive_kind {
    none,
    container,   // many members: zip, 7z, LHA, tar and compressed tar
    compressed,  // one compressed file: its member is named by the file name without the suffix
};

struct archive_name {
    archive_kind kind = archive_kind::none;
    std::string member;  // the one member's name, for `compressed`
};

// What `base_name` (a name without its folder) says the file is.
archive_name archive_name_of(const std::string& base_name);

// The name rule of the walk for archives: a container, or one compressed file whose member has
// a module's or an archive's name (song.mod.gz, songs.zip.xz; not notes.txt.gz).
bool is_walked_archive(const std::string& base_name);

// The name after the last '/': of a member's path (the name of a file's path is after
// name_start, common/platform.hpp).
std::string base_name_of(const std::string& path);

// The suffixes the names above take are listed for --help in index/index.hpp (archive_suffix_list).

}  // namespace belvane
