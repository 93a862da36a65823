// The rules on paths that both systems share: --exclude held against names and paths below,
// the pattern matcher of Windows and the stored spelling of a Windows path.
#include "common/path_rules.hpp"

#include <cstdint>
#include <vector>

#include "common/path_rules_internal.hpp"
#include "common/platform.hpp"

namespace belvane {

namespace {

// One character of UTF-8 at `at`: its code point and length; a byte that starts no
// well-formed sequence is a character of its own, apart from every code point.
struct character {
    std::uint32_t code = 0;
    std::size_t length = 1;
};

character character_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(at);
    const character lone{0x110000u + first, 1};
    if (first < 0x80) return {first, 1};
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2, code = first & 0x1Fu, least = 0x80;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3, code = first & 0x0Fu, least = 0x800;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4, code = first & 0x07u, least = 0x10000;
    } else {
        return lone;
    }
    if (at + length > text.size()) return lone;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0u) != 0x80u) return lone;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFFu || (code >= 0xD800u && code <= 0xDFFFu)) return lone;
    return {code, length};
}

bool in_class(std::string_view name, std::uint32_t code) {
    const bool upper = code >= 'A' && code <= 'Z';
    const bool lower = code >= 'a' && code <= 'z';
    const bool digit = code >= '0' && code <= '9';
    if (name == "alpha") return upper || lower;
    if (name == "digit") return digit;
    if (name == "alnum") return upper || lower || digit;
    if (name == "upper") return upper;
    if (name == "lower") return lower;
    if (name == "space") return code == ' ' || (code >= '\t' && code <= '\r');
    if (name == "punct") return code > ' ' && code < 0x7F && !upper && !lower && !digit;
    return false;
}

struct matcher {
    std::string_view pattern;
    std::string_view text;
    bool backslash_separates;

    bool is_separator_in_pattern(char c) const { return c == '/' || (backslash_separates && c == '\\'); }

    // The set at `p` (just past its '['): whether it holds `code`, and where the pattern goes
    // on. False when the set has no closing ']': the '[' is then plain.
    bool set_at(std::size_t p, std::uint32_t code, bool& holds, std::size_t& after) const {
        bool negated = false;
        if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
            negated = true;
            ++p;
        }
        bool found = false;
        bool first = true;
        while (p < pattern.size()) {
            if (pattern[p] == ']' && !first) {
                holds = found != negated;
                after = p + 1;
                return true;
            }
            first = false;
            if (pattern[p] == '[' && p + 1 < pattern.size() && pattern[p + 1] == ':') {
                const std::size_t close = pattern.find(":]", p + 2);
                if (close != std::string_view::npos) {
                    if (in_class(pattern.substr(p + 2, close - p - 2), code)) found = true;
                    p = close + 2;
                    continue;
                }
            }
            if (!backslash_separates && pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
            const character low = character_at(pattern, p);
            p += low.length;
            std::uint32_t high = low.code;
            if (p + 1 < pattern.size() && pattern[p] == '-' && pattern[p + 1] != ']') {
                ++p;
                if (!backslash_separates && pattern[p] == '\\' && p + 1 < pattern.size()) ++p;
                const character end = character_at(pattern, p);
                p += end.length;
                high = end.code;
            }
            if (code >= low.code && code <= high) found = true;
        }
        return false;
    }

    bool matches(std::size_t p, std::size_t t) const {
        while (p < pattern.size()) {
            const char c = pattern[p];
            if (c == '*') {
                while (p < pattern.size() && pattern[p] == '*') ++p;
                // The run may take nothing, or any characters up to the next "/".
                for (std::size_t end = t;; end += character_at(text, end).length) {
                    if (matches(p, end)) return true;
                    if (end >= text.size() || text[end] == '/') return false;
                }
            }
            if (t >= text.size()) return false;
            if (c == '?') {
                if (text[t] == '/') return false;
                t += character_at(text, t).length;
                ++p;
                continue;
            }
            if (c == '[' && text[t] != '/') {
                const character here = character_at(text, t);
                bool holds = false;
                std::size_t after = 0;
                if (set_at(p + 1, here.code, holds, after)) {
                    if (!holds) return false;
                    t += here.length;
                    p = after;
                    continue;
                }
            }
            if (is_separator_in_pattern(c)) {
                if (text[t] != '/') return false;
                ++t;
                ++p;
                continue;
            }
            if (c == '\\' && p + 1 < pattern.size()) ++p;
            if (text[t] != pattern[p]) return false;
            ++t;
            ++p;
        }
        return t == text.size();
    }
};

