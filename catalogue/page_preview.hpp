// A module's preview as its page shows it: the facts file that the run of belvane-index
// writes beside the sound in the site's audio/.
#pragma once

#include "catalogue/catalogue.hpp"
#include "catalogue/catalogue_records.hpp"

namespace belvane {

// The folder of the previews, beside the pages.
inline constexpr char audio_folder[] = "audio";

// Fills record.preview from audio/, when the site shows previews.
void read_page_preview(const catalogue_settings& settings, module_record& record);

}  // namespace belvane
