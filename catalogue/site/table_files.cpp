// The table's files, cut into pages of rows and parts of data.
#include "catalogue/site/table_files_internal.hpp"

#include <algorithm>
#include <cerrno>

#include "catalogue/site/site_files_internal.hpp"
#include "common/file_replacement.hpp"
#include "catalogue/pages/site_names_internal.hpp"
#include "common/platform.hpp"

namespace belvane {

namespace {

// A row in the temporary file: its four texts, each after its length in four bytes.
void append_text(std::string& out, const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    // The lowest byte goes first whatever the machine's own order, as read_text puts them together
    // again: a text of 300 bytes gets 2C 01 00 00 before it.
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((length >> shift) & 0xFF);
    out += text;
}

// Path first, member only between equal paths. Rows equal in both are neither less than the other,
// so their order rests on the stable sorts and on the merge taking the earlier run first.
bool path_order(const table_row& a, const table_row& b) {
    return a.path != b.path ? a.path < b.path : a.member < b.member;
}

std::size_t row_bytes(const table_row& row) {
    return row.path.size() + row.member.size() + row.data.size() + row.html.size();
}

// Sorts the rows held and writes them to the temporary file as one run.
bool spill_held(table_row_store& store) {
    // Only the first spill makes the file. Later ones append through the same writer, so that all
    // runs lie end to end in one file, which one reader serves.
    if (store.writer == nullptr) {
        replacement_file file;
        if (!open_replacement(joined_path(store.folder, table_data_file), file)) {
            store.failure = "table's rows: cannot make a temporary file in \"" + store.folder + "\": " + reason_of(errno);
            return false;
        }
        // The stream is the store's now; the file has no name once the reader holds it (where
        // the system keeps the name of an open file, not before the store goes).
        store.writer.reset(file.stream);
        file.stream = nullptr;
        int error = 0;
        store.reader = open_for_reading(file.temporary_path, true, error);
        // The name can go only after the reader has been opened by it. It goes before the check
        // below, so that a failed open does not leave the file behind either.
        if (int ignored = 0; !remove_file(file.temporary_path, ignored)) store.left_behind = file.temporary_path;
        if (!store.reader.is_open()) {
            store.failure = "table's rows: cannot read \"" + file.temporary_path + "\": " + reason_of(error);
            return false;
        }
    }
    std::stable_sort(store.held.begin(), store.held.end(), path_order);
    std::string bytes;
    table_row_store::run_span& run = store.runs.emplace_back();
    // Each run starts where the one before ended: after runs of 1000 and 500 bytes, the third has
    // offset 1500.
    run.offset = store.written_bytes;
    for (const table_row& row : store.held) {
        bytes.clear();
        append_text(bytes, row.path);
        append_text(bytes, row.member);
        append_text(bytes, row.data);
        append_text(bytes, row.html);
        if (std::fwrite(bytes.data(), 1, bytes.size(), store.writer.get()) != bytes.size()) {
            store.failure = "table's rows: cannot write a temporary file in \"" + store.folder + "\": " + reason_of(errno);
            return false;
        }
        run.bytes += static_cast<std::int64_t>(bytes.size());
    }
    store.written_bytes += run.bytes;
    store.held.clear();
    store.held_bytes = 0;
    return true;
}

// One run of the temporary file, read in pieces, a row at a time.
struct run_reader {
    // The first byte of the run not yet read into `buffer`; `end` is one past the run's last byte.
    std::int64_t next = 0;  // in the file
    std::int64_t end = 0;
    std::string buffer;
    // The first byte of `buffer` not yet taken; fill drops those before it when it needs more.
    std::size_t at = 0;
    table_row row;
};

// Sees to it that `wanted` bytes stand in the buffer from `run.at` on; false when the run ends
// before that or a read fails. It may move the unread bytes to the front and set `run.at` to 0, so
// a position taken before the call does not hold after it.
bool fill(const table_row_store& store, run_reader& run, std::size_t wanted) {
    if (run.buffer.size() - run.at >= wanted) return true;
    run.buffer.erase(0, run.at);
    run.at = 0;
    constexpr std::size_t piece = std::size_t{1} << 18;
    while (run.buffer.size() < wanted) {
        const std::size_t have = run.buffer.size();
        const auto left = static_cast<std::size_t>(run.end - run.next);
        // At least 256 KiB a time, more for a longer text, but not past the run's end, where
        // another run's rows may begin. With 100 bytes left over and 300000 wanted, it asks for
        // 299900 if the run has them.
        const std::size_t asked = std::min(left, std::max(piece, wanted - have));
        // More is still wanted here, so nothing to ask for means that the run is used up.
        if (asked == 0) return false;
        run.buffer.resize(have + asked);
        const std::int64_t got = read_at(store.reader, run.buffer.data() + have, asked, run.next);
        if (got <= 0) {
            run.buffer.resize(have);
            return false;
        }
        // A read may give less than was asked: the buffer is cut to what came, and the loop asks
        // for the rest.
        run.buffer.resize(have + static_cast<std::size_t>(got));
        run.next += got;
    }
    return true;
}

bool read_text(const table_row_store& store, run_reader& run, std::string& text) {
    if (!fill(store, run, 4)) return false;
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        // Through unsigned char first: where char is signed, a byte of 80 hex or more would widen
        // to a negative number and set all the bits above it.
        length |= static_cast<std::uint32_t>(static_cast<unsigned char>(run.buffer[run.at + i])) << (8 * i);
    }
    run.at += 4;
    if (!fill(store, run, length)) return false;
    text.assign(run.buffer, run.at, length);
    run.at += length;
    return true;
}

// The run's next row into `run.row`; false at its end, or (with `store.failure`) when it
// cannot be read.
bool next_of_run(table_row_store& store, run_reader& run) {
    // The end is only where the file's part is read and the buffer is used up too. A run that
    // stops inside a row goes on to the reads below and fails there, rather than passing for a
    // shorter one.
    if (run.next == run.end && run.at == run.buffer.size()) return false;
    if (read_text(store, run, run.row.path) && read_text(store, run, run.row.member) &&
        read_text(store, run, run.row.data) && read_text(store, run, run.row.html)) {
        return true;
    }
    store.failure = "table's rows: cannot read them again from the temporary file in \"" + store.folder + "\"";
    return false;
}

// Writes the table's files from `next`, which gives the rows in order, `row_count` of them,
// and null after the last (or when it cannot give one).
bool write_rows_in_order(std::int64_t row_count, const std::function<const table_row*()>& next,
                         const site_assets& assets, const database_features& features,
                         const std::function<bool(const std::string&, std::string_view)>& put,
                         table_files& written) {
    written = table_files{};
    // Rounded up, and 1 at least, so that an empty table still has a page. If a page held 100
    // rows, 250 rows would give (250 + 99) / 100 = 3.
    written.rows_pages = std::max<std::int64_t>(1, (row_count + rows_per_page - 1) / rows_per_page);
    written.parts = std::max<std::int64_t>(1, (row_count + rows_per_part - 1) / rows_per_part);
    page_text page;
    std::string part;
    std::string first_part;  // modules.js, which names the others, goes after them
    // The page's rows are given as a count from 0 and an end one past the last: with 100 to a page
    // and 250 rows, page 3 has 200 and 250.
    const auto start_page = [&](std::int64_t number) {
        page.bytes.clear();
        rows_page_start(page, number, written.rows_pages, (number - 1) * rows_per_page,
                        std::min(number * rows_per_page, row_count), row_count, assets, features);
    };
    const auto finish_page = [&](std::int64_t number) {
        rows_page_finish(page);
        // The name is noted before the file is put, so `written` tells what is on the disk only
        // when the whole call succeeds.
        written.rows_page_names.insert(rows_page_name(number));
        return put(std::string(rows_folder) + "/" + rows_page_name(number), page.bytes);
    };
    const auto finish_part = [&](std::int64_t number) {
        table_data_finish(part, number, written.parts);
        if (number == 1) {
            // Held back until the end and put as table_data_file, so its name is not among
            // `part_names`.
            first_part.swap(part);
            return true;
        }
        written.part_names.insert(table_part_name(number));
        return put(std::string(table_part_folder) + "/" + table_part_name(number), part);
    };
    // The loop below does not run without rows, so the one empty page and the one empty part are
    // made here.
    if (row_count == 0) {
        start_page(1);
        table_data_start(part, 1);
        if (!finish_page(1) || !finish_part(1)) return false;
    }
    for (std::int64_t at = 0; at < row_count; ++at) {
        const std::int64_t page_number = at / rows_per_page + 1;
        const std::int64_t part_number = at / rows_per_part + 1;
        // Pages and parts are cut separately from the same row number, so a row may end one and
        // not the other.
        if (at % rows_per_page == 0) start_page(page_number);
        if (at % rows_per_part == 0) table_data_start(part, part_number);
        // The row is good only until the next call, since the merge gives the same object each
        // time; both texts take it at once. A null before `row_count` rows stops the work, with
        // earlier files already put.
        const table_row* row = next();
        if (row == nullptr) return false;
        rows_page_row(page, *row);
        table_data_row(part, *row);
        // The last row closes a page that is not full; when it also fills the page, the one test
        // still closes it once.
        if ((at + 1) % rows_per_page == 0 || at + 1 == row_count) {
            if (!finish_page(page_number)) return false;
        }
        if ((at + 1) % rows_per_part == 0 || at + 1 == row_count) {
            if (!finish_part(part_number)) return false;
        }
    }
    if (!put(table_data_file, first_part)) return false;
    page.bytes.clear();
    table_page(page, row_count, written.rows_pages, assets, features);
    return put(table_file, page.bytes);
}

}  // namespace

