// The table's files, cut into pages of rows and parts of data.
#include "catalogue/table_files.hpp"

#include <algorithm>

#include "catalogue/site_files.hpp"
#include "catalogue/site_names.hpp"

namespace belvane {

// Cuts the ordered rows into the table's files and reads them back. Writing hands over the plain
// pages, then the data parts, then the table's page, and stops at the first `put` that fails, with
// the earlier files already handed over. Reading takes the data first and then fits the plain rows
// to it by position alone, so both kinds of file must hold the same rows in the same order;
// page_of_row serves to check that they do.
bool write_table_files(const std::vector<table_row>& rows, const site_assets& assets,
                       const database_features& features,
                       const std::function<bool(const std::string&, std::string_view)>& put,
                       table_files& written) {
    const auto row_count = static_cast<std::int64_t>(rows.size());
    written = table_files{};
    // Rounds up, and never below 1, so that an empty table still has a page: if a page held 100
    // rows, 201 rows would make 3.
    written.rows_pages = std::max<std::int64_t>(1, (row_count + rows_per_page - 1) / rows_per_page);
    page_text page;
    for (std::int64_t number = 1; number <= written.rows_pages; ++number) {
        const auto first = static_cast<std::size_t>((number - 1) * rows_per_page);
        const auto end = static_cast<std::size_t>(std::min(number * rows_per_page, row_count));
        page.bytes.clear();
        rows_page(page, rows, first, end, number, written.rows_pages, assets, features);
        written.rows_page_names.insert(rows_page_name(number));
        if (!put(std::string(rows_folder) + "/" + rows_page_name(number), page.bytes)) return false;
    }
    written.parts = std::max<std::int64_t>(1, (row_count + rows_per_part - 1) / rows_per_part);
    std::string data;
    // Counting down leaves part 1, table_data_file, for last: when a later part fails, the file
    // that names it has not been put.
    for (std::int64_t number = written.parts; number >= 1; --number) {
        const auto first = static_cast<std::size_t>((number - 1) * rows_per_part);
        const auto end = static_cast<std::size_t>(std::min(number * rows_per_part, row_count));
        table_data(data, rows, first, end, number, written.parts);
        const std::string name = number == 1 ? std::string(table_data_file)
                                             : std::string(table_part_folder) + "/" + table_part_name(number);
        if (number > 1) written.part_names.insert(table_part_name(number));
        if (!put(name, data)) return false;
    }
    page.bytes.clear();
    table_page(page, row_count, written.rows_pages, assets, features);
    return put(table_file, page.bytes);
}

bool read_table_files(const std::string& folder, std::int64_t parts, std::int64_t rows_pages,
                      std::vector<table_row>& rows) {
    // After false, `rows` may hold part of the table and is not to be used.
    rows.clear();
    std::string bytes;
    // The data: after three lines, one row a line, each with a comma after it.
    for (std::int64_t number = 1; number <= parts; ++number) {
        const std::string name = number == 1 ? std::string(table_data_file)
                                             : std::string(table_part_folder) + "/" + table_part_name(number);
        if (!read_site_file(folder + "/" + name, bytes)) return false;
        std::size_t at = 0;
        // With fewer than three line ends `at` becomes npos, and the part gives no rows.
        for (int line = 0; line < 3 && at != std::string::npos; ++line) {
            at = bytes.find('\n', at);
            if (at != std::string::npos) ++at;
        }
        while (at != std::string::npos && at < bytes.size() && bytes[at] == '[') {
            const std::size_t end = bytes.find(",\n", at);
            // The row's first newline must be the one right after its comma: "[1],\n" has them at
            // 3 and 4. A row that lacks the comma would otherwise run on into the next line.
            if (end == std::string::npos || bytes.find('\n', at) != end + 1) return false;
            rows.emplace_back().data.assign(bytes, at, end - at);
            at = end + 2;
        }
    }
    // The plain pages: between <tbody> and </tbody>, each row ending its line.
    std::size_t row = 0;
    constexpr std::string_view body = "<tbody>\n";
    constexpr std::string_view row_end = "</td></tr>\n";
    for (std::int64_t number = 1; number <= rows_pages; ++number) {
        if (!read_site_file(folder + "/" + rows_folder + "/" + rows_page_name(number), bytes)) return false;
        std::size_t at = bytes.find(body);
        const std::size_t last = bytes.find("</tbody>");
        if (at == std::string::npos || last == std::string::npos) return false;
        at += body.size();
        while (at < last) {
            const std::size_t end = bytes.find(row_end, at);
            // A row that ends beyond the table's body, or one more row than the data has, means
            // that the files do not belong together.
            if (end == std::string::npos || end > last || row == rows.size()) return false;
            // The row keeps its closing tags and newline, while the data above was kept without
            // its comma.
            rows[row++].html.assign(bytes, at, end + row_end.size() - at);
            at = end + row_end.size();
        }
    }
    // Too few plain rows would leave some data without its html.
    if (row != rows.size()) return false;
    // Each row's two halves are of one module.
    for (const table_row& each : rows) {
        const std::string_view page = page_of_row(each);
        // The quotes on both sides make the whole name match, not only the beginning of a longer
        // one.
        if (page.empty() || each.html.find("href=\"../modules/" + std::string(page) + "\"") == std::string::npos) {
            return false;
        }
    }
    return true;
}

// Takes the first string of the data, up to the next quote: ["a.html",5] gives a.html. The view
// points into row.data, so it holds only while that string is alive and unchanged; data of another
// form gives an empty view.
std::string_view page_of_row(const table_row& row) {
    const std::string_view data = row.data;
    if (data.size() < 3 || data.substr(0, 2) != "[\"") return {};
    const std::size_t end = data.find('"', 2);
    return end == std::string_view::npos ? std::string_view() : data.substr(2, end - 2);
}

}  // namespace belvane
