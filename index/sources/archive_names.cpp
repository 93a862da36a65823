#include "index/sources/archive_names_internal.hpp"

#include <array>
#include <string_view>

#include "index/sources/collection_walk_internal.hpp"

namespace belvane {

namespace {

constexpr std::array<std::string_view, 13> container_suffixes = {
    ".zip", ".7z", ".lha", ".lzh", ".tar", ".tar.gz", ".tgz", ".tar.bz2", ".tbz2",
    ".tar.xz", ".txz", ".tar.zst", ".tzst"};
constexpr std::array<std::string_view, 4> compressed_suffixes = {".gz", ".bz2", ".xz", ".zst"};

bool ends_with_letters(const std::string& name, std::string_view suffix) {
    if (name.size() <= suffix.size()) return false;  // a suffix alone names nothing
    const std::size_t start = name.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char letter = name[start + i];
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
        if (letter != suffix[i]) return false;
    }
    return true;
}

}  // namespace

archive_name archive_name_of(const std::string& base_name) {
    for (const std::string_view suffix : container_suffixes) {
        if (ends_with_letters(base_name, suffix)) return {archive_kind::container, {}};
    }
    for (const std::string_view suffix : compressed_suffixes) {
        if (ends_with_letters(base_name, suffix)) {
            return {archive_kind::compressed, base_name.substr(0, base_name.size() - suffix.size())};
        }
    }
    return {};
}

bool is_walked_archive(const std::string& base_name) {
    const archive_name name = archive_name_of(base_name);
    if (name.kind == archive_kind::container) return true;
    return name.kind == archive_kind::compressed &&
           (has_module_name(name.member) || archive_name_of(name.member).kind != archive_kind::none);
}

std::string base_name_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace belvane
