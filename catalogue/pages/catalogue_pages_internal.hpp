// The catalogue's pages, made from the records alone: nothing here reads a file or the
// database, so that a page's bytes depend only on what the database holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catalogue_records.hpp"
#include "catalogue/pages/page_text_internal.hpp"
#include "catalogue/pages/table_rows_internal.hpp"

namespace belvane {

// The fingerprinted names of the site's own files under assets/.
struct site_assets {
    std::string stylesheet;
    std::string script;
    std::string icon;
};

// How many rows a plain page of rows holds.
inline constexpr std::int64_t rows_per_page = 500;

void module_page(page_text& page, const module_record& record, const site_assets& assets,
                 const database_features& features);

// A group of modules that share a file, its music or a sample, as its page lists them.
struct group_member {
    std::string page;   // the module's page
    std::string label;  // its path, and its member
    std::string note;   // samples: "sample N: name"
    std::string full;   // the label's full path, when the label is a shorter one
};
struct group_page_source {
    const char* title = "";
    const char* explanation = "";
    group_member kept;                  // copies and music: the file kept (no page: none)
    std::vector<group_member> members;  // at most shown_links
    std::int64_t more = 0;              // the members beyond those
};

void group_page(page_text& page, const group_page_source& group, const site_assets& assets);

// The heading and the line under it of each kind of group's page.
struct group_words {
    const char* title;
    const char* explanation;
};
inline constexpr group_words copies_words{"Copies of one file",
                                          "These files of the collection hold the same bytes."};
inline constexpr group_words music_words{
    "One music in several files",
    "These files of the collection hold the same music, whatever their names and titles."};
inline constexpr group_words sample_words{"One sample in several modules",
                                          "These modules of the collection hold a sample of the same data."};

void overview_page(page_text& page, const collection_totals& totals, const site_assets& assets);

void table_page(page_text& page, std::int64_t rows, std::int64_t rows_pages,
                const site_assets& assets, const database_features& features);

// Page `number` (from 1) of `pages`, with the rows [first, end) of `rows`.
void rows_page(page_text& page, const std::vector<table_row>& rows, std::size_t first,
               std::size_t end, std::int64_t number, std::int64_t pages,
               const site_assets& assets, const database_features& features);
// The same in pieces, for rows that come one at a time: the page's start, with the rows
// [first, end) of `rows` in all, then each row, then its end.
void rows_page_start(page_text& page, std::int64_t number, std::int64_t pages, std::int64_t first,
                     std::int64_t end, std::int64_t rows, const site_assets& assets,
                     const database_features& features);
void rows_page_row(page_text& page, const table_row& row);
void rows_page_finish(page_text& page);

// How many rows the table's data holds in one file: modules.js the first of them, so that the
// table shows its first rows without waiting for the rest, which table/2.js, table/3.js, ...
// add once the page has loaded.
inline constexpr std::int64_t rows_per_part = 10000;

// Part `number` (from 1) of the table's data, of `parts`, with the rows [first, end). Part 1,
// modules.js, assigns them to belvaneModules and names the other parts in
// belvaneModuleParts; the others push their rows onto belvaneModules.
void table_data(std::string& out, const std::vector<table_row>& rows, std::size_t first,
                std::size_t end, std::int64_t number, std::int64_t parts);
// The same in pieces: the part's start (it replaces what `out` held), each row, its end.
void table_data_start(std::string& out, std::int64_t number);
void table_data_row(std::string& out, const table_row& row);
void table_data_finish(std::string& out, std::int64_t number, std::int64_t parts);

}  // namespace belvane