table_row_store::~table_row_store() {
    // Both handles are closed before the file is removed, since some systems refuse to delete an
    // open file.
    writer.reset();
    reader.reset();
    if (int ignored = 0; !left_behind.empty()) remove_file(left_behind, ignored);
}

// Takes the row and spills once the estimate of memory reaches `held_limit`. False means that the
// spill failed, with the reason in `store.failure`.
bool keep_row(table_row_store& store, table_row&& row) {
    store.held_bytes += row_bytes(row) + sizeof(table_row);
    store.held.push_back(std::move(row));
    ++store.count;
    return store.held_bytes < store.held_limit || spill_held(store);
}

bool write_table_files(table_row_store& store, const site_assets& assets,
                       const database_features& features,
                       const std::function<bool(const std::string&, std::string_view)>& put,
                       table_files& written) {
    // Nothing was spilled, so the rows are sorted and written from memory, without a temporary
    // file.
    if (store.runs.empty()) {
        std::stable_sort(store.held.begin(), store.held.end(), path_order);
        return write_table_files(store.held, assets, features, put, written);
    }
    // The rows still held become the last run, so that the merge has only runs to deal with.
    if (!store.held.empty() && !spill_held(store)) return false;
    // The reader is a separate handle and does not see what is still in the writer's buffer;
    // without this the last rows could be missing.
    if (std::fflush(store.writer.get()) != 0) {
        store.failure = "table's rows: cannot write a temporary file in \"" + store.folder + "\": " + reason_of(errno);
        return false;
    }
    // The runs merged: the first row of each, the least taken, the earlier run first on a tie,
    // as one sort of every row would order them.
    std::vector<run_reader> runs(store.runs.size());
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        runs[i].next = store.runs[i].offset;
        runs[i].end = store.runs[i].offset + store.runs[i].bytes;
        if (next_of_run(store, runs[i])) live.push_back(i);
        // next_of_run gives false both at the end and on failure; only `store.failure` tells them
        // apart.
        if (!store.failure.empty()) return false;
    }
    table_row current;
    const auto next = [&]() -> const table_row* {
        if (live.empty()) return nullptr;
        std::size_t least = 0;
        for (std::size_t i = 1; i < live.size(); ++i) {
            // `live` stays in the order of the runs, and only a lesser row replaces the choice:
            // with first rows b, a, a, the second run is taken.
            if (path_order(runs[live[i]].row, runs[live[least]].row)) least = i;
        }
        run_reader& run = runs[live[least]];
        // The row is moved out before the run reads its next one over it, and `current` keeps it
        // until the following call.
        std::swap(current, run.row);
        if (!next_of_run(store, run)) {
            // Null even though `current` holds a good row: the writing stops here rather than
            // going on with a run that cannot be read.
            if (!store.failure.empty()) return nullptr;
            live.erase(live.begin() + static_cast<std::ptrdiff_t>(least));
        }
        return &current;
    };
    return write_rows_in_order(store.count, next, assets, features, put, written);
}

