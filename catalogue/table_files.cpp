// The table's files, cut into pages of rows and parts of data.
#include "catalogue/table_files.hpp"

#include <algorithm>

#include "catalogue/site_names.hpp"

namespace belvane {

bool write_table_files(const std::vector<table_row>& rows, const site_assets& assets,
                       const database_features& features,
                       const std::function<bool(const std::string&, std::string_view)>& put,
                       table_files& written) {
    const auto row_count = static_cast<std::int64_t>(rows.size());
    written = table_files{};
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

}  // namespace belvane
