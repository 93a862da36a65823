// The Windows inside of the platform face: UTF-8 paths turned into UTF-16 in the long-path
// form, handles that let others read, write, rename and delete meanwhile, CRT descriptors over
// them, and the system's errors as errno numbers.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "common/platform.hpp"
#include "common/windows_text.hpp"

namespace belvane {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100 ns steps between 1601-01-01 (Windows' epoch) and 1970-01-01.
constexpr std::int64_t epoch_difference = 116444736000000000;

bool failed_with(int number, int& error) {
    error = number;
    return false;
}

HANDLE handle_of(const file_descriptor& file) {
    return file.is_open() ? reinterpret_cast<HANDLE>(_get_osfhandle(file.get())) : INVALID_HANDLE_VALUE;
}

// A reparse point that names another file (a symbolic link, a junction) is a link; the others
// (files in the cloud, deduplicated ones) are what their attributes say, read through.
bool is_link(DWORD attributes, DWORD reparse_tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(reparse_tag);
}

file_kind kind_of_attributes(DWORD attributes, DWORD reparse_tag) {
    if (is_link(attributes, reparse_tag)) return file_kind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return file_kind::folder;
    return file_kind::regular;
}

// The reparse tag of an open file, 0 when it is no reparse point.
DWORD reparse_tag_of(HANDLE handle, DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return 0;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return IO_REPARSE_TAG_SYMLINK;  // unknown: taken as a link, never followed
    }
    return tag.ReparseTag;
}

std::int64_t nanoseconds_since_1970(const FILETIME& time) {
    const std::int64_t steps =
        static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (steps - epoch_difference) * 100;
}

bool status_of_handle(HANDLE handle, file_status& status, int& error) {
    status = {};
    BY_HANDLE_FILE_INFORMATION information{};
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return failed_with(EBADF, error);
    if (!GetFileInformationByHandle(handle, &information)) return failed_with(last_error_number(), error);
    status.kind = kind_of_attributes(information.dwFileAttributes,
                                     reparse_tag_of(handle, information.dwFileAttributes));
    status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) |
                                            information.nFileSizeLow);
    status.modified_ns = nanoseconds_since_1970(information.ftLastWriteTime);
    status.device = information.dwVolumeSerialNumber;
    status.file_id = (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}

// CreateFileW of a path in UTF-8; INVALID_HANDLE_VALUE with `error` set when it cannot. Names
// to be created are checked by the caller; system_path refuses devices and streams always.
HANDLE open_handle(const std::string& path, DWORD access, DWORD disposition, DWORD flags, int& error,
                   DWORD share = share_all) {
    std::wstring wide;
    if (!system_path(path, wide, error)) return INVALID_HANDLE_VALUE;
    const HANDLE handle = CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) error = last_error_number();
    return handle;
}

// A CRT descriptor over `handle`, which it then owns.
file_descriptor descriptor_of(HANDLE handle, int flags, int& error) {
    if (handle == INVALID_HANDLE_VALUE) return file_descriptor();
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        error = EMFILE;
    }
    return file_descriptor(descriptor);
}

bool done(BOOL result, int& error) {
    if (result) return true;
    return failed_with(last_error_number(), error);
}

bool wide_path(const std::string& path, std::wstring& wide, int& error) { return system_path(path, wide, error); }

// As system_path, for a name to be made: EINVAL for a name Windows refuses or treats apart.
bool path_to_create(const std::string& path, std::wstring& wide, int& error) {
    if (has_refused_component(path)) return failed_with(EINVAL, error);
    return system_path(path, wide, error);
}

DWORD link_flag(bool follow_links) { return follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT; }

// A byte far past any file's end: the locks of lock_file lie there, so that a lock never keeps
// anyone from reading the file (Windows' byte-range locks exclude reads, flock does not).
constexpr DWORD lock_offset_high = 0x40000000;

