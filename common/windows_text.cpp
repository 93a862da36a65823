// Windows only: UTF-8 paths handed to the system as UTF-16 in the long-path form, and the
// system's errors as errno numbers.
#include "common/windows_text.hpp"

#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

namespace belvane {

namespace {

bool is_slash(char c) { return c == '/' || c == '\\'; }

// Bytes from 0x80 up are left alone, so UTF-8 sequences pass through whole, whatever the locale.
char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// The part of a name before its first dot, without trailing spaces, in ASCII capitals: what
// Windows compares with its device names.
std::string device_stem(std::string_view name) {
    // Without a dot, find gives npos and substr takes the whole name. Cutting at the first dot
    // comes before the trimming of spaces, so "aux .mod" gives "AUX".
    std::string stem(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = upper_ascii(c);
    return stem;
}

bool is_device_name(std::string_view name) {
    const std::string stem = device_stem(name);
    if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
        stem == "CONOUT$") {
        return true;
    }
    const std::string_view kind = std::string_view(stem).substr(0, 3);
    // At least one byte must follow COM or LPT: "COM" alone is an ordinary name. The superscript
    // digits take two bytes in UTF-8, so those stems are five bytes long.
    if (stem.size() < 4 || (kind != "COM" && kind != "LPT")) return false;
    const std::string_view number = std::string_view(stem).substr(3);
    // COM1 to COM9, and COM with a superscript one, two or three (U+00B9, U+00B2, U+00B3).
    return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') ||
           number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

// The usual two calls: the first measures, the second fills. Empty text is answered before them,
// because MultiByteToWideChar fails on a length of zero, which would look like bad UTF-8.
bool wide_of_utf8(std::string_view text, std::wstring& wide) {
    wide.clear();
    if (text.empty()) return true;
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return false;
    const int size = static_cast<int>(text.size());
    // Without MB_ERR_INVALID_CHARS bad bytes would turn into U+FFFD, and the path would name some
    // other file instead of being refused.
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, nullptr, 0);
    if (length <= 0) return false;
    wide.resize(static_cast<std::size_t>(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size, wide.data(), length) == length;
}

std::string utf8_of_wide(std::wstring_view wide) {
    // One UTF-16 unit takes at most three bytes in UTF-8, so this limit keeps the measured length
    // within an int. Longer text gives an empty string, the same answer as empty text.
    if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX / 3)) return {};
    const int size = static_cast<int>(wide.size());
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

// The prefix is tested twice: before the slashes are turned, to leave a finished path untouched,
// and after, to catch one spelled "//?/C:/a", which would otherwise be taken for a share and get a
// second prefix.
std::wstring long_path_form(std::wstring_view absolute) {
    std::wstring path(absolute);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path;
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';
    }
    if (path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return path;
    // Only the two leading backslashes are dropped, since the new prefix ends in one of its own.
    if (path.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + path.substr(2);
    if (path.size() >= 2 && path[1] == L':') return L"\\\\?\\" + path;
    return path;
}

// Works on the text alone, with either slash. The root is what has_refused_component steps over,
// so that the colon of "C:" and the question mark of "\\?\" are not taken for refused characters.
std::size_t root_length(std::string_view path) {
    const auto drive_at = [&](std::size_t at) {
        if (path.size() < at + 2 || path[at + 1] != ':') return std::size_t{0};
        const char letter = upper_ascii(path[at]);
        if (letter < 'A' || letter > 'Z') return std::size_t{0};
        // "C:a" has a root of 2, as it is relative to the current folder of that drive; "C:\a" has
        // 3.
        return path.size() > at + 2 && is_slash(path[at + 2]) ? std::size_t{3} : std::size_t{2};
    };
    // Past "server\share\" of a share that starts at `at`.
    const auto share_end = [&](std::size_t at) {
        std::size_t position = at;
        // Two parts, server and share, each with the slash after it if there is one. For
        // "\\srv\sh\a" the position goes from 2 to 6 to 9, where "a" starts; for "\\srv" it stops
        // at the end, 5.
        for (int part = 0; part < 2 && position < path.size(); ++part) {
            while (position < path.size() && !is_slash(path[position])) ++position;
            if (position < path.size()) ++position;
        }
        return position;
    };
    if (path.size() >= 2 && is_slash(path[0]) && is_slash(path[1])) {
        if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && is_slash(path[3])) {
            const std::string_view rest = path.substr(4);
            if (rest.size() >= 4 && upper_ascii(rest[0]) == 'U' && upper_ascii(rest[1]) == 'N' &&
                upper_ascii(rest[2]) == 'C' && is_slash(rest[3])) {
                // The four characters of "\\?\" and the four of "UNC\" come before the server.
                return share_end(8);
            }
            const std::size_t drive = drive_at(4);
            // Other names after the prefix, such as a volume's, are no part of the root and are
            // checked as components.
            return drive != 0 ? 4 + drive : 4;
        }
        return share_end(2);
    }
    if (const std::size_t drive = drive_at(0)) return drive;
    return !path.empty() && is_slash(path[0]) ? 1 : 0;
}

bool is_refused_name(std::string_view name) {
    // Empty parts come from doubled or trailing slashes, and "." and ".." are ordinary steps in a
    // path; they must pass before the test for a trailing dot, which would refuse them.
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        // Unsigned, so that the bytes of UTF-8 sequences, negative where char is signed, do not
        // count as control characters.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' || c == '*') {
            return true;
        }
    }
    return name.back() == '.' || name.back() == ' ' || is_device_name(name);
}

