// The pieces of the rules on paths that each system's inside uses, pure so that every one is
// tested on every system.
#pragma once

#include <string>
#include <string_view>

namespace belvane {

// A shell pattern held against `text` as fnmatch(3) with FNM_PATHNAME in a UTF-8 locale
// holds it: `*` any run and `?` any one character but "/", `[...]` and `[!...]` (or `[^...]`)
// one character of a set, with ranges and the classes [:alpha:], [:digit:], [:alnum:],
// [:upper:], [:lower:], [:space:], [:punct:] (ASCII), never "/". With `backslash_separates`
// (Windows) a backslash in the pattern is a separator, as "/" is; otherwise it makes the next
// character plain. Bytes that are no UTF-8 are characters of their own.
bool shell_pattern_matches(std::string_view pattern, std::string_view text, bool backslash_separates);

// stored_path's rules on Windows: drive letters ("C:\a\b", the letter in capitals) and shares
// ("\\server\share\a"), both separators taken, stored with "\", "." and ".." lexically, ".."
// never above the drive's or the share's root, a path without a root relative to
// `working_folder` (one without a drive on the working folder's drive). A root alone is
// spelled with its separator: "C:\", "\\server\share\".
std::string windows_stored_path(const std::string& working_folder, const std::string& path);

// The system's own match of one pattern (fnmatch on POSIX, shell_pattern_matches on Windows).
bool pattern_matches(const std::string& pattern, const std::string& text);

}  // namespace belvane