lock_result lock_handle(HANDLE handle, int& error) {
    OVERLAPPED where{};
    where.OffsetHigh = lock_offset_high;
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
        return lock_result::taken;
    }
    const DWORD code = GetLastError();
    error = errno_of_windows_error(code);
    return code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING ? lock_result::busy : lock_result::failed;
}

std::atomic<unsigned long> temporary_count{0};

// A write to a pipe whose reader went away: EPIPE, as on POSIX where SIGPIPE is ignored (the
// runtime's own errno for it is EINVAL or none).
std::int64_t written_or_broken_pipe(int written) {
    if (written < 0) {
        const DWORD code = GetLastError();
        if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE) errno = EPIPE;
    }
    return written;
}

}  // namespace

char native_separator() { return '\\'; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

std::string joined_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    // "C:" names the drive's working folder: "C:a.mod" is inside it.
    if (is_separator(folder.back()) || (folder.size() == 2 && folder[1] == ':')) return folder + name;
    return folder + "\\" + name;
}

std::size_t name_start(std::string_view path) {
    const std::size_t separator = path.find_last_of("/\\:");
    return separator == std::string_view::npos ? 0 : separator + 1;
}

bool status_of_path(const std::string& path, bool follow_links, file_status& status, int& error) {
    status = {};
    // No access asked: the status of a file that another program holds is read too.
    const HANDLE handle = open_handle(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | link_flag(follow_links), error);
    if (handle == INVALID_HANDLE_VALUE) {
        if (error != EBUSY) return false;
        // Held without sharing by another program: what the folder's entry tells.
        std::wstring wide;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!wide_path(path, wide, error)) return false;
        if (!GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
            return failed_with(last_error_number(), error);
        }
        status.kind = kind_of_attributes(data.dwFileAttributes, IO_REPARSE_TAG_SYMLINK);
        status.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                                data.nFileSizeLow);
        status.modified_ns = nanoseconds_since_1970(data.ftLastWriteTime);
        return true;
    }
    const bool known = status_of_handle(handle, status, error);
    CloseHandle(handle);
    return known;
}

bool status_of_file(const file_descriptor& file, file_status& status, int& error) {
    return status_of_handle(handle_of(file), status, error);
}

file_descriptor open_for_reading(const std::string& path, bool follow_links, int& error) {
    // Backup semantics: a folder opens too, as open(2) opens one, and its status says so.
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS;
    HANDLE handle = open_handle(path, GENERIC_READ, OPEN_EXISTING, flags | link_flag(follow_links), error);
    BY_HANDLE_FILE_INFORMATION information{};
    if (!follow_links && handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        const bool link = is_link(information.dwFileAttributes, reparse_tag_of(handle, information.dwFileAttributes));
        CloseHandle(handle);
        if (link) {
            error = ELOOP;  // as open(2) with O_NOFOLLOW on a link
            return file_descriptor();
        }
        // Another kind of reparse point: its bytes are read through it.
        handle = open_handle(path, GENERIC_READ, OPEN_EXISTING, flags, error);
    }
    return descriptor_of(handle, _O_RDONLY, error);
}

file_descriptor create_new_file(const std::string& path, int& error) {
    if (has_refused_component(path)) {
        error = EINVAL;
        return file_descriptor();
    }
    const HANDLE handle = open_handle(path, GENERIC_WRITE, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, error);
    return descriptor_of(handle, _O_WRONLY, error);
}

std::int64_t read_some(const file_descriptor& file, void* buffer, std::size_t count) {
    return _read(file.get(), buffer, static_cast<unsigned>(count > INT_MAX ? INT_MAX : count));
}

std::int64_t write_some(const file_descriptor& file, const void* buffer, std::size_t count) {
    SetLastError(0);
    const unsigned asked = static_cast<unsigned>(count > INT_MAX ? INT_MAX : count);
    return written_or_broken_pipe(_write(file.get(), buffer, asked));
}

