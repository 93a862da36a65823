// Modules inside archives, read with libarchive in one pass, member by member: nothing is
// unpacked to disk, and of each module only the bytes its readings address are held, so that
// memory stays at a few times the largest module, however large a member or the archive. An
// archive is the least trusted input there is, so every member is read against limits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if BELVANE_INDEX_IDENTITY
#include "identity/module_identity.hpp"
#endif

namespace belvane {

// An archive in an archive in an archive is read; one more level is not.
inline constexpr std::int32_t deepest_archive_nesting = 3;
// What all members of an archive, at every level of nesting, may expand to together: this many
// times the archive's size, and never less than smallest_expansion_limit. Real module archives
// stay far below (modules pack to a third of their size or so); a bomb is stopped at the limit.
inline constexpr std::int64_t expansion_ratio = 100;
inline constexpr std::int64_t smallest_expansion_limit = std::int64_t{1} << 30;  // 1 GiB

// The most a nested archive that needs seeking (7z) may be: it is held whole to be read. Other
// nested archives stream from the archive around them and are never held.
inline constexpr std::int64_t largest_held_archive = std::int64_t{64} << 20;  // 64 MiB

// A buffer reused from member to member, so that it grows to the largest member and no more.
struct byte_buffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::int64_t capacity = 0;
    std::int64_t length = 0;
};

// A worker's buffers, kept between archives.
struct archive_scratch {
    byte_buffer member;  // the held part of the module member being read
    // One for each level of nesting: a 7z archive held whole (it needs to seek), or the blocks of
    // another archive on their way from the archive around it.
    std::array<byte_buffer, deepest_archive_nesting - 1> nested;
    std::unique_ptr<std::uint8_t[]> block;    // the file's bytes on their way to libarchive
    std::unique_ptr<std::uint8_t[]> discard;  // bytes nobody keeps: members read past, the rest
                                              // of a module after what is held
};

// A module member as its reading hands it over: the bytes the analysis, the player and the
// identities address are held, the rest went only through the SHA-256.
struct module_member {
    byte_buffer& held;        // its first `held.length` bytes
    std::int64_t length = 0;  // every byte, counted as they streamed
#if BELVANE_INDEX_IDENTITY
    sha256_text sha256{};     // of every byte, when asked for; "" when OpenSSL failed
#endif
};

// What a reading hands to its caller. `names` run from the outermost archive in.
struct archive_visitor {
    void* context = nullptr;
    // A module member, which the call may borrow `held` of but must hand it back as it found it.
    void (*module)(void* context, const std::vector<std::string>& names, module_member& member) = nullptr;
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
    bool hashes = false;  // modules' SHA-256, and the bytes their other identities address held
    // --exclude: members whose path inside their archive, or a name on it, matches are passed
    // over, archives among them not opened (see excluded_below); nullptr: none.
    const std::vector<std::string>* excluded = nullptr;
};

// complete: read to its end; incomplete: a failure stopped it (reported to the visitor);
// interrupted: `stop` asked for it.
enum class archive_end { complete, incomplete, interrupted };

archive_end read_archive(const archive_request& request, archive_scratch& scratch,
                         const archive_visitor& visitor);

}  // namespace belvane
