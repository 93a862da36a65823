// The site's own files, built into the program from catalogue/assets/ (site_assets.cpp is
// made by embed_assets.cmake).
#pragma once

#include <string_view>

namespace belvane {

extern const std::string_view catalogue_stylesheet;  // assets/catalogue.css
extern const std::string_view catalogue_table_script;  // assets/table.js
extern const std::string_view catalogue_icon;  // assets/icon.svg

}  // namespace belvane
