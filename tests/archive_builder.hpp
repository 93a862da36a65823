// Archives built in memory for the tests: libarchive's write API for zip, 7z, tar and the
// compressed files, and LHA by hand (libarchive reads LHA but cannot write it).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <string>
#include <vector>

struct archive_member_bytes {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

struct archive_recipe {
    const char* format = "zip";  // libarchive's name: "zip", "7zip", "pax", "gnutar", "raw"
    const char* filter = "";     // "", "gzip", "bzip2", "xz", "zstd"
    const char* options = "";    // e.g. "zip:encryption=zipcrypt"
    const char* passphrase = nullptr;
};

namespace archive_building {

inline la_ssize_t append_bytes(archive*, void* data, const void* bytes, std::size_t length) {
    auto& out = *static_cast<std::vector<std::uint8_t>*>(data);
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    out.insert(out.end(), from, from + length);
    return static_cast<la_ssize_t>(length);
}

}  // namespace archive_building

// The archive's bytes; empty when libarchive refused something (the test then fails on it).
inline std::vector<std::uint8_t> build_archive(const archive_recipe& recipe,
                                               const std::vector<archive_member_bytes>& members) {
    std::vector<std::uint8_t> out;
    archive* writer = archive_write_new();
    bool fine = archive_write_set_format_by_name(writer, recipe.format) == ARCHIVE_OK &&
                (*recipe.filter == '\0' ||
                 archive_write_add_filter_by_name(writer, recipe.filter) == ARCHIVE_OK) &&
                (*recipe.options == '\0' ||
                 archive_write_set_options(writer, recipe.options) == ARCHIVE_OK) &&
                (recipe.passphrase == nullptr ||
                 archive_write_set_passphrase(writer, recipe.passphrase) == ARCHIVE_OK);
    // Whole blocks are padded only for tar on tape; these stay their own size.
    archive_write_set_bytes_in_last_block(writer, 1);
    fine = fine && archive_write_open(writer, &out, nullptr, archive_building::append_bytes,
                                      nullptr) == ARCHIVE_OK;
    for (const archive_member_bytes& member : members) {
        if (!fine) break;
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, member.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(member.bytes.size()));
        archive_entry_set_mtime(entry, 1000000000, 0);
        fine = archive_write_header(writer, entry) == ARCHIVE_OK &&
               (member.bytes.empty() ||
                archive_write_data(writer, member.bytes.data(), member.bytes.size()) ==
                    static_cast<la_ssize_t>(member.bytes.size()));
        archive_entry_free(entry);
    }
    fine = archive_write_close(writer) == ARCHIVE_OK && fine;
    archive_write_free(writer);
    if (!fine) out.clear();
    return out;
}

// An LHA archive of level-0 headers with stored members (method -lh0-), as old Amiga and DOS
// archivers wrote them.
inline std::vector<std::uint8_t> build_lha_stored(const std::vector<archive_member_bytes>& members) {
    const auto crc16 = [](const std::vector<std::uint8_t>& bytes) {
        std::uint16_t crc = 0;
        for (const std::uint8_t byte : bytes) {
            crc = static_cast<std::uint16_t>(crc ^ byte);
            for (int bit = 0; bit < 8; ++bit) {
                crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
            }
        }
        return crc;
    };
    const auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    std::vector<std::uint8_t> out;
    for (const archive_member_bytes& member : members) {
        std::vector<std::uint8_t> header;  // from the method on: what the checksum covers
        for (const char c : std::string("-lh0-")) header.push_back(static_cast<std::uint8_t>(c));
        put32(header, static_cast<std::uint32_t>(member.bytes.size()));  // packed
        put32(header, static_cast<std::uint32_t>(member.bytes.size()));  // original
        put32(header, 0x2C210000);  // a DOS date and time: 2002-01-01
        header.push_back(0x20);     // an archived file
        header.push_back(0);        // header level 0
        header.push_back(static_cast<std::uint8_t>(member.name.size()));
        for (const char c : member.name) header.push_back(static_cast<std::uint8_t>(c));
        const std::uint16_t crc = crc16(member.bytes);
        header.push_back(static_cast<std::uint8_t>(crc & 0xFF));
        header.push_back(static_cast<std::uint8_t>(crc >> 8));
        std::uint8_t sum = 0;
        for (const std::uint8_t byte : header) sum = static_cast<std::uint8_t>(sum + byte);
        out.push_back(static_cast<std::uint8_t>(header.size()));
        out.push_back(sum);
        out.insert(out.end(), header.begin(), header.end());
        out.insert(out.end(), member.bytes.begin(), member.bytes.end());
    }
    out.push_back(0);  // the end of the archive
    return out;
}
