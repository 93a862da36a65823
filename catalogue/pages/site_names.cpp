// The file names of the catalogue.
#include "catalogue/pages/site_names_internal.hpp"

#include <algorithm>

namespace belvane {

namespace {

// FNV-1a over the bytes, then a finalizer that spreads every input bit over the whole word.
std::uint64_t hash_bytes(std::uint64_t hash, std::string_view bytes) {
    // The running hash comes in as a parameter, so calls can be chained and several pieces hashed
    // as one stream of bytes.
    for (const char c : bytes) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ull;
    }
    return hash;
}

// Each step can be undone (a shift folded in by xor, a product with an odd number), so two
// different hashes stay different. It matters most for names that keep only part of the word.
// Changing a constant renames the pages and assets.
std::uint64_t mixed(std::uint64_t hash) {
    hash ^= hash >> 30;
    hash *= 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 27;
    hash *= 0x94D049BB133111EBull;
    return hash ^ (hash >> 31);
}

// Fills from the right with the lowest digits and pads with zeros: 0x2f in 4 digits is "002f".
// Higher bits are dropped when the value is wider. The fixed width is what lets the is_ functions
// test names by length.
std::string hex_digits(std::uint64_t value, int digits) {
    constexpr char hex[] = "0123456789abcdef";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = hex[value & 0xF];
    return text;
}

// True for empty text too, so callers check the length first.
bool all_of_set(std::string_view text, std::string_view set) {
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return set.find(c) != std::string_view::npos; });
}

// Lower case only, matching what hex_digits writes; a name with upper-case digits is not
// recognized.
constexpr std::string_view hex_set = "0123456789abcdef";
constexpr std::string_view digit_set = "0123456789";

bool ends_with(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::uint64_t path_hash(std::string_view path, const std::optional<std::string>& member) {
    std::uint64_t hash = hash_bytes(0xCBF29CE484222325ull, path);
    if (member) {
        // The zero byte marks where the path ends, so "ab" with member "c" differs from "a" with
        // "bc", and an empty member differs from none. The length is given because a plain "\0"
        // literal would convert to an empty view.
        hash = hash_bytes(hash, std::string_view("\0", 1));
        hash = hash_bytes(hash, *member);
    }
    return mixed(hash);
}

}  // namespace

std::string module_page_name(std::string_view path, const std::optional<std::string>& member) {
    return hex_digits(path_hash(path, member), 16) + ".html";
}

std::string module_page_name_with_id(std::string_view path,
                                     const std::optional<std::string>& member,
                                     std::int64_t module_id) {
    // The id must not be negative: its own minus sign would follow the hyphen, and
    // is_module_page_name would then refuse the name.
    return hex_digits(path_hash(path, member), 16) + "-" + std::to_string(module_id) + ".html";
}

bool is_module_page_name(std::string_view name) {
    if (!ends_with(name, ".html")) return false;
    name.remove_suffix(5);
    // The length test guards the fixed cuts of 16 characters here and on the next line.
    if (name.size() < 16 || !all_of_set(name.substr(0, 16), hex_set)) return false;
    name.remove_prefix(16);
    if (name.empty()) return true;
    // What is left is the id's suffix, such as "-42"; a lone hyphen is refused.
    return name.size() >= 2 && name[0] == '-' && all_of_set(name.substr(1), digit_set);
}

std::string group_page_name(std::string_view kind, std::string_view key) {
    return std::string(kind) + "-" + hex_digits(mixed(hash_bytes(0xCBF29CE484222325ull, key)), 16) + ".html";
}

bool is_group_page_name(std::string_view name) {
    if (!ends_with(name, ".html")) return false;
    name.remove_suffix(5);
    // Only these kinds are recognized, so a new kind given to group_page_name must be added here
    // as well.
    for (std::string_view kind : {"copies-", "music-", "sample-"}) {
        if (name.size() == kind.size() + 16 && name.substr(0, kind.size()) == kind) {
            return all_of_set(name.substr(kind.size()), hex_set);
        }
    }
    return false;
}

std::string table_part_name(std::int64_t number) { return std::to_string(number) + ".js"; }

bool is_table_part_name(std::string_view name) {
    if (!ends_with(name, ".js")) return false;
    name.remove_suffix(3);
    // Up to 18 digits always fit a signed 64-bit number.
    return !name.empty() && name.size() <= 18 && all_of_set(name, digit_set);
}

std::string rows_page_name(std::int64_t number) { return std::to_string(number) + ".html"; }

bool is_rows_page_name(std::string_view name) {
    if (!ends_with(name, ".html")) return false;
    name.remove_suffix(5);
    // A name of exactly 16 digits also satisfies is_module_page_name, so the name alone does not
    // tell the two kinds apart; the caller must know which folder it looks in.
    return !name.empty() && name.size() <= 18 && all_of_set(name, digit_set);
}

std::string fingerprinted_name(std::string_view stem, std::string_view extension,
                               std::string_view bytes) {
    const std::uint64_t hash = mixed(hash_bytes(0xCBF29CE484222325ull, bytes));
    // Keeps the lowest 32 bits of the hash as 8 digits.
    return std::string(stem) + "." + hex_digits(hash, 8) + "." + std::string(extension);
}

bool is_fingerprinted_name(std::string_view name, std::string_view stem,
                           std::string_view extension) {
    // For "table.0123abcd.js" this is 5 + 1 + 8 + 1 + 2 = 17. Comparing the whole length first
    // keeps the indexing below within the name.
    const std::size_t length = stem.size() + 1 + 8 + 1 + extension.size();
    return name.size() == length && name.substr(0, stem.size()) == stem &&
           name[stem.size()] == '.' && all_of_set(name.substr(stem.size() + 1, 8), hex_set) &&
           name[stem.size() + 9] == '.' && name.substr(stem.size() + 10) == extension;
}

bool is_asset_name(std::string_view name) {
    // Stems and extensions are listed by hand and must agree with those the assets are written
    // under.
    return is_fingerprinted_name(name, "catalogue", "css") ||
           is_fingerprinted_name(name, "table", "js") || is_fingerprinted_name(name, "icon", "svg");
}

bool is_temporary_name_of_a_page(std::string_view name,
                                 bool (*is_page_name)(std::string_view)) {
    // open_replacement's suffix: ".tmp" and eight hex digits.
    constexpr std::size_t suffix = 12;
    // Something must remain before the suffix, or there would be no page name to test.
    if (name.size() <= suffix) return false;
    const std::string_view tail = name.substr(name.size() - suffix);
    return tail.substr(0, 4) == ".tmp" && all_of_set(tail.substr(4), hex_set) &&
           is_page_name(name.substr(0, name.size() - suffix));
}

}  // namespace belvane