std::int64_t read_at(const file_descriptor& file, void* buffer, std::size_t count, std::int64_t offset) {
    const HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE || offset < 0) {
        errno = handle == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
        return -1;
    }
    // A read at an offset moves a synchronous handle's position: it is put back, as pread's.
    LARGE_INTEGER position{};
    const LARGE_INTEGER none{};
    const bool has_position = SetFilePointerEx(handle, none, &position, FILE_CURRENT) != 0;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD moved = 0;
    const DWORD asked = static_cast<DWORD>(count > (1u << 30) ? (1u << 30) : count);
    const BOOL read = ReadFile(handle, buffer, asked, &moved, &where);
    const DWORD code = GetLastError();
    if (has_position) SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    if (!read) {
        if (code == ERROR_HANDLE_EOF) return 0;
        errno = errno_of_windows_error(code);
        return -1;
    }
    return static_cast<std::int64_t>(moved);
}

std::int64_t seek_file(const file_descriptor& file, std::int64_t offset, int whence) {
    return _lseeki64(file.get(), offset, whence);
}

bool flush_file(const file_descriptor& file, int& error) {
    return done(FlushFileBuffers(handle_of(file)), error);
}

file_stream open_stream(const std::string& path, const char* mode, int& error) {
    if (std::strpbrk(mode, "wax") != nullptr && has_refused_component(path)) {
        error = EINVAL;
        return file_stream();
    }
    file_stream stream(open_utf8_stream(path, mode));
    if (stream == nullptr) error = errno;
    return stream;
}

file_stream stream_of(file_descriptor&& file, const char* mode, int& error) {
    file_stream stream(file.is_open() ? _fdopen(file.get(), mode) : nullptr);
    if (stream == nullptr) {
        error = file.is_open() ? errno : EBADF;
        file.reset();
    } else {
        file.release();
    }
    return stream;
}

int descriptor_number(std::FILE* stream) { return _fileno(stream); }

memory_stream::~memory_stream() { stream.reset(); }

bool open_memory_stream(memory_stream& memory, int& error) {
    // A temporary file of its own that the system removes when it is closed, however the
    // process ends (the runtime's tmpfile writes to the root of the drive, often refused).
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    if (length == 0 || length > MAX_PATH) return failed_with(last_error_number(), error);
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[64];
        _snwprintf(name, 64, L"belvane-%lu-%lu-%lu.tmp", GetCurrentProcessId(), GetTickCount(),
                   temporary_count.fetch_add(1));
        name[63] = L'\0';
        const std::wstring path = long_path_form(std::wstring(folder) + name);
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share_all, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            return failed_with(last_error_number(), error);
        }
        memory.stream = stream_of(descriptor_of(handle, _O_RDWR, error), "w+b", error);
        return memory.stream != nullptr;
    }
    return failed_with(EEXIST, error);
}

bool finish_memory_stream(memory_stream& memory, std::string& bytes, int& error) {
    std::FILE* const stream = memory.stream.get();
    if (stream == nullptr) return failed_with(EBADF, error);
    bytes.clear();
    if (std::fflush(stream) != 0 || std::ferror(stream) != 0 || std::fseek(stream, 0, SEEK_SET) != 0) {
        error = errno != 0 ? errno : EIO;
        memory.stream.reset();
        return false;
    }
    char buffer[65536];
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
        bytes.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    const bool read_whole = std::ferror(stream) == 0;
    memory.stream.reset();  // closed: the system removes the file
    if (!read_whole) return failed_with(EIO, error);
    return true;
}

bool rename_replacing(const std::string& from, const std::string& to, int& error) {
    std::wstring wide_from;
    std::wstring wide_to;
    if (!wide_path(from, wide_from, error) || !path_to_create(to, wide_to, error)) return false;
    return done(rename_over_system_path(wide_from, wide_to), error);
}

bool remove_file(const std::string& path, int& error) {
    std::wstring wide;
    if (!wide_path(path, wide, error)) return false;
    return done(DeleteFileW(wide.c_str()), error);
}

bool make_folder(const std::string& path, int& error) {
    std::wstring wide;
    if (!path_to_create(path, wide, error)) return false;
    return done(CreateDirectoryW(wide.c_str(), nullptr), error);
}

