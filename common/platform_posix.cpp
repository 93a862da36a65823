// The POSIX inside of the platform face: the system's own calls, paths handed over as they are.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/platform.hpp"

namespace belvane {

namespace {

file_kind kind_of_mode(mode_t mode) {
    if (S_ISREG(mode)) return file_kind::regular;
    if (S_ISDIR(mode)) return file_kind::folder;
    if (S_ISLNK(mode)) return file_kind::link;
    return file_kind::other;
}

void fill_status(const struct stat& system_status, file_status& status) {
    status.kind = kind_of_mode(system_status.st_mode);
    status.size = static_cast<std::int64_t>(system_status.st_size);
    status.modified_ns = static_cast<std::int64_t>(system_status.st_mtim.tv_sec) * 1000000000 +
                         system_status.st_mtim.tv_nsec;
    status.device = static_cast<std::uint64_t>(system_status.st_dev);
    status.file_id = static_cast<std::uint64_t>(system_status.st_ino);
}

bool status_done(int result, const struct stat& system_status, file_status& status, int& error) {
    if (result != 0) {
        error = errno;
        status = {};
        return false;
    }
    fill_status(system_status, status);
    return true;
}

file_descriptor opened(int descriptor, int& error) {
    if (descriptor < 0) error = errno;
    return file_descriptor(descriptor);
}

bool succeeded(int result, int& error) {
    if (result == 0) return true;
    error = errno;
    return false;
}

bool read_listing(DIR* listing, std::vector<folder_entry_name>& entries, int& error) {
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        folder_entry_name listed{name, file_kind::none};
#ifdef DT_UNKNOWN
        if (entry->d_type == DT_DIR) listed.kind = file_kind::folder;
        else if (entry->d_type == DT_REG) listed.kind = file_kind::regular;
        else if (entry->d_type == DT_LNK) listed.kind = file_kind::link;
        else if (entry->d_type != DT_UNKNOWN) listed.kind = file_kind::other;
#endif
        entries.push_back(std::move(listed));
    }
    if (errno != 0) {
        error = errno;
        return false;
    }
    return true;
}

}  // namespace

char native_separator() { return '/'; }

bool is_separator(char c) { return c == '/'; }

std::string joined_path(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

std::size_t name_start(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string_view::npos ? 0 : slash + 1;
}

bool status_of_path(const std::string& path, bool follow_links, file_status& status, int& error) {
    struct stat system_status {};
    const int result = follow_links ? stat(path.c_str(), &system_status) : lstat(path.c_str(), &system_status);
    return status_done(result, system_status, status, error);
}

bool status_of_file(const file_descriptor& file, file_status& status, int& error) {
    struct stat system_status {};
    return status_done(fstat(file.get(), &system_status), system_status, status, error);
}

file_descriptor open_for_reading(const std::string& path, bool follow_links, int& error) {
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    return opened(open(path.c_str(), flags), error);
}

file_descriptor create_new_file(const std::string& path, int& error) {
    // Mode 0666: the umask decides the permissions, as for any file created directly.
    return opened(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666), error);
}

std::int64_t read_some(const file_descriptor& file, void* buffer, std::size_t count) {
    return read(file.get(), buffer, count);
}

std::int64_t write_some(const file_descriptor& file, const void* buffer, std::size_t count) {
    return write(file.get(), buffer, count);
}

std::int64_t read_at(const file_descriptor& file, void* buffer, std::size_t count, std::int64_t offset) {
    return pread(file.get(), buffer, count, static_cast<off_t>(offset));
}

std::int64_t seek_file(const file_descriptor& file, std::int64_t offset, int whence) {
    return lseek(file.get(), static_cast<off_t>(offset), whence);
}

bool flush_file(const file_descriptor& file, int& error) {
    (void)file;
    (void)error;
    return true;  // write(2) has handed the bytes to the system already
}

file_stream open_stream(const std::string& path, const char* mode, int& error) {
    file_stream stream(std::fopen(path.c_str(), mode));
    if (stream == nullptr) error = errno;
    return stream;
}

file_stream stream_of(file_descriptor&& file, const char* mode, int& error) {
    file_stream stream(file.is_open() ? fdopen(file.get(), mode) : nullptr);
    if (stream == nullptr) {
        error = file.is_open() ? errno : EBADF;
        file.reset();
    } else {
        file.release();
    }
    return stream;
}

int descriptor_number(std::FILE* stream) { return fileno(stream); }

memory_stream::~memory_stream() {
    stream.reset();
    std::free(bytes);
}

bool open_memory_stream(memory_stream& memory, int& error) {
    memory.stream.reset(open_memstream(&memory.bytes, &memory.length));
    if (memory.stream != nullptr) return true;
    error = errno;
    return false;
}

bool finish_memory_stream(memory_stream& memory, std::string& bytes, int& error) {
    if (!close_stream(memory.stream)) {
        error = errno;
        return false;
    }
    bytes.assign(memory.bytes != nullptr ? memory.bytes : "", memory.length);
    std::free(std::exchange(memory.bytes, nullptr));
    memory.length = 0;
    return true;
}

bool rename_replacing(const std::string& from, const std::string& to, int& error) {
    return succeeded(rename(from.c_str(), to.c_str()), error);
}

bool remove_file(const std::string& path, int& error) { return succeeded(unlink(path.c_str()), error); }

bool make_folder(const std::string& path, int& error) { return succeeded(mkdir(path.c_str(), 0777), error); }

