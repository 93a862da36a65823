// The table's files: its plain pages of rows (rows/), its data in parts (modules.js, table/)
// and its page (modules.html), from the rows in the table's order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalogue/pages/catalogue_pages_internal.hpp"
#include "common/file_handles.hpp"

namespace belvane {

struct table_files {
    std::int64_t rows_pages = 0;
    std::int64_t parts = 0;
    std::unordered_set<std::string> rows_page_names;  // in rows/
    std::unordered_set<std::string> part_names;       // in table/
};

// The rows of the table as the workers make them, in any order, until they are written in
// path order. They are held in memory up to `held_limit` bytes; beyond, each such share is
// sorted and goes into a temporary file in the site's folder (removed from its folder at once,
// so that nothing of it outlives the run), and the shares are merged as the files are written:
// the catalogue's memory stays that of one share, whatever the collection's size.
struct table_row_store {
    std::string folder;  // the site's folder, for the temporary file
    std::size_t held_limit = std::size_t{32} << 20;
    std::vector<table_row> held;
    std::size_t held_bytes = 0;
    std::int64_t count = 0;
    // The temporary file: written through `writer`, read through `reader`, one run of sorted
    // rows after another.
    file_stream writer;
    file_descriptor reader;
    struct run_span {
        std::int64_t offset = 0;
        std::int64_t bytes = 0;
    };
    std::vector<run_span> runs;
    std::int64_t written_bytes = 0;
    std::string failure;  // why the temporary file could not be written or read, one line
    // The temporary file, when the system would not remove it while it was open: removed
    // once more when the store goes, closed.
    std::string left_behind;
    table_row_store() = default;
    table_row_store(const table_row_store&) = delete;
    table_row_store& operator=(const table_row_store&) = delete;
    ~table_row_store();
};

// Keeps one row; false (with `store.failure`) when the temporary file cannot be written.
bool keep_row(table_row_store& store, table_row&& row);

// Writes every file of the table through `put` (a path in the site, the bytes), the parts
// after the first before modules.js, which names them; false when `put` fails, or the rows
// kept cannot be read again (`store.failure` then says why).
bool write_table_files(table_row_store& store, const site_assets& assets,
                       const database_features& features,
                       const std::function<bool(const std::string&, std::string_view)>& put,
                       table_files& written);
// The same from rows in the table's order.
bool write_table_files(const std::vector<table_row>& rows, const site_assets& assets,
                       const database_features& features,
                       const std::function<bool(const std::string&, std::string_view)>& put,
                       table_files& written);

// The rows as the site's files of the table hold them, in order, each with its data and its
// row of a plain page (path and member left empty); false when the files are not as
// write_table_files writes them.
bool read_table_files(const std::string& folder, std::int64_t parts, std::int64_t rows_pages,
                      std::vector<table_row>& rows);

}  // namespace belvane
