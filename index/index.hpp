// belvane-index: a whole collection in one run. Worker threads turn each file into a
// module_result and its encoded outputs (index_file); one writer takes them in walk order and
// copies them out (run_index).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collection_record.hpp"
#include "collection_walk.hpp"
#include "json_line.hpp"

namespace belvane {

inline constexpr const char index_program_name[] = "belvane-index";

// What the command line asks for.
struct index_settings {
    std::string program = index_program_name;  // as typed, for the reports' banner
    std::vector<std::string> paths;
    std::string files_from;  // empty: no list; "-": standard input
    bool null_separated = false;
    bool take_every_file = false;
    std::string jsonl_path;  // empty: no JSON Lines; "-": standard output
    std::string database_path;  // empty: no database
    bool write_reports = false;
    bool quiet = false;
    int jobs = 1;
};

// One file's result with what the writer copies out of it.
struct indexed_file {
    module_result result;
    json_line line;            // length 0 when no JSON Lines are written
    std::string report_error;  // "<report path>: <reason>" when its report was not written
    bool unchanged = false;    // the database holds the file as it is, so it was not read
};

struct index_lookup;

// The worker's whole job for one walk item: the file's size and time, its bytes, the analysis,
// the report beside it and the JSON line. `out` is reused from file to file. `database` is
// given when the database is the only output: a file it holds as it is is then not opened.
void index_file(const walk_item& item, const index_settings& settings, indexed_file& out,
                index_lookup* database = nullptr);

// The run: returns the exit status (0 every file analysed, 2 a file, folder or output failed,
// 130 interrupted).
int run_index(const index_settings& settings);

// Parses the command line (usage errors: status 1), then runs.
int run_index_command_line(int argc, char* argv[]);

}  // namespace belvane
