// The table's row of one module, as its data (a line of the table's script) and as a row of
// a plain page; and the same rows found again in the files that hold them, which the run that
// follows the changes reads and patches. The markup that marks a row is defined here once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue_records.hpp"

namespace belvane {

struct table_row {
    std::string path;  // bytes, for the order of the rows
    std::string member;
    std::string data;  // one JSON array, escaped for a script file: ["page", ...]
    std::string html;  // one <tr>, which links to the page first
};

// A row of a plain page starts with the link to its module's page, and ends its line; a row's
// data is a line of its own in a part, with a comma after it.
inline constexpr char row_link_start[] = "<tr><td class=\"text\"><a href=\"../modules/";
inline constexpr char row_html_end[] = "</td></tr>\n";
inline constexpr std::string_view data_row_end = ",\n";

void make_table_row(table_row& row, const module_record& record, const database_features& features);

// The page of the module of a row, from its data; empty when the data is not a row's.
std::string_view page_of_row(const table_row& row);

// The rows of a part of the table's data, added to `rows` with their data alone; false when the
// part is not as table_data writes it.
bool take_data_rows(std::string_view part, std::vector<table_row>& rows);
// The rows of a plain page of rows, each into rows[next++].html; false when the page is not
// as rows_page writes it or holds more rows than `rows`.
bool take_html_rows(std::string_view page, std::vector<table_row>& rows, std::size_t& next);
// Whether a row's two halves are of one module.
bool halves_agree(const table_row& row);

// Puts `row` in place of the row of `page` in a part of the data, or in a plain page of rows;
// false when that row is not there.
bool replace_data_row(std::string& part, std::string_view page, const table_row& row);
bool replace_html_row(std::string& page_bytes, std::string_view page, const table_row& row);

}  // namespace belvane
