// The report: its sections, its file and the usage text. The writers only read the analysis
// records.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/module_analysis.hpp"
#include "report/platform_label.hpp"

namespace belvane {

inline constexpr const char version_string[] = "Belvane v2.1";

void print_usage(const char* program);

void write_banner(const char* program, const char* module_path, std::FILE* out);
void write_title(const song_record& song, std::FILE* out);
void write_sizes(const module_summary& summary, std::FILE* out);
void write_sample_table(const sample_table& samples, const module_summary& summary,
                        const counter_table& counters, std::FILE* out);
void write_song_bytes(const song_record& song, std::FILE* out);
void write_pattern_list(const song_record& song, std::FILE* out);
void write_beside_patterns(const song_record& song, const module_summary& summary,
                           std::FILE* out);
void write_stored_patterns(const module_summary& summary, std::FILE* out);
void write_unused_patterns(const module_summary& summary, std::FILE* out);
void write_effects_table(const counter_table& counters, std::FILE* out);
void write_notes_table(const counter_table& counters, std::FILE* out);

// True when both paths exist and name one file, through a hard or a symbolic link.
bool same_file(const std::string& first, const std::string& second);

// Writes the whole report, banner first, to a new file beside `report_path` and renames it over
// that path once every byte is written. On any failure the temporary file is removed and
// whatever was at `report_path` stays as it was; `reason` then says why, as one line.
enum class report_file_status { written, cannot_create, cannot_write };
struct report_file_result {
    report_file_status status = report_file_status::written;
    std::string reason;
};
report_file_result write_report_file(const std::string& report_path, const char* program,
                                     const char* module_path, const module_analysis& analysis);
// The same for a report already made, banner and body, as `length` bytes.
report_file_result write_report_bytes(const std::string& report_path, const char* bytes,
                                      std::size_t length);

// Analyses a loaded module and writes its whole report, banner first. `file_length` is the
// size of the file, which may be longer than the image.
void write_report(const char* program, const char* module_path, std::int32_t file_length,
                  const module_image& image, std::FILE* out);

// Everything after the banner, in its fixed order.
void write_report_body(const module_analysis& analysis, std::FILE* out);

}  // namespace belvane
