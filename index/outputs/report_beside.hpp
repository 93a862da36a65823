// The report beside a module, for --reports: written as belvane writes it, unless the file
// there already holds exactly its bytes, which is then left alone, its time kept.
#pragma once

#include <string>

#include "module_analysis.hpp"
#include "report.hpp"

namespace belvane {

// As write_report_file, but nothing is written (no temporary file, no rename) when
// `report_path` is a regular file, not a link, that holds exactly the new report's bytes; the
// status is then `written`. Whenever that cannot be told, the report is written.
report_file_result write_report_unless_unchanged(const std::string& report_path,
                                                 const char* program, const char* module_path,
                                                 const module_analysis& analysis);

}  // namespace belvane
