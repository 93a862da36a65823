/*
 * Carries finished JSON lines from memory to their destination and settles what stands under the
 * output's name when the run ends. Opening picks one of three routes and leaves a descriptor in
 * the jsonl_output; flushing writes batches to that descriptor, and closing finishes the route by
 * its kind. The `failed` flag links them: once set, flushing drops its lines and closing discards
 * the temporary file. Closing sees no batch, so the last one must be flushed before it.
 */
#include "index/outputs/json_lines_output_internal.hpp"

#include <cerrno>
#include <cstring>
#include <vector>

namespace belvane {

namespace {

// The output's failure: told once, with the output's name, however often it fails.
void fail(jsonl_output& out, const std::string& reason, std::string& message) {
    // Must be built before the flag is set, or the first failure would come out empty too.
    message = out.failed ? std::string() : out.name + ": " + reason;
    out.failed = true;
}

// Removes the files beside the output named as its temporary file is (the same name up to the
// last eight hex digits) and older than `before_ns`: what killed or stopped runs left. How many.
std::size_t remove_leftovers(const std::string& own_temporary, std::int64_t before_ns) {
    constexpr std::size_t digits = 8;
    if (own_temporary.size() <= digits) return 0;
    const std::size_t start = name_start(own_temporary);
    // With a temporary "out/a.0000beef" and a start of 4, the folder is "out/", the own name
    // "a.0000beef" and the prefix "a.".
    const std::string folder = start == 0 ? "." : own_temporary.substr(0, start);
    const std::string own_name = own_temporary.substr(start);
    const std::string prefix = own_name.substr(0, own_name.size() - digits);
    std::vector<folder_entry_name> entries;
    int error = 0;
    list_folder_at(folder, entries, error);  // what was listed before a failure is looked at all the same
    std::vector<std::string> leftovers;
    for (const folder_entry_name& entry : entries) {
        const std::string& name = entry.name;
        // Equal length and a shared prefix leave exactly eight characters to check, and capital
        // hex digits do not match.
        if (name.size() != own_name.size() || name == own_name || name.compare(0, prefix.size(), prefix) != 0 ||
            name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) {
            continue;
        }
        file_status status;
        const std::string path = own_temporary.substr(0, start) + name;
        if (!status_of_path(path, false, status, error) || status.kind != file_kind::regular) continue;
        // Strictly older: a file changed at `before_ns` or later stays, since another run may
        // still be writing it.
        if (status.modified_ns < before_ns) leftovers.push_back(path);
    }
    std::size_t removed = 0;
    for (const std::string& path : leftovers) removed += remove_file(path, error) ? 1 : 0;
    return removed;
}

}  // namespace

bool open_jsonl(jsonl_output& out, const std::string& given_path, std::string& message) {
    // The kind stays `none`, so jsonl_writing is false and closing has nothing to do.
    if (given_path.empty()) return true;
    // Where a symbolic link leads, link after link, as the shell's `>` writes through it.
    const std::string path = given_path == "-" ? given_path : link_target(given_path);
    if (path == "-") {
        out.kind = output_kind::standard_output;
        out.name = "standard output";
        out.stream = stdout;
    } else {
        out.name = path;
        file_status status;
        int error = 0;
        // A path whose status cannot be had, such as a file not made yet, takes the replacement
        // route along with regular files. A device or pipe is written in place, because a rename
        // would put a regular file where it stood.
        if (status_of_path(path, true, status, error) && status.kind != file_kind::regular) {
            out.kind = output_kind::direct;
            out.direct_file = open_stream(path, "wb", error);
            out.stream = out.direct_file.get();
            if (out.stream == nullptr) {
                message = path + ": " + reason_of(error);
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
    out.descriptor = descriptor_number(out.stream);
    return true;
}

bool flush_lines(jsonl_output& out, line_batch& batch, std::string& message) {
    output_piece* next = batch.pieces.data();
    std::size_t count = batch.count;
    // Emptied before the write, so the batch can be filled again whichever way this returns; after
    // a failure its lines are gone.
    batch.count = 0;
    while (count > 0 && !out.failed) {
        const std::int64_t written = write_pieces(out.descriptor, next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(out, reason_of(errno), message);
            return false;
        }
        // A short write: skip what went out, write the rest.
        std::size_t done = static_cast<std::size_t>(written);
        // With pieces of 100, 50 and 80 bytes and 120 written, the first is passed over, `done`
        // falls to 20, and the second goes on from byte 20 with 30 left. Pieces of no length are
        // passed over as well.
        while (count > 0 && done >= next->length) {
            done -= next->length;
            ++next;
            --count;
        }
        if (count > 0) {
            next->bytes = static_cast<const char*>(next->bytes) + done;
            next->length -= done;
        }
    }
    // Also reached when an earlier call had failed: nothing is written then, and `message` is left
    // untouched.
    return true;
}

bool close_jsonl(jsonl_output& out, const char* stop, std::int64_t leftovers_before_ns, std::string& note,
                 std::string& failure) {
    switch (out.kind) {
        case output_kind::none:
            return true;
        case output_kind::standard_output:
            // Cleared so that the reason told is not left over from an earlier call.
            errno = 0;
            if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
                fail(out, reason_of(errno), failure);
                return false;
            }
            return true;
        case output_kind::direct: {
            errno = 0;
            // Asked before closing, since the stream cannot be used afterwards.
            const bool written = std::ferror(out.stream) == 0;
            out.stream = nullptr;
            // The close comes first in the condition, so the file is closed even when a write had
            // failed.
            if (!close_stream(out.direct_file) || !written) {
                fail(out, reason_of(errno), failure);
                return false;
            }
            return true;
        }
        case output_kind::replacement:
            break;
    }
    // The failure was told when it happened, so this counts as a quiet end, and the file under the
    // output's name is not replaced.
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
    // Copied before the commit, so that the search for leftovers does not depend on what the
    // commit leaves in `out.file`.
    const std::string temporary = out.file.temporary_path;
    const replacement_result committed = commit_replacement(out.file, out.name);
    if (committed.status != replacement_status::replaced) {
        fail(out, committed.reason, failure);
        return false;
    }
    // Only after a successful rename; a leftover that cannot be removed is just not counted and
    // does not fail the output.
    const std::size_t removed = remove_leftovers(temporary, leftovers_before_ns);
    if (removed > 0) {
        note = "removed " + std::to_string(removed) + " temporary JSON Lines file" + (removed == 1 ? "" : "s") +
               " that an earlier run left beside " + out.name;
    }
    return true;
}

}  // namespace belvane
