// One loop of archive_read_next_header and archive_read_data per archive, every return checked,
// libarchive's own message passed on.
#include "archive_reading.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "archive_names.hpp"
#include "collection_walk.hpp"

namespace belvane {

namespace {

constexpr std::int64_t read_block_bytes = 65536;
// The largest member a module or an archive inside an archive may be.
constexpr std::int64_t largest_member = 2147483647;

// One call of read_archive: the limits shared by every level of nesting.
struct archive_walk {
    const archive_visitor& visitor;
    archive_scratch& scratch;
    bool take_every_member = false;
    std::int64_t expansion_limit = 0;
    std::int64_t expanded = 0;  // bytes the members have expanded to so far, all levels
    bool stopped = false;       // a limit was reached: nothing more is read
    std::vector<std::string> names;
};

void fail(archive_walk& walk, const std::string& reason) {
    walk.visitor.failure(walk.visitor.context, walk.names, reason);
}

std::string reason_of(archive* reader) {
    const char* text = archive_error_string(reader);
    if (text != nullptr && *text != '\0') return text;
    const int error = archive_errno(reader);
    return error != 0 ? std::strerror(error) : "cannot be read";
}

// ---- The file's bytes, through its descriptor, with seeking for the formats that need it

struct descriptor_source {
    int descriptor;
    std::uint8_t* block;
};

la_ssize_t read_descriptor(archive* reader, void* data, const void** buffer) {
    auto& source = *static_cast<descriptor_source*>(data);
    for (;;) {
        const ssize_t got = read(source.descriptor, source.block, read_block_bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            archive_set_error(reader, errno, "%s", std::strerror(errno));
            return -1;
        }
        *buffer = source.block;
        return got;
    }
}

la_int64_t seek_descriptor(archive*, void* data, la_int64_t offset, int whence) {
    auto& source = *static_cast<descriptor_source*>(data);
    const off_t position = lseek(source.descriptor, static_cast<off_t>(offset), whence);
    return position < 0 ? ARCHIVE_FATAL : static_cast<la_int64_t>(position);
}

la_int64_t skip_descriptor(archive*, void* data, la_int64_t request) {
    auto& source = *static_cast<descriptor_source*>(data);
    if (lseek(source.descriptor, static_cast<off_t>(request), SEEK_CUR) < 0) {
        return 0;  // libarchive reads past instead
    }
    return request;
}

// ---- Readers for the two kinds of archive

struct free_reader {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using reader_handle = std::unique_ptr<archive, free_reader>;

// Only decompressors that libarchive holds itself: none that would start another program.
void support_filters(archive* reader) {
    archive_read_support_filter_gzip(reader);
    archive_read_support_filter_bzip2(reader);
    archive_read_support_filter_xz(reader);
    archive_read_support_filter_lzma(reader);
    archive_read_support_filter_zstd(reader);
}

reader_handle new_reader(archive_kind kind) {
    reader_handle handle(archive_read_new());
    archive* reader = handle.get();
    if (reader == nullptr) return handle;
    support_filters(reader);
    if (kind == archive_kind::compressed) {
        archive_read_support_format_raw(reader);
    } else {
        archive_read_support_format_zip(reader);
        archive_read_support_format_7zip(reader);
        archive_read_support_format_lha(reader);
        archive_read_support_format_tar(reader);
        archive_read_support_format_gnutar(reader);
        archive_read_support_format_empty(reader);
    }
    return handle;
}

// ---- Members

enum class member_read { whole, failed, stopped };

// Makes room for `wanted` bytes in `buffer`, keeping what it holds.
bool reserve(byte_buffer& buffer, std::int64_t wanted) {
    if (wanted <= buffer.capacity) return true;
    const std::int64_t capacity = std::max(wanted, std::min(largest_member + read_block_bytes,
                                                            buffer.capacity * 2));
    std::unique_ptr<std::uint8_t[]> bytes(new (std::nothrow)
                                              std::uint8_t[static_cast<std::size_t>(capacity)]);
    if (!bytes) return false;
    if (buffer.length > 0) {
        std::memcpy(bytes.get(), buffer.bytes.get(), static_cast<std::size_t>(buffer.length));
    }
    buffer.bytes = std::move(bytes);
    buffer.capacity = capacity;
    return true;
}

bool over_expansion_limit(archive_walk& walk, std::int64_t more) {
    if (walk.expanded + more <= walk.expansion_limit) return false;
    fail(walk, "expands to more than " + std::to_string(walk.expansion_limit) + " bytes (" +
                   std::to_string(expansion_ratio) +
                   " times the archive's size, at least 1 GiB); not read further");
    walk.stopped = true;
    return true;
}

// Reads the current member whole into `buffer`, or, without a buffer, reads past it, so that
// what it expands to counts against the limit too. A size the header declares is believed only
// to refuse early.
member_read read_member(archive_walk& walk, archive* reader, archive_entry* entry,
                        byte_buffer* buffer) {
    if (buffer != nullptr && archive_entry_size_is_set(entry) != 0 &&
        archive_entry_size(entry) > largest_member) {
        fail(walk, "2 GiB or larger, too large for a MOD module");
        walk.stopped = true;
        return member_read::stopped;
    }
    std::uint8_t* discard = walk.scratch.discard.get();
    if (buffer != nullptr) buffer->length = 0;
    // Room for the whole member at once when the archive declares its size (one byte more, to
    // see its end), so that it is read in one piece.
    std::int64_t room = read_block_bytes;
    if (buffer != nullptr && archive_entry_size_is_set(entry) != 0) {
        room = std::clamp<std::int64_t>(archive_entry_size(entry) + 1, 1, largest_member + 1);
    }
    for (;;) {
        std::uint8_t* into = discard;
        std::int64_t wanted = read_block_bytes;
        if (buffer != nullptr) {
            if (!reserve(*buffer, buffer->length + room)) {
                fail(walk, "not enough memory to read it");
                return member_read::failed;
            }
            room = read_block_bytes;
            into = buffer->bytes.get() + buffer->length;
            wanted = buffer->capacity - buffer->length;
        }
        const la_ssize_t got = archive_read_data(reader, into, static_cast<std::size_t>(wanted));
        if (got == 0) return member_read::whole;
        if (got < 0) {
            if (buffer != nullptr) fail(walk, reason_of(reader));
            return got == ARCHIVE_FATAL ? member_read::stopped : member_read::failed;
        }
        if (over_expansion_limit(walk, got)) return member_read::stopped;
        walk.expanded += got;
        if (buffer == nullptr) continue;
        buffer->length += got;
        if (buffer->length > largest_member) {
            fail(walk, "2 GiB or larger, too large for a MOD module");
            walk.stopped = true;
            return member_read::stopped;
        }
    }
}

std::string member_name(archive_entry* entry) {
    // The bytes as the archive holds them: a name is data, converted by nobody.
    const char* name = archive_entry_pathname(entry);
    if (name == nullptr) name = archive_entry_pathname_utf8(entry);
    return name != nullptr ? name : "";
}

archive_end read_members(archive_walk& walk, archive* reader, archive_kind kind,
                         const std::string& compressed_member, std::int32_t depth);

// A member that is an archive itself, read whole, then its members.
archive_end read_nested(archive_walk& walk, const byte_buffer& bytes, const archive_name& name,
                        std::int32_t depth) {
    const reader_handle reader = new_reader(name.kind);
    if (!reader) {
        fail(walk, "not enough memory to read it");
        return archive_end::incomplete;
    }
    if (archive_read_open_memory(reader.get(), bytes.bytes.get(),
                                 static_cast<std::size_t>(bytes.length)) != ARCHIVE_OK) {
        fail(walk, reason_of(reader.get()));
        return archive_end::incomplete;
    }
    return read_members(walk, reader.get(), name.kind, name.member, depth);
}

archive_end read_members(archive_walk& walk, archive* reader, archive_kind kind,
                         const std::string& compressed_member, std::int32_t depth) {
    for (bool first = true;; first = false) {
        if (walk.visitor.stop != nullptr && walk.visitor.stop(walk.visitor.context)) {
            return archive_end::interrupted;
        }
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_RETRY) status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) return archive_end::complete;
        if (status < ARCHIVE_WARN) {
            fail(walk, archive_read_has_encrypted_entries(reader) == 1 ? "encrypted, not read"
                                                                       : reason_of(reader));
            return archive_end::incomplete;
        }
        if (kind == archive_kind::compressed && first &&
            archive_filter_code(reader, 0) == ARCHIVE_FILTER_NONE) {
            fail(walk, "not compressed with gzip, bzip2, xz or zstd");
            return archive_end::incomplete;
        }
        // Folders, links and devices hold no module: a hard link's data is at its target.
        if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
            continue;
        }
        const std::string name =
            kind == archive_kind::compressed ? compressed_member : member_name(entry);
        const std::string base = base_name_of(name);
        const archive_name nested = archive_name_of(base);
        const bool is_module = nested.kind == archive_kind::none &&
                               (walk.take_every_member || has_module_name(base));
        walk.names.push_back(name);
        member_read read = member_read::failed;
        if (nested.kind == archive_kind::none && !is_module) {
            // Passed over, but read, so that a bomb among such members is stopped too.
            read = read_member(walk, reader, entry, nullptr);
        } else if (archive_entry_is_data_encrypted(entry) != 0) {
            fail(walk, "encrypted, not read");
        } else if (nested.kind != archive_kind::none && depth == deepest_archive_nesting) {
            fail(walk, "an archive inside " + std::to_string(deepest_archive_nesting) +
                           " archives, not read");
        } else {
            byte_buffer& buffer = nested.kind != archive_kind::none
                                      ? walk.scratch.nested[static_cast<std::size_t>(depth - 1)]
                                      : walk.scratch.member;
            read = read_member(walk, reader, entry, &buffer);
            if (read == member_read::whole && is_module) {
                walk.visitor.module(walk.visitor.context, walk.names, buffer);
            } else if (read == member_read::whole) {
                const archive_end inner = read_nested(walk, buffer, nested, depth + 1);
                if (inner == archive_end::interrupted) return inner;
            }
        }
        walk.names.pop_back();
        if (read == member_read::stopped || walk.stopped) return archive_end::incomplete;
    }
}

}  // namespace

