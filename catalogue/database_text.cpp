// The catalogue's readings of a column (bytes, integers, integer lists), and the text of
// archive members.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "catalogue/reading_parts.hpp"
#include "database/stored_text.hpp"

namespace belvane {

namespace {

// The names of a member as the database writes them, a JSON array of strings
// (["inner.zip","songs/a.mod"]), joined by " › " for reading. False when the text is no
// such array: it is then shown as it is.
bool member_names(const std::string& json, std::string& names) {
    names.clear();
    std::vector<std::string> decoded;
    if (!decode_member_array(json, decoded)) return false;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (i > 0) names += " \xE2\x80\xBA ";
        names += decoded[i];
    }
    return true;
}

}  // namespace

void assign_bytes(std::string& out, sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (data == nullptr) {
        out.clear();
    } else {
        out.assign(static_cast<const char*>(data), static_cast<std::size_t>(length));
    }
}

bool is_null(sqlite3_stmt* statement, int column) {
    return sqlite3_column_type(statement, column) == SQLITE_NULL;
}

std::optional<std::int64_t> optional_integer(sqlite3_stmt* statement, int column) {
    if (is_null(statement, column)) return std::nullopt;
    return sqlite3_column_int64(statement, column);
}

std::int32_t integer32(sqlite3_stmt* statement, int column) {
    return static_cast<std::int32_t>(sqlite3_column_int64(statement, column));
}

// The numbers of a JSON array of integers as the database writes them: "[0,1,-3]"; none when
// the text is no such list.
void read_integer_list(sqlite3_stmt* statement, int column, std::vector<std::int32_t>& out) {
    out.clear();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (text != nullptr && !decode_integer_list(text, out)) out.clear();
}

namespace {

// A stored value as a note of damage shows it: an integer's or a real's digits, a text's first
// bytes, a blob's size.
std::string stored_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(statement, column));
        case SQLITE_FLOAT: {
            char digits[32];
            const auto end = std::to_chars(digits, digits + sizeof digits,
                                           sqlite3_column_double(statement, column)).ptr;
            return std::string(digits, end) + " (a real)";
        }
        case SQLITE_TEXT: {
            std::string bytes;
            assign_bytes(bytes, statement, column);
            constexpr std::size_t shown = 24;
            if (bytes.size() > shown) bytes = bytes.substr(0, shown) + "...";
            return "\"" + bytes + "\" (a text)";
        }
        case SQLITE_BLOB: {
            const int size = sqlite3_column_bytes(statement, column);
            return "a blob of " + std::to_string(size) + (size == 1 ? " byte" : " bytes");
        }
        default:
            return "NULL";
    }
}

void note_out_of_range(std::string& damage, sqlite3_stmt* statement, int column, const char* name,
                       const std::string& allowed) {
    note_damage(damage, std::string(name) + " " + stored_value(statement, column) + " (" + allowed + ")");
}

std::string range_text(std::int64_t low, std::int64_t high) {
    return std::to_string(low) + " to " + std::to_string(high);
}

}  // namespace

void note_damage(std::string& damage, std::string_view what) {
    if (!damage.empty()) damage += "; ";
    damage += what;
}

std::int64_t ranged(sqlite3_stmt* statement, int column, const char* name, std::int64_t low,
                    std::int64_t high, std::string& damage) {
    const std::int64_t value = sqlite3_column_int64(statement, column);
    if (sqlite3_column_type(statement, column) == SQLITE_INTEGER && value >= low && value <= high) {
        return value;
    }
    note_out_of_range(damage, statement, column, name, range_text(low, high));
    return std::clamp(value, low, high);
}

std::optional<std::int64_t> optional_ranged(sqlite3_stmt* statement, int column, const char* name,
                                            std::int64_t low, std::int64_t high, std::string& damage) {
    if (is_null(statement, column)) return std::nullopt;
    return ranged(statement, column, name, low, high, damage);
}

std::int32_t either_of(sqlite3_stmt* statement, int column, const char* name, std::int32_t first,
                       std::int32_t second, std::string& damage) {
    const std::int64_t value = sqlite3_column_int64(statement, column);
    if (sqlite3_column_type(statement, column) == SQLITE_INTEGER && (value == first || value == second)) {
        return static_cast<std::int32_t>(value);
    }
    note_out_of_range(damage, statement, column, name,
                      std::to_string(first) + " or " + std::to_string(second));
    return second;
}

std::string member_column(const catalogue_source& source) {
    return source.features.member ? "member" : "NULL";
}

std::string verdict_columns(const catalogue_source& source) {
    return source.features.verdict ? "module, not_module, report_layout" : "NULL, NULL, NULL";
}

// A member as the pages show it: its names, or its text when it is not the array of names.
std::string member_shown(const std::string& stored) {
    std::string names;
    return member_names(stored, names) ? names : stored;
}

std::string file_name_of(const std::string& path, const std::string* stored_member) {
    std::string name = path;
    if (stored_member != nullptr) {
        std::vector<std::string> names;
        name = decode_member_array(*stored_member, names) && !names.empty() ? names.back() : *stored_member;
    }
    const std::size_t slash = name.find_last_of('/');
    return slash == std::string::npos || slash + 1 == name.size() ? name : name.substr(slash + 1);
}

std::string label_of(const std::string& path, const std::optional<std::string>& member) {
    return member ? path + " \xE2\x80\xBA " + member_shown(*member) : path;  // U+203A between them
}

}  // namespace belvane
