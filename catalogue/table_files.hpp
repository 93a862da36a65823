// The table's files: its plain pages of rows (rows/), its data in parts (modules.js, table/)
// and its page (modules.html), from the rows in the table's order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/catalogue_pages.hpp"

namespace belvane {

struct table_files {
    std::int64_t rows_pages = 0;
    std::int64_t parts = 0;
    std::unordered_set<std::string> rows_page_names;  // in rows/
    std::unordered_set<std::string> part_names;       // in table/
};

// Writes every file of the table through `put` (a path in the site, the bytes), the parts
// after the first before modules.js, which names them; false when `put` fails.
bool write_table_files(const std::vector<table_row>& rows, const site_assets& assets,
                       const database_features& features,
                       const std::function<bool(const std::string&, std::string_view)>& put,
                       table_files& written);

// The rows as the site's files of the table hold them, in order, each with its data and its
// row of a plain page (path and member left empty); false when the files are not as
// write_table_files writes them.
bool read_table_files(const std::string& folder, std::int64_t parts, std::int64_t rows_pages,
                      std::vector<table_row>& rows);

// The page of the module of a row, from its data.
std::string_view page_of_row(const table_row& row);

}  // namespace belvane