bool make_folders(const std::string& path, int& error) {
    if (has_refused_component(path)) return failed_with(EINVAL, error);
    std::size_t position = root_length(path);
    while (position <= path.size()) {
        std::size_t separator = path.find_first_of("/\\", position);
        if (separator == std::string::npos) separator = path.size();
        if (separator > position) {
            const std::string step = path.substr(0, separator);
            file_status status;
            int status_error = 0;
            if (!status_of_path(step, true, status, status_error)) {
                int made_error = 0;
                if (!make_folder(step, made_error) && made_error != EEXIST) return failed_with(made_error, error);
            } else if (status.kind != file_kind::folder) {
                return failed_with(ENOTDIR, error);
            }
        }
        position = separator + 1;
    }
    return true;
}

std::string link_target(const std::string& path) { return path; }

folder_handle::folder_handle(folder_handle&& other) noexcept
    : descriptor(std::move(other.descriptor)), handle(std::exchange(other.handle, nullptr)),
      path(std::move(other.path)), held_lock(std::exchange(other.held_lock, nullptr)) {}

folder_handle& folder_handle::operator=(folder_handle&& other) noexcept {
    if (this != &other) {
        close();
        descriptor = std::move(other.descriptor);
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
        held_lock = std::exchange(other.held_lock, nullptr);
    }
    return *this;
}

folder_handle::~folder_handle() { close(); }

bool folder_handle::is_open() const noexcept { return handle != nullptr; }

void folder_handle::close() noexcept {
    if (handle != nullptr) CloseHandle(std::exchange(handle, nullptr));
    if (held_lock != nullptr) CloseHandle(std::exchange(held_lock, nullptr));
    descriptor.reset();
}

folder_handle open_folder(const std::string& path, bool follow_links, int& error) {
    folder_handle folder;
    const HANDLE handle = open_handle(path, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS | link_flag(follow_links), error);
    if (handle == INVALID_HANDLE_VALUE) return folder;
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(handle, &information)) {
        error = last_error_number();
    } else if (!follow_links && is_link(information.dwFileAttributes,
                                        reparse_tag_of(handle, information.dwFileAttributes))) {
        error = ELOOP;  // as open(2) with O_NOFOLLOW on a link
    } else if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = ENOTDIR;
    } else {
        folder.handle = handle;
        folder.path = path;
        return folder;
    }
    CloseHandle(handle);
    return folder;
}

folder_handle open_folder_in(const folder_handle& parent, const std::string& name, bool create, int& error) {
    const std::string path = joined_path(parent.path, name);
    if (create) {
        int made_error = 0;
        if (!make_folder(path, made_error) && made_error != EEXIST) {
            error = made_error;
            return folder_handle();
        }
    }
    return open_folder(path, false, error);
}

bool status_in(const folder_handle& folder, const std::string& name, file_status& status, int& error) {
    return status_of_path(joined_path(folder.path, name), false, status, error);
}

bool status_of_folder(const folder_handle& folder, file_status& status, int& error) {
    return status_of_handle(folder.handle != nullptr ? folder.handle : INVALID_HANDLE_VALUE, status, error);
}

file_descriptor open_for_reading_in(const folder_handle& folder, const std::string& name, int& error) {
    return open_for_reading(joined_path(folder.path, name), false, error);
}

file_descriptor create_new_file_in(const folder_handle& folder, const std::string& name, int& error) {
    return create_new_file(joined_path(folder.path, name), error);
}

bool rename_in(const folder_handle& folder, const std::string& from, const std::string& to, int& error) {
    return rename_replacing(joined_path(folder.path, from), joined_path(folder.path, to), error);
}

bool remove_file_in(const folder_handle& folder, const std::string& name, int& error) {
    return remove_file(joined_path(folder.path, name), error);
}

