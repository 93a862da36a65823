# The FreeBSD objects carry the label "(FreeBSD)" and no other platform's.
#   cmake -DOBJECT=<file> -P check_label.cmake
file(STRINGS "${OBJECT}" labels REGEX "\\((FreeBSD|Linux|Win32|macOS)\\)")
set(other_labels ${labels})
list(FILTER other_labels INCLUDE REGEX "\\((Linux|Win32|macOS)\\)")
list(FILTER labels INCLUDE REGEX "\\(FreeBSD\\)")
if(other_labels)
  message(FATAL_ERROR "${OBJECT} holds another platform's label: ${other_labels}")
elseif(NOT labels)
  message(FATAL_ERROR "${OBJECT} does not hold the label \"(FreeBSD)\"")
endif()
message(STATUS "${OBJECT} holds: ${labels}")
