// The catalogue's readings of a column (bytes, integers, integer lists), and the text of
// archive members.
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

std::string label_of(const std::string& path, const std::optional<std::string>& member) {
    return member ? path + " \xE2\x80\xBA " + member_shown(*member) : path;  // U+203A between them
}

}  // namespace belvane
