// Whether a folder is the catalogue's own, so that it writes only where nothing of anyone
// else's can be overwritten: a folder that is empty, that carries the catalogue's mark file,
// or that holds a site of a version before the mark and nothing else.
#pragma once

#include <string>
#include <string_view>

#include "common/platform.hpp"

namespace belvane {

// The mark, written into the folder before any page. Its first line says what the folder is;
// a mark is recognised by that line alone, so that later versions may add to the rest.
inline constexpr const char site_mark_file[] = ".belvane-catalogue";
inline constexpr std::string_view site_mark_first_line =
    "This folder is a site that belvane-index --catalogue writes.\n";
inline constexpr std::string_view site_mark_text =
    "This folder is a site that belvane-index --catalogue writes.\n"
    "belvane-index replaces and removes the files of its own names here, and no other file.\n";

// The files of the folder itself: the overview, the table, its data and the mark.
bool is_site_top_file_name(std::string_view name);

enum class site_folder_verdict {
    own,         // empty, marked, or a site of the version before the mark
    foreign,     // `found` names an entry that is not the catalogue's
    unreadable,  // `reason` says why the folder could not be looked at
};

// Judges the folder held open as `folder`, looking at its entries inside it and never through
// a symbolic link. `found` is relative to the folder, such as "index.html" or
// "modules/notes.txt" (joined with the system's separator): the first such entry in byte order.
site_folder_verdict judge_site_folder(const folder_handle& folder, std::string& found,
                                      std::string& reason);
// take_site_folder, which the program uses too, is declared in catalogue/catalogue.hpp.

// Holds the site's folder for a run, so that two runs never write one site at once.
struct folder_lock {
    folder_handle held;
};

// Makes the folder when it is missing, locks it (refusing one that another run holds), takes
// it for the site (take_site_folder) and makes its subfolders; false with one line in
// `message` otherwise.
bool prepare_site_folder(const std::string& folder, folder_lock& lock, std::string& message);

}  // namespace belvane
