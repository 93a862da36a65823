# Lints the configured manual page with mandoc (no message at all is allowed) and renders it.
#   cmake -DMANDOC=<mandoc or empty> -DPAGE=<belvane.1> -DVERSION=<project version> -P ...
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
