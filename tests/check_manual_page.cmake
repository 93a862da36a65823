# Lints the configured manual page with mandoc (no message at all is allowed), renders it, and
# finds in it every section and every message of the table of exit statuses in docs/report.md.
#   cmake -DMANDOC=<mandoc or empty> -DPAGE=<belvane.1> -DVERSION=<project version>
#         -DSTATUSES=<docs/report.md> -P check_manual_page.cmake
if(NOT MANDOC)
  message("mandoc not found: the manual page is not checked (Debian: apt-get install mandoc)")
  return()
endif()
execute_process(COMMAND ${MANDOC} -Tlint ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE lint ERROR_VARIABLE lint)
if(NOT status EQUAL 0 OR NOT lint STREQUAL "")
  message(FATAL_ERROR "mandoc -Tlint ${PAGE} (status ${status}):\n${lint}")
endif()
execute_process(COMMAND ${MANDOC} -Tascii ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE page ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT errors STREQUAL "")
  message(FATAL_ERROR "mandoc -Tascii ${PAGE} (status ${status}):\n${errors}")
endif()
# mandoc's ASCII output marks bold by overstriking: "N\bNA\bAM\bME\bE".
string(ASCII 8 backspace)
string(REGEX REPLACE ".${backspace}" "" page "${page}")
foreach(expected "\nNAME\n     belvane - " "\nSYNOPSIS\n     belvane module\n" "\nDESCRIPTION\n"
                 "\nFILES\n" "\nEXIT STATUS\n" "\nEXAMPLES\n" "Belvane v${VERSION} (Linux)"
                 "-exec belvane {} \\;")
  string(FIND "${page}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered manual page lacks: ${expected}")
  endif()
endforeach()
# Every message in docs/report.md's table of belvane's exit statuses, as the page shows it. A semicolon would
# split CMake's lists, so both texts stand it in for one.
file(READ ${STATUSES} readme)
# Only belvane's own table: belvane-index has a table of its own elsewhere.
string(FIND "${readme}" "\n### Exit statuses and messages\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${STATUSES} has no section \"Exit statuses and messages\"")
endif()
string(SUBSTRING "${readme}" ${start} -1 readme)
string(FIND "${readme}" "\n## " end)
string(SUBSTRING "${readme}" 0 ${end} readme)
string(REPLACE ";" "<semicolon>" readme "${readme}")
string(REPLACE ";" "<semicolon>" page "${page}")
string(REGEX MATCHALL "\n\\| [0-9] \\|[^\n]*" status_rows "${readme}")
set(messages "")
foreach(row IN LISTS status_rows)
  string(REGEX MATCHALL "`[^`]+`" spans "${row}")
  foreach(span IN LISTS spans)
    string(REGEX REPLACE "^`(.*)`$" "\\1" message "${span}")
    list(APPEND messages "${message}")
  endforeach()
endforeach()
list(LENGTH messages count)
if(count LESS 8)
  message(FATAL_ERROR "only ${count} messages found in the table of exit statuses of ${STATUSES}")
endif()
foreach(message IN LISTS messages)
  string(FIND "${page}" "${message}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the manual page lacks the message of ${STATUSES}: ${message}")
  endif()
endforeach()
