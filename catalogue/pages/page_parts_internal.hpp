// What the catalogue's pages share: the head and foot of every page, the terms of a list of
// facts, the names of the effects and notes, and the pieces of the table's rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/pages/catalogue_pages_internal.hpp"
#include "catalogue/pages/page_text_internal.hpp"

namespace belvane {

// Where a page lies: the site's root, or one folder below it.
enum class page_place { root, subfolder };

// An effect key's name ("A Volume slide"), and the place of an effect key in the report's order.
std::string effect_label(const std::string& key);
std::size_t effect_order(const std::string& key);
// The place of a note key among C-3 to B-5 ("C-3", "C#3", ... "B-5"), or -1.
std::int32_t note_order(const std::string& key);

void root_link(page_text& page, page_place place);
void page_head(page_text& page, std::string_view title, page_place place, const site_assets& assets);
void page_end(page_text& page);
void fact(page_text& page, std::string_view term);
void end_fact(page_text& page);
void bytes_fact(page_text& page, std::string_view term, std::int64_t bytes);
void integer_list(page_text& page, const std::vector<std::int32_t>& values, std::size_t end);
void utc_time(page_text& page, std::int64_t nanoseconds);
void module_table_head(page_text& page, const database_features& features);
// A path as shown, in <code>: `shown`, with `full` on hover when there is one (empty: the
// shown path is the full one).
void shown_path_code(page_text& page, const std::string& shown, const std::string& full);
void json_text(std::string& out, std::string_view bytes);
void json_number(std::string& out, std::int64_t value);

}  // namespace belvane
