// The POSIX inside of the rules on paths: "/" paths, the working folder of getcwd and the
// patterns of fnmatch.
#include <fnmatch.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/path_rules.hpp"
#include "common/path_rules_internal.hpp"

namespace belvane {

std::string stored_path(const std::string& working_folder, const std::string& path) {
    std::vector<std::string_view> components;
    const auto take = [&](std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t slash = text.find('/', start);
            if (slash == std::string_view::npos) slash = text.size();
            const std::string_view component = text.substr(start, slash - start);
            if (component == "..") {
                if (!components.empty()) components.pop_back();
            } else if (!component.empty() && component != ".") {
                components.push_back(component);
            }
            start = slash + 1;
        }
    };
    if (path.empty() || path.front() != '/') take(working_folder);
    take(path);
    std::string stored;
    for (const std::string_view component : components) {
        stored += '/';
        stored += component;
    }
    return stored.empty() ? "/" : stored;
}

std::string stored_prefix(const std::string& stored_folder) {
    return stored_folder == "/" ? stored_folder : stored_folder + "/";
}

std::string working_folder_now() {
    std::vector<char> buffer(4096);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
        if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool pattern_matches(const std::string& pattern, const std::string& text) {
    return fnmatch(pattern.c_str(), text.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace belvane
