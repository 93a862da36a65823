// A module's preview as its page shows it: the facts file that the run of belvane-index
// writes beside the sound in the site's audio/.
#pragma once

#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "catalogue/catalogue_records.hpp"

namespace belvane {

// The folder of the previews, beside the pages.
inline constexpr char audio_folder[] = "audio";

// Fills record.preview from audio/, when the site shows previews; values of the facts file out
// of their range are clamped and noted in record.preview.damage.
void read_page_preview(const catalogue_settings& settings, module_record& record);

// One line for the values out of range in a module's rows, and one for those of its preview's
// facts file, each naming the row or the file: the lines of damage the run reports, on which
// it goes on.
void damage_lines(const catalogue_settings& settings, const module_record& record,
                  std::vector<std::string>& lines);

}  // namespace belvane
