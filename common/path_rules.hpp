// Two rules on paths that the walk and the database share: the one spelling a path has in the
// database, and which names --exclude passes over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace belvane {

// `path` made absolute against `working_folder` (itself absolute) and free of "." and ".."
// components and of doubled and trailing slashes, lexically: no link is resolved, so a link's
// own name stays. "/home/me/./coll/../coll//a.mod" is "/home/me/coll/a.mod"; ".." above the
// root is the root. On Windows the drive or share is kept, "\" stored (windows_stored_path in
// path_rules_internal.hpp).
std::string stored_path(const std::string& working_folder, const std::string& path);

// The folder prefix of a stored path: the path and a slash, "/" for the root (on Windows a
// backslash; "C:\" for a drive's root).
std::string stored_prefix(const std::string& stored_folder);

// The process's working folder, or empty when the system cannot name it.
std::string working_folder_now();

// True when one of the shell patterns (fnmatch(3), `*` and `?` not matching "/"; on Windows
// the same rules with "\" a separator too) matches `name` or `path_below`, the path of the
// same file or folder below the folder given, which separates its folders with "/".
bool matches_exclusion(const std::vector<std::string>& patterns, std::string_view name,
                       std::string_view path_below);

// True when `path_below` or a folder on its way down ("a", "a/b" for "a/b/c.mod") matches, as
// the walk would have passed over it or one of its folders.
bool excluded_below(const std::vector<std::string>& patterns, std::string_view path_below);

}  // namespace belvane
