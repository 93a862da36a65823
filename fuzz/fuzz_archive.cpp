// libFuzzer target: any bytes as an archive of each kind, read as belvane-index reads archives.
// Whatever the bytes, the reading ends, every module it hands over has a name and holds no more
// than the readings address, and every failure is one line.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "index/sources/archive_reading.hpp"

namespace {

struct fuzz_visit {
    std::int64_t modules = 0;
};

// The readings address about 10.5 MB of a module at most, however long the member.
constexpr std::int64_t most_held_bytes = std::int64_t{16} << 20;

// A module member: its held bytes fit its buffer, stay within what the readings address and
// never exceed what it streamed, which is less than 2 GiB.
void check_module(void* context, const std::vector<std::string>& names, belvane::module_member& member) {
    if (names.empty() || names.size() > belvane::deepest_archive_nesting) std::abort();
    const belvane::byte_buffer& held = member.held;
    if (held.length < 0 || held.length > held.capacity || held.length > member.length ||
        held.length > most_held_bytes) {
        std::abort();
    }
    if (member.length > 2147483647) std::abort();
    ++static_cast<fuzz_visit*>(context)->modules;
}

void check_failure(void*, const std::vector<std::string>& names, const std::string& reason) {
    if (reason.empty() || reason.find('\n') != std::string::npos) std::abort();
    if (names.size() > belvane::deepest_archive_nesting) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the name, so that each kind of reader sees every input.
    static const char* const names[] = {"set.zip", "set.tar.gz", "set.7z", "song.mod.gz"};
    const int descriptor = memfd_create("archive", MFD_CLOEXEC);
    if (descriptor < 0) return 0;
    if (write(descriptor, data + 1, size - 1) != static_cast<ssize_t>(size - 1) ||
        lseek(descriptor, 0, SEEK_SET) != 0) {
        close(descriptor);
        return 0;
    }
    belvane::archive_request request;
    request.descriptor = descriptor;
    request.base_name = names[data[0] % 4];
    request.size = static_cast<std::int64_t>(size - 1);
    request.take_every_member = (data[0] & 4) != 0;
    belvane::archive_scratch scratch;
    fuzz_visit visit;
    belvane::archive_visitor visitor;
    visitor.context = &visit;
    visitor.module = check_module;
    visitor.failure = check_failure;
    belvane::read_archive(request, scratch, visitor);
    close(descriptor);
    return 0;
}
