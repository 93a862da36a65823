# Writes site_assets.cpp: each file of the site's assets as a raw string literal.
#   cmake -DOUTPUT=<file> -DSTYLESHEET=<css> -DSCRIPT=<js> -DICON=<svg> -P embed_assets.cmake
set(delimiter "belvane_asset")
set(text "// Made by catalogue/embed_assets.cmake from catalogue/assets/; do not edit.\n")
string(APPEND text "#include \"catalogue/site/site_assets_internal.hpp\"\n\nnamespace belvane {\n\n")
foreach(pair "catalogue_stylesheet=${STYLESHEET}" "catalogue_table_script=${SCRIPT}"
        "catalogue_icon=${ICON}")
  string(FIND "${pair}" "=" split)
  string(SUBSTRING "${pair}" 0 ${split} name)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${pair}" ${start} -1 file)
  file(READ "${file}" content)
  string(FIND "${content}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the raw string's delimiter")
  endif()
  string(APPEND text "extern const std::string_view ${name};\n")
  string(APPEND text "const std::string_view ${name} = R\"${delimiter}(${content})${delimiter}\";\n\n")
endforeach()
string(APPEND text "}  // namespace belvane\n")
file(WRITE "${OUTPUT}.new" "${text}")
configure_file("${OUTPUT}.new" "${OUTPUT}" COPYONLY)  # rewritten only when it changes
file(REMOVE "${OUTPUT}.new")