bool has_refused_component(std::string_view path) {
    std::size_t start = root_length(path);
    while (start < path.size()) {
        std::size_t end = start;
        while (end < path.size() && !is_slash(path[end])) ++end;
        if (is_refused_name(path.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// The order matters: the names are checked as they were given, before GetFullPathNameW, which
// drops trailing dots and spaces and could turn a refused name into another file's. `wide` is left
// empty on failure, and `error` is set only then.
bool system_path(std::string_view path, std::wstring& wide, int& error) {
    wide.clear();
    if (path.empty()) {
        error = ENOENT;
        return false;
    }
    std::wstring given;
    if (!wide_of_utf8(path, given)) {
        error = EILSEQ;
        return false;
    }
    // A device ("\\.\") is never a file of a collection.
    if (given.size() >= 4 && (given[0] == L'\\' || given[0] == L'/') && (given[1] == L'\\' || given[1] == L'/') &&
        given[2] == L'.' && (given[3] == L'\\' || given[3] == L'/')) {
        error = EINVAL;
        return false;
    }
    if (has_refused_component(path)) {
        error = EINVAL;
        return false;
    }
    // Windows takes a path with this prefix literally, without resolving "." or "..", so it is
    // passed on unchanged.
    if (given.rfind(L"\\\\?\\", 0) == 0) {
        wide = std::move(given);
        return true;
    }
    std::vector<wchar_t> full(given.size() + MAX_PATH);
    for (;;) {
        // The return value has two meanings: when the path fits, its length without the closing
        // zero, so less than the buffer's size; when it does not, the size needed with the zero.
        // The call is repeated until it fits, since the working folder may change between two
        // calls.
        const DWORD length = GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            error = last_error_number();
            return false;
        }
        if (length < full.size()) {
            wide = long_path_form(std::wstring_view(full.data(), length));
            return true;
        }
        full.resize(length + 1);
    }
}

// Several Windows codes share one number, so the original code cannot be had back from it; a
// caller that must tell them apart has to keep the code, as take_run_lock does for a held lock.
int errno_of_windows_error(unsigned long code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_NOT_READY:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        // Another program holds the file in a way that excludes ours: busy, not forbidden.
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_ALREADY_EXISTS:
        case ERROR_FILE_EXISTS:
            return EEXIST;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_NOT_SAME_DEVICE:
            return EXDEV;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        default:
            return EIO;
    }
}

// To be called right after the call that failed, before another one, even CloseHandle, can replace
// the thread's last error.
int last_error_number() { return errno_of_windows_error(GetLastError()); }

bool rename_over_system_path(const std::wstring& from, const std::wstring& to) {
    // Renaming by handle needs DELETE access. The reparse flag makes a link itself be renamed, not
    // its target, and the backup flag lets a folder be opened as well.
    const HANDLE handle = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        // FILE_RENAME_INFO with its flags (Windows 10 1607 and later): replace, POSIX semantics.
        const std::size_t name_bytes = to.size() * sizeof(wchar_t);
        // The structure already has room for one character of the name, so the zeroed buffer
        // always leaves a closing zero after the copied name.
        std::vector<unsigned char> information(sizeof(FILE_RENAME_INFO) + name_bytes, 0);
        auto* const rename = reinterpret_cast<FILE_RENAME_INFO*>(information.data());
        const DWORD flags = 0x1 | 0x2;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS
        // FileRenameInfoEx, which the headers name only for newer targets than this one.
        const auto rename_with_flags = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
        // The flags share the structure's first bytes with ReplaceIfExists, so they are copied to
        // its start without needing the newer field's name.
        std::memcpy(information.data(), &flags, sizeof flags);
        rename->RootDirectory = nullptr;
        // Counted in bytes, not characters, and without the closing zero.
        rename->FileNameLength = static_cast<DWORD>(name_bytes);
        std::memcpy(rename->FileName, to.data(), name_bytes);
        const BOOL renamed = SetFileInformationByHandle(handle, rename_with_flags, information.data(),
                                                        static_cast<DWORD>(information.size()));
        CloseHandle(handle);
        // When the open or the rename fails, control goes on to MoveFileExW, so the error the
        // caller finds is that of the second attempt.
        if (renamed) return true;
    }
    // Older systems, and file systems without POSIX semantics.
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// False also covers a path that system_path refuses and one whose attributes cannot be read, so it
// does not prove that nothing is there.
bool is_regular_utf8_file(std::string_view path) {
    std::wstring wide;
    int error = 0;
    if (!system_path(path, wide, error)) return false;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) return false;
    return (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

std::FILE* open_utf8_stream(std::string_view path, const char* mode) {
    std::wstring wide;
    int error = 0;
    if (!system_path(path, wide, error)) {
        errno = error;
        return nullptr;
    }
    std::wstring wide_mode;
    // Widening char by char is enough because fopen modes are plain ASCII.
    for (const char* c = mode; *c != '\0'; ++c) wide_mode += static_cast<wchar_t>(*c);
    return _wfopen(wide.c_str(), wide_mode.c_str());
}

}  // namespace belvane