bool list_folder_at(const std::string& path, std::vector<folder_entry_name>& entries, int& error) {
    std::wstring pattern;
    if (!wide_path(path, pattern, error)) return false;
    pattern += pattern.empty() || pattern.back() != L'\\' ? L"\\*" : L"*";
    WIN32_FIND_DATAW found{};
    const HANDLE listing = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return true;  // a drive's root with nothing on it
        return failed_with(errno_of_windows_error(code), error);
    }
    do {
        const std::wstring_view name(found.cFileName);
        if (name == L"." || name == L"..") continue;
        // dwReserved0 holds a reparse point's tag.
        entries.push_back({utf8_of_wide(name), kind_of_attributes(found.dwFileAttributes, found.dwReserved0)});
    } while (FindNextFileW(listing, &found));
    const DWORD code = GetLastError();
    FindClose(listing);
    if (code != ERROR_NO_MORE_FILES) return failed_with(errno_of_windows_error(code), error);
    return true;
}

bool list_folder(const folder_handle& folder, std::vector<folder_entry_name>& entries, int& error) {
    if (!folder.is_open()) return failed_with(EBADF, error);
    return list_folder_at(folder.path, entries, error);
}

lock_result lock_file(const file_descriptor& file, int& error) {
    const HANDLE handle = handle_of(file);
    if (handle == INVALID_HANDLE_VALUE) {
        error = EBADF;
        return lock_result::failed;
    }
    return lock_handle(handle, error);
}

lock_result lock_folder(const std::string& path, folder_handle& held, int& error) {
    held = open_folder(path, true, error);
    if (!held.is_open()) return lock_result::failed;
    // A folder takes no byte-range lock. The lock is a named object of the system, named after
    // the folder's volume and file index (so that every spelling of the folder names one lock),
    // that lives while a handle of it is open: the holder keeps it in the folder handle, and
    // the system closes it when the holder ends, however it ends.
    file_status status;
    if (!status_of_handle(held.handle, status, error)) {
        held.close();
        return lock_result::failed;
    }
    wchar_t name[96];
    // Global: a run in another session (another user's, a service's) sees it too.
    _snwprintf(name, 96, L"Global\\belvane-folder-lock-%08llx-%016llx", static_cast<unsigned long long>(status.device),
               static_cast<unsigned long long>(status.file_id));
    name[95] = L'\0';
    const HANDLE lock = CreateMutexW(nullptr, FALSE, name);
    if (lock == nullptr && GetLastError() == ERROR_ACCESS_DENIED) {
        // There, made by another user's run, whose object this user may not open.
        error = EBUSY;
        held.close();
        return lock_result::busy;
    }
    if (lock == nullptr) {
        error = last_error_number();
        held.close();
        return lock_result::failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        error = EBUSY;
        held.close();
        return lock_result::busy;
    }
    held.held_lock = lock;
    return lock_result::taken;
}

// ---- The Windows side of win-index's additions ----

std::int64_t write_pieces(int descriptor, const output_piece* pieces, std::size_t count) {
    // Gathered into one write of at most 256 KiB, as writev hands them over in one call; one
    // piece alone is written as it is. Binary descriptors: no CR is added.
    constexpr std::size_t most_bytes = 256 * 1024;
    if (count == 0) return 0;
    if (count == 1 || pieces[0].length >= most_bytes) {
        const unsigned length = static_cast<unsigned>(pieces[0].length > INT_MAX ? INT_MAX : pieces[0].length);
        SetLastError(0);
        return written_or_broken_pipe(_write(descriptor, pieces[0].bytes, length));
    }
    std::string gathered;
    for (std::size_t i = 0; i < count && gathered.size() + pieces[i].length <= most_bytes; ++i) {
        gathered.append(static_cast<const char*>(pieces[i].bytes), pieces[i].length);
    }
    SetLastError(0);
    return written_or_broken_pipe(_write(descriptor, gathered.data(), static_cast<unsigned>(gathered.size())));
}

// ---- The Windows side of the lead's addition ----

bool is_absolute_path(std::string_view path) {
    if (!path.empty() && is_separator(path.front())) return true;
    const bool drive = path.size() >= 3 && ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                       path[1] == ':';
    return drive && is_separator(path[2]);
}

void drop_line_end(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace belvane
