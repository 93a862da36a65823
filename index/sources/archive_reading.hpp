// Modules inside archives, read with libarchive in one pass, member by member: nothing is
// unpacked to disk, and memory stays at the largest member however large the archive. An
// archive is the least trusted input there is, so every member is read against limits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace belvane {

// An archive in an archive in an archive is read; one more level is not.
inline constexpr std::int32_t deepest_archive_nesting = 3;
// What all members of an archive, at every level of nesting, may expand to together: this many
// times the archive's size, and never less than smallest_expansion_limit. Real module archives
// stay far below (modules pack to a third of their size or so); a bomb is stopped at the limit.
inline constexpr std::int64_t expansion_ratio = 100;
inline constexpr std::int64_t smallest_expansion_limit = std::int64_t{1} << 30;  // 1 GiB

// A buffer reused from member to member, so that it grows to the largest member and no more.
struct byte_buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::int64_t capacity = 0;
    std::int64_t length = 0;
};

// A worker's buffers, kept between archives.
struct archive_scratch {
    byte_buffer member;  // the module member being read
    // Archives inside archives are read whole first: some formats (7z, zip's directory) need to
    // seek, which a stream from the archive around them cannot.
    std::array<byte_buffer, deepest_archive_nesting - 1> nested;
    std::unique_ptr<std::uint8_t[]> block;    // the file's bytes on their way to libarchive
    std::unique_ptr<std::uint8_t[]> discard;  // members read past, which nobody keeps
};

// What a reading hands to its caller. `names` run from the outermost archive in.
struct archive_visitor {
    void* context = nullptr;
    // A module member, read whole into `member` (its first `length` bytes), which the call may
    // borrow but must hand back as it found it.
    void (*module)(void* context, const std::vector<std::string>& names, byte_buffer& member) = nullptr;
    // What could not be read, as one line; `names` is empty when the archive itself is to blame.
    void (*failure)(void* context, const std::vector<std::string>& names,
                    const std::string& reason) = nullptr;
    // Asked before each member: true stops the reading (Ctrl-C).
    bool (*stop)(void* context) = nullptr;
};

struct archive_request {
    int descriptor = -1;     // open for reading, at the start of the file
    std::string base_name;   // the file's name without its folder (names a compressed file's member)
    std::int64_t size = 0;   // the file's size, which sets the expansion limit
    bool take_every_member = false;  // every regular member, not only those with a module's name
};

// complete: read to its end; incomplete: a failure stopped it (reported to the visitor);
// interrupted: `stop` asked for it.
enum class archive_end { complete, incomplete, interrupted };

archive_end read_archive(const archive_request& request, archive_scratch& scratch,
                         const archive_visitor& visitor);

}  // namespace belvane
