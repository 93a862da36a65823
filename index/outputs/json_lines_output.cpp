#include "index/outputs/json_lines_output_internal.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace belvane {

namespace {

// Where a symbolic link leads, link after link, as the shell's `>` writes through it: a path
// that is no link is itself; a link to nothing gives the path the file would be made at.
std::string through_links(std::string path) {
    constexpr int most_links = 40;  // as the kernel's own limit
    for (int followed = 0; followed < most_links; ++followed) {
        struct stat status;
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return path;
        std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 255) + 1, '\0');
        const ssize_t length = readlink(path.c_str(), target.data(), target.size());
        if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
        target.resize(static_cast<std::size_t>(length));
        const std::size_t slash = path.rfind('/');
        path = target.front() == '/' || slash == std::string::npos ? target : path.substr(0, slash + 1) + target;
    }
    return path;  // a loop of links: opening it says so
}

// The output's failure: told once, with the output's name, however often it fails.
void fail(jsonl_output& out, const std::string& reason, std::string& message) {
    message = out.failed ? std::string() : out.name + ": " + reason;
    out.failed = true;
}

// Removes the files beside the output named as its temporary file is (the same name up to the
// last eight hex digits) and older than `before_ns`: what killed or stopped runs left. How many.
std::size_t remove_leftovers(const std::string& own_temporary, std::int64_t before_ns) {
    constexpr std::size_t digits = 8;
    if (own_temporary.size() <= digits) return 0;
    const std::size_t slash = own_temporary.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : own_temporary.substr(0, slash + 1);
    const std::string own_name = slash == std::string::npos ? own_temporary : own_temporary.substr(slash + 1);
    const std::string prefix = own_name.substr(0, own_name.size() - digits);
    const folder_stream listing(opendir(folder.c_str()));
    if (listing == nullptr) return 0;
    std::vector<std::string> leftovers;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string name = entry->d_name;
        if (name.size() != own_name.size() || name == own_name || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
            continue;
        }
        struct stat status;
        const std::string path = (slash == std::string::npos ? "" : folder) + name;
        if (lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        const std::int64_t mtime_ns =
            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec;
        if (mtime_ns < before_ns) leftovers.push_back(path);
    }
    std::size_t removed = 0;
    for (const std::string& path : leftovers) removed += unlink(path.c_str()) == 0 ? 1 : 0;
    return removed;
}

}  // namespace

bool open_jsonl(jsonl_output& out, const std::string& given_path, std::string& message) {
    if (given_path.empty()) return true;
    const std::string path = given_path == "-" ? given_path : through_links(given_path);
    if (path == "-") {
        out.kind = output_kind::standard_output;
        out.name = "standard output";
        out.stream = stdout;
    } else {
        out.name = path;
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
            out.kind = output_kind::direct;
            out.direct_file.reset(std::fopen(path.c_str(), "wb"));
            out.stream = out.direct_file.get();
            if (out.stream == nullptr) {
                message = path + ": " + reason_of(errno);
                return false;
            }
        } else {
            out.kind = output_kind::replacement;
            if (!open_replacement(path, out.file)) {
                message = path + ": " + reason_of(errno);
                return false;
            }
            out.stream = out.file.stream;
        }
    }
    out.descriptor = fileno(out.stream);
    return true;
}

bool flush_lines(jsonl_output& out, line_batch& batch, std::string& message) {
    iovec* next = batch.pieces.data();
    std::size_t count = batch.count;
    batch.count = 0;
    while (count > 0 && !out.failed) {
        const ssize_t written = writev(out.descriptor, next, static_cast<int>(count));
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(out, reason_of(errno), message);
            return false;
        }
        // A short write: skip what went out, write the rest.
        std::size_t done = static_cast<std::size_t>(written);
        while (count > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

bool close_jsonl(jsonl_output& out, const char* stop, std::int64_t leftovers_before_ns, std::string& note,
                 std::string& failure) {
    switch (out.kind) {
        case output_kind::none:
            return true;
        case output_kind::standard_output:
            errno = 0;
            if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
                fail(out, reason_of(errno), failure);
                return false;
            }
            return true;
        case output_kind::direct: {
            errno = 0;
            const bool written = std::ferror(out.stream) == 0;
            out.stream = nullptr;
            if (!close_stream(out.direct_file) || !written) {
                fail(out, reason_of(errno), failure);
                return false;
            }
            return true;
        }
        case output_kind::replacement:
            break;
    }
    if (out.failed) {
        discard_replacement(out.file);
        return true;
    }
    if (stop != nullptr) {
        std::string reason;
        if (close_replacement(out.file, reason)) {
            note = std::string(stop) + ": the lines written so far are in " + out.file.temporary_path +
                   ", and " + out.name + " is left as it was";
            return true;
        }
        fail(out, reason, failure);
        discard_replacement(out.file);
        return false;
    }
    const std::string temporary = out.file.temporary_path;
    const replacement_result committed = commit_replacement(out.file, out.name);
    if (committed.status != replacement_status::replaced) {
        fail(out, committed.reason, failure);
        return false;
    }
    const std::size_t removed = remove_leftovers(temporary, leftovers_before_ns);
    if (removed > 0) {
        note = "removed " + std::to_string(removed) + " temporary JSON Lines file" + (removed == 1 ? "" : "s") +
               " that an earlier run left beside " + out.name;
    }
    return true;
}

}  // namespace belvane
