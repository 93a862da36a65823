// The catalogue's pages, made from the records alone: nothing here reads a file or the
// database, so that a page's bytes depend only on what the database holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue_reading.hpp"
#include "catalogue_records.hpp"
#include "page_text.hpp"

namespace belvane {

// The fingerprinted names of the site's own files under assets/.
struct site_assets {
    std::string stylesheet;
    std::string script;
    std::string icon;
};

// The table's row of one module: for the script's data and for the plain pages of rows.
struct table_row {
    std::string path;  // bytes, for the order of the rows
    std::string member;
    std::string data;  // one JSON array, escaped for a script file
    std::string html;  // one <tr>
};

// How many rows a plain page of rows holds.
inline constexpr std::int64_t rows_per_page = 500;

void module_page(page_text& page, const module_record& record, const site_assets& assets,
                 const database_features& features);

void make_table_row(table_row& row, const module_record& record, const database_features& features);

void overview_page(page_text& page, const collection_totals& totals, const site_assets& assets);

void table_page(page_text& page, std::int64_t rows, std::int64_t rows_pages,
                const site_assets& assets, const database_features& features);

// Page `number` (from 1) of `pages`, with the rows [first, end) of `rows`.
void rows_page(page_text& page, const std::vector<table_row>& rows, std::size_t first,
               std::size_t end, std::int64_t number, std::int64_t pages,
               const site_assets& assets, const database_features& features);

// modules.js: the rows' data as one JavaScript array, assigned to belvaneModules.
void table_data(std::string& out, const std::vector<table_row>& rows);

}  // namespace belvane