archive_end read_archive(const archive_request& request, archive_scratch& scratch,
                         const archive_visitor& visitor) {
    archive_walk walk{visitor, scratch, false, 0, 0, false, {}};
    walk.take_every_member = request.take_every_member;
    walk.expansion_limit = std::max(smallest_expansion_limit,
                                    request.size > largest_member ? largest_member * expansion_ratio
                                                                  : request.size * expansion_ratio);
    const archive_name name = archive_name_of(request.base_name);
    if (!scratch.block || !scratch.discard) {
        scratch.block.reset(new (std::nothrow) std::uint8_t[read_block_bytes]);
        scratch.discard.reset(new (std::nothrow) std::uint8_t[read_block_bytes]);
        if (!scratch.block || !scratch.discard) {
            fail(walk, "not enough memory to read it");
            return archive_end::incomplete;
        }
    }
    const reader_handle handle = new_reader(name.kind);
    archive* reader = handle.get();
    if (reader == nullptr) {
        fail(walk, "not enough memory to read it");
        return archive_end::incomplete;
    }
    descriptor_source source{request.descriptor, scratch.block.get()};
    archive_read_set_read_callback(reader, read_descriptor);
    archive_read_set_seek_callback(reader, seek_descriptor);
    archive_read_set_skip_callback(reader, skip_descriptor);
    archive_read_set_callback_data(reader, &source);
    if (archive_read_open1(reader) != ARCHIVE_OK) {
        fail(walk, reason_of(reader));
        return archive_end::incomplete;
    }
    return read_members(walk, reader, name.kind, name.member, 1);
}

}  // namespace belvane
