// Windows only: what every Windows inside of common/ shares to hand a UTF-8 path to the system
// (UTF-16, absolute, in the long-path form) and to say its errors as errno numbers. Only the
// standard library and Windows' own calls, so that belvane.exe may use it too.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace belvane {

// UTF-8 to UTF-16: false (nothing converted) when `text` is no valid UTF-8.
bool wide_of_utf8(std::string_view text, std::wstring& wide);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_of_wide(std::wstring_view wide);

// The long-path form of an absolute path: '/' turned to '\', "C:\a" to "\\?\C:\a", "\\srv\sh\a"
// to "\\?\UNC\srv\sh\a"; a path in that form already stays as it is. Pure: no system call.
std::wstring long_path_form(std::wstring_view absolute);

// The path the system is given for `path` in UTF-8: converted, made absolute against the working
// folder and put in the long-path form. False with `error` set (EILSEQ for bytes that are no
// UTF-8, EINVAL for a name that is a device, a stream or one Windows alters: see refused_name).
bool system_path(std::string_view path, std::wstring& wide, int& error);

// True when a component Windows refuses or treats apart: a device name (CON, PRN, AUX, NUL,
// COM1-9, LPT1-9, also with an extension: "aux.mod"), a trailing dot or space, a ':' (a stream),
// a control character or one of <>"|?*.
bool is_refused_name(std::string_view name);
// True when a component of `path` past its root (drive, share) is refused.
bool has_refused_component(std::string_view path);
// The length of `path`'s root: "C:\" 3, "C:" 2, "\" 1, "\\srv\sh\" all of it, "\\?\C:\" 7.
std::size_t root_length(std::string_view path);

// The errno number of a Windows error code (GetLastError), EIO for those without one.
int errno_of_windows_error(unsigned long code);
// errno_of_windows_error(GetLastError()).
int last_error_number();

// Renames the file at `from` over `to` (both system paths) in one step, replacing a file
// there: with POSIX semantics where the system has them (a file that a reader holds open, with
// deleting shared, is replaced too), else MoveFileExW(MOVEFILE_REPLACE_EXISTING |
// MOVEFILE_WRITE_THROUGH). False with GetLastError set.
bool rename_over_system_path(const std::wstring& from, const std::wstring& to);

// True when the path in UTF-8 names a regular file (no folder, no device), through links.
bool is_regular_utf8_file(std::string_view path);

// _wfopen of the path in UTF-8 (through system_path); nullptr with errno set when it cannot.
std::FILE* open_utf8_stream(std::string_view path, const char* mode);

}  // namespace belvane