bool is_either_slash(char c) { return c == '/' || c == '\\'; }

char capital(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool has_drive(std::string_view path) {
    return path.size() >= 2 && path[1] == ':' && capital(path[0]) >= 'A' && capital(path[0]) <= 'Z';
}

// A Windows path cut into its root ("C:", "\\server\share", or empty) and the rest; `rooted`
// when the rest starts at the root ("C:\a", "\a") rather than at a working folder ("C:a", "a").
struct windows_path_parts {
    std::string root;
    std::string_view rest;
    bool rooted = false;
};

windows_path_parts windows_parts(std::string_view path) {
    windows_path_parts parts;
    // The long-path forms: "\\?\C:\a" is "C:\a", "\\?\UNC\srv\sh\a" is "\\srv\sh\a".
    if (path.size() >= 4 && is_either_slash(path[0]) && is_either_slash(path[1]) && path[2] == '?' &&
        is_either_slash(path[3])) {
        path.remove_prefix(4);
        if (path.size() >= 4 && capital(path[0]) == 'U' && capital(path[1]) == 'N' && capital(path[2]) == 'C' &&
            is_either_slash(path[3])) {
            path.remove_prefix(4);
            const std::string share = "\\\\" + std::string(path);
            windows_path_parts unc = windows_parts(share);
            const std::size_t kept = unc.rest.size();
            unc.rest = path.substr(path.size() - kept);
            return unc;
        }
    }
    if (path.size() >= 2 && is_either_slash(path[0]) && is_either_slash(path[1])) {
        std::size_t position = 2;
        std::string root = "\\\\";
        for (int part = 0; part < 2; ++part) {
            const std::size_t start = position;
            while (position < path.size() && !is_either_slash(path[position])) ++position;
            if (part == 1) root += '\\';
            root += path.substr(start, position - start);
            if (position < path.size()) ++position;
        }
        parts.root = root;
        parts.rest = path.substr(position);
        parts.rooted = true;
        return parts;
    }
    if (has_drive(path)) {
        parts.root = std::string{capital(path[0]), ':'};
        path.remove_prefix(2);
    }
    parts.rooted = !path.empty() && is_either_slash(path.front());
    parts.rest = path;
    return parts;
}

void take_components(std::string_view text, std::vector<std::string_view>& components) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = start;
        while (end < text.size() && !is_either_slash(text[end])) ++end;
        const std::string_view component = text.substr(start, end - start);
        if (component == "..") {
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
}

}  // namespace

bool shell_pattern_matches(std::string_view pattern, std::string_view text, bool backslash_separates) {
    return matcher{pattern, text, backslash_separates}.matches(0, 0);
}

std::string windows_stored_path(const std::string& working_folder, const std::string& path) {
    const windows_path_parts given = windows_parts(path);
    const windows_path_parts working = windows_parts(working_folder);
    std::string root = given.root;
    std::vector<std::string_view> components;
    if (!given.rooted) {
        // "a" and "C:a" lie in the working folder when it is on that drive ("C:a" on another
        // drive: at that drive's root, the only folder of it known here).
        if (root.empty() || root == working.root) {
            root = working.root;
            take_components(working.rest, components);
        }
    } else if (root.empty()) {
        root = working.root;  // "\a": on the working folder's drive
    }
    take_components(given.rest, components);
    std::string stored = root;
    stored += '\\';
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) stored += '\\';
        stored += components[i];
    }
    return stored;
}

bool matches_exclusion(const std::vector<std::string>& patterns, std::string_view name,
                       std::string_view path_below) {
    if (patterns.empty()) return false;
    const std::string name_text(name);
    const std::string path_text(path_below);
    for (const std::string& pattern : patterns) {
        if (pattern_matches(pattern, name_text) || pattern_matches(pattern, path_text)) return true;
    }
    return false;
}

bool excluded_below(const std::vector<std::string>& patterns, std::string_view native_below) {
    if (patterns.empty()) return false;
    // The patterns see "/" between the names, as the walk gives them; a stored path below its
    // folder has the system's separators ("\\" on Windows).
    std::string below(native_below);
    for (char& c : below) {
        if (is_separator(c)) c = '/';
    }
    const std::string_view path_below = below;
    std::size_t start = 0;
    while (start < path_below.size()) {
        std::size_t slash = path_below.find('/', start);
        if (slash == std::string_view::npos) slash = path_below.size();
        if (slash > start &&
            matches_exclusion(patterns, path_below.substr(start, slash - start),
                              path_below.substr(0, slash))) {
            return true;
        }
        start = slash + 1;
    }
    return false;
}

}  // namespace belvane
