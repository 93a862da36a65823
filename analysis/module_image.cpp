// The one place that touches the module's bytes and the file they come from.
#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "analysis/module_analysis.hpp"

namespace belvane {

namespace {

bool inside(const module_image& image, std::int32_t offset, std::int32_t count) {
    return offset >= 0 && count >= 0 && offset <= image.length - count;
}

// Seeks to the end and reports the position with 64-bit offsets: a plain ftell is a 32-bit
// long on Windows and cannot describe a file of 2 GiB or more.
std::int64_t seek_end_position(std::FILE* file) {
#ifdef _WIN32
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    return _ftelli64(file);
#else
    if (fseeko(file, 0, SEEK_END) != 0) return -1;
    return ftello(file);
#endif
}

}  // namespace

std::uint8_t image_byte(const module_image& image, std::int32_t offset) {
    return inside(image, offset, 1) ? image.bytes[offset] : 0;
}

std::int32_t image_word(const module_image& image, std::int32_t offset) {
    return image_byte(image, offset) * 256 + image_byte(image, offset + 1);
}

void image_text(const module_image& image, std::int32_t offset, std::int32_t length, char* out) {
    std::int32_t copied = 0;
    for (; copied < length; ++copied) {
        const std::uint8_t byte = image_byte(image, offset + copied);
        if (byte == 0) break;
        out[copied] = static_cast<char>(byte);
    }
    std::memset(out + copied, 0, static_cast<std::size_t>(length - copied) + 1);
}

const std::uint8_t* image_span(const module_image& image, std::int32_t offset,
                               std::int32_t count) {
    return inside(image, offset, count) ? image.bytes.get() + offset : nullptr;
}

std::int64_t get_file_size(std::FILE* file) { return seek_end_position(file); }

std::int32_t addressable_length(const module_image& header) {
    module_summary summary;
    summary.head_size = detect_header_size(header);
    song_record song;
    read_song_record(song, summary, header);
    return summary.head_size + pattern_bytes * count_stored_patterns(song.pattern_list);
}

namespace {

bool read_from_stream(void* source, std::uint8_t* bytes, std::int32_t count) {
    const std::size_t wanted = static_cast<std::size_t>(count);
    return std::fread(bytes, 1, wanted, static_cast<std::FILE*>(source)) == wanted;
}

}  // namespace

load_status load_image(read_next_bytes read, void* source, std::int32_t size, module_image& image,
                       wanted_length also_wanted) {
    image.length = 0;
    // The header first, then only the pattern data that it makes stored: sample data is
    // never read, and neither are patterns that no list entry reaches.
    module_image header;
    header.length = std::clamp<std::int32_t>(size, 0, header_size_31);
    header.bytes.reset(new (std::nothrow) std::uint8_t[header.length > 0 ? header.length : 1]);
    if (!header.bytes) return load_status::out_of_memory;
    if (header.length > 0 && !read(source, header.bytes.get(), header.length)) {
        return load_status::short_read;
    }

    std::int32_t wanted = addressable_length(header);
    if (also_wanted != nullptr) wanted = std::max(wanted, also_wanted(header));
    const std::int32_t length = std::max(header.length, std::min(size, wanted));
    if (length == header.length) {
        image = std::move(header);
        return load_status::loaded;
    }
    image.bytes.reset(new (std::nothrow) std::uint8_t[length]);
    if (!image.bytes) return load_status::out_of_memory;
    std::memcpy(image.bytes.get(), header.bytes.get(), static_cast<std::size_t>(header.length));
    if (!read(source, image.bytes.get() + header.length, length - header.length)) {
        return load_status::short_read;
    }
    image.length = length;
    return load_status::loaded;
}

load_status load_file(std::FILE* file, std::int32_t size, module_image& image) {
    image.length = 0;
    if (std::fseek(file, 0, SEEK_SET) != 0) return load_status::short_read;
    return load_image(read_from_stream, file, size, image);
}

}  // namespace belvane
