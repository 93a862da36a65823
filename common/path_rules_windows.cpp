// The Windows inside of the rules on paths: drives and shares, the working folder of
// GetCurrentDirectoryW and the patterns of the tool's own matcher.
#include <windows.h>

#include <vector>

#include "common/path_rules.hpp"
#include "common/path_rules_internal.hpp"
#include "common/windows_text.hpp"

namespace belvane {

std::string stored_path(const std::string& working_folder, const std::string& path) {
    return windows_stored_path(working_folder, path);
}

std::string stored_prefix(const std::string& stored_folder) {
    // A root ("C:\", "\\server\share\") ends with its separator already.
    return !stored_folder.empty() && stored_folder.back() == '\\' ? stored_folder : stored_folder + "\\";
}

std::string working_folder_now() {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) return {};
        if (length < buffer.size()) return utf8_of_wide(std::wstring_view(buffer.data(), length));
        buffer.resize(length + 1);
    }
}

bool pattern_matches(const std::string& pattern, const std::string& text) {
    return shell_pattern_matches(pattern, text, true);
}

}  // namespace belvane