bool write_table_files(const std::vector<table_row>& rows, const site_assets& assets,
                       const database_features& features,
                       const std::function<bool(const std::string&, std::string_view)>& put,
                       table_files& written) {
    std::size_t at = 0;
    // The rows are given as they stand, so the caller must have them in order already.
    const auto next = [&]() -> const table_row* { return at < rows.size() ? &rows[at++] : nullptr; };
    return write_rows_in_order(static_cast<std::int64_t>(rows.size()), next, assets, features, put, written);
}

// The reverse of the writing: the parts give the rows' data, then the pages give their html,
// matched by position. On false, `rows` may hold some of the table.
bool read_table_files(const std::string& folder, std::int64_t parts, std::int64_t rows_pages,
                      std::vector<table_row>& rows) {
    rows.clear();
    std::string bytes;
    for (std::int64_t number = 1; number <= parts; ++number) {
        const std::string name = number == 1 ? std::string(table_data_file)
                                             : std::string(table_part_folder) + "/" + table_part_name(number);
        if (!read_site_file(site_path(folder, name), bytes) || !take_data_rows(bytes, rows)) return false;
    }
    std::size_t next = 0;
    for (std::int64_t number = 1; number <= rows_pages; ++number) {
        if (!read_site_file(site_path(folder, std::string(rows_folder) + "/" + rows_page_name(number)), bytes) ||
            !take_html_rows(bytes, rows, next)) {
            return false;
        }
    }
    // The pages must have used up exactly the rows that the parts gave, and the two halves of each
    // row must agree.
    return next == rows.size() && std::all_of(rows.begin(), rows.end(), halves_agree);
}

}  // namespace belvane