bool make_folders(const std::string& path, int& error) {
    std::size_t position = 0;
    while (position <= path.size()) {
        std::size_t slash = path.find('/', position);
        if (slash == std::string::npos) slash = path.size();
        if (slash > 0) {
            const std::string step = path.substr(0, slash);
            struct stat system_status {};
            if (stat(step.c_str(), &system_status) != 0) {
                if (mkdir(step.c_str(), 0777) != 0 && errno != EEXIST) {
                    error = errno;
                    return false;
                }
            } else if (!S_ISDIR(system_status.st_mode)) {
                error = ENOTDIR;
                return false;
            }
        }
        position = slash + 1;
    }
    return true;
}

std::string link_target(const std::string& path) {
    std::string current = path;
    // A chain of links is followed a bounded number of steps, as the system would.
    for (int step = 0; step < 40; ++step) {
        struct stat system_status {};
        if (lstat(current.c_str(), &system_status) != 0 || !S_ISLNK(system_status.st_mode)) return current;
        std::string target(4096, '\0');
        const ssize_t length = readlink(current.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return current;
        target.resize(static_cast<std::size_t>(length));
        if (target.front() != '/') target = current.substr(0, name_start(current)) + target;
        current = target;
    }
    return current;
}

folder_handle::folder_handle(folder_handle&& other) noexcept
    : descriptor(std::move(other.descriptor)), handle(std::exchange(other.handle, nullptr)),
      path(std::move(other.path)) {}

folder_handle& folder_handle::operator=(folder_handle&& other) noexcept {
    if (this != &other) {
        descriptor = std::move(other.descriptor);
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
    }
    return *this;
}

folder_handle::~folder_handle() = default;

bool folder_handle::is_open() const noexcept { return descriptor.is_open(); }

void folder_handle::close() noexcept { descriptor.reset(); }

folder_handle open_folder(const std::string& path, bool follow_links, int& error) {
    folder_handle folder;
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW);
    folder.descriptor = opened(open(path.c_str(), flags), error);
    if (folder.is_open()) folder.path = path;
    return folder;
}

folder_handle open_folder_in(const folder_handle& parent, const std::string& name, bool create, int& error) {
    folder_handle folder;
    if (create && mkdirat(parent.descriptor.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = errno;
        return folder;
    }
    folder.descriptor = opened(
        openat(parent.descriptor.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC), error);
    if (folder.is_open()) folder.path = joined_path(parent.path, name);
    return folder;
}

bool status_in(const folder_handle& folder, const std::string& name, file_status& status, int& error) {
    struct stat system_status {};
    return status_done(fstatat(folder.descriptor.get(), name.c_str(), &system_status, AT_SYMLINK_NOFOLLOW),
                       system_status, status, error);
}

bool status_of_folder(const folder_handle& folder, file_status& status, int& error) {
    return status_of_file(folder.descriptor, status, error);
}

file_descriptor open_for_reading_in(const folder_handle& folder, const std::string& name, int& error) {
    return opened(openat(folder.descriptor.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC),
                  error);
}

file_descriptor create_new_file_in(const folder_handle& folder, const std::string& name, int& error) {
    return opened(openat(folder.descriptor.get(), name.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666),
                  error);
}

bool rename_in(const folder_handle& folder, const std::string& from, const std::string& to, int& error) {
    return succeeded(renameat(folder.descriptor.get(), from.c_str(), folder.descriptor.get(), to.c_str()), error);
}

bool remove_file_in(const folder_handle& folder, const std::string& name, int& error) {
    return succeeded(unlinkat(folder.descriptor.get(), name.c_str(), 0), error);
}

bool list_folder(const folder_handle& folder, std::vector<folder_entry_name>& entries, int& error) {
    // The listing gets a descriptor of its own, so that the handle stays open.
    file_descriptor own(openat(folder.descriptor.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.is_open()) {
        error = errno;
        return false;
    }
    const folder_stream listing = folder_stream_of(std::move(own));
    if (listing == nullptr) {
        error = errno;
        return false;
    }
    return read_listing(listing.get(), entries, error);
}

bool list_folder_at(const std::string& path, std::vector<folder_entry_name>& entries, int& error) {
    const folder_stream listing(opendir(path.c_str()));
    if (listing == nullptr) {
        error = errno;
        return false;
    }
    return read_listing(listing.get(), entries, error);
}

lock_result lock_file(const file_descriptor& file, int& error) {
    if (flock(file.get(), LOCK_EX | LOCK_NB) == 0) return lock_result::taken;
    error = errno;
    return error == EWOULDBLOCK ? lock_result::busy : lock_result::failed;
}

lock_result lock_folder(const std::string& path, folder_handle& held, int& error) {
    held = open_folder(path, true, error);
    if (!held.is_open()) return lock_result::failed;
    const lock_result result = lock_file(held.descriptor, error);
    if (result != lock_result::taken) held.close();
    return result;
}

// ---- Added by win-index ----

std::int64_t write_pieces(int descriptor, const output_piece* pieces, std::size_t count) {
    // As many as one call takes; the caller writes the rest after a short write anyway.
    constexpr std::size_t most_pieces = 1024;
    iovec vectors[most_pieces];
    const std::size_t taken = count < most_pieces ? count : most_pieces;
    for (std::size_t i = 0; i < taken; ++i) {
        vectors[i].iov_base = const_cast<void*>(pieces[i].bytes);
        vectors[i].iov_len = pieces[i].length;
    }
    return writev(descriptor, vectors, static_cast<int>(taken));
}

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

void drop_line_end(std::string& line) { (void)line; }

}  // namespace belvane
