// The reports of belvane-index: beside each module (--reports) or under a folder of their own
// (--reports-dir), each written as belvane writes it, unless the file there already holds
// exactly its bytes, which is then left alone, its time kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "analysis/module_analysis.hpp"
#include "common/platform.hpp"
#include "report/report.hpp"

namespace belvane {

// As write_report_file, but nothing is written (no temporary file, no rename) when
// `report_path` is a regular file, not a link, that holds exactly the new report's bytes; the
// status is then `written`. Whenever that cannot be told, the report is written.
report_file_result write_report_unless_unchanged(const std::string& report_path,
                                                 const char* program, const char* module_path,
                                                 const module_analysis& analysis);

// The folder of --reports-dir, open for the whole run, so that every report is placed relative
// to it and no link or rename elsewhere can move a report outside.
struct report_folder {
    folder_handle folder;
    std::string path;  // as given, for messages
};

// Opens FOLDER, creating it (one level) when absent. False with `reason` when it cannot.
bool open_report_folder(report_folder& folder, const std::string& path, std::string& reason);
void close_report_folder(report_folder& folder);

// Removes the temporary reports ("<name>.txt.tmp" and eight hex digits) under the folder that
// are older than `before_ns`, which killed runs left; no link is followed. How many it removed.
std::size_t remove_folder_leftovers(const report_folder& folder, std::int64_t before_ns);

// Where a module's report lies under the folder: the module's path (split at the system's
// separators) without its root, its leading separators and a drive, then each member name
// (split at '/'), the last name with ".txt" appended; "." components are left out.
// False with `reason` when it would not lie inside: a ".." component anywhere, or a member name
// that is absolute or has an empty component.
bool report_place(const std::string& path, const std::vector<std::string>& member,
                  std::vector<std::string>& components, std::string& reason);

// Writes the report at `components` under the folder, making the folders on the way; none of
// them, nor the report, is ever reached through a symbolic link. Left alone when unchanged.
report_file_result write_report_in_folder(const report_folder& folder,
                                          const std::vector<std::string>& components,
                                          const char* program, const char* module_name,
                                          const module_analysis& analysis);

}  // namespace belvane
