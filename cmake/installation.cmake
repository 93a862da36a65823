# What `cmake --install` puts where, and the packages CPack makes of it:
# belvane-index and its manual page join them where it is built (not on Windows).
#   cpack -G DEB   belvane_<version>_<arch>.deb        cpack -G TGZ   belvane-<version>-Linux.tar.gz
#   cpack -G ZIP   (Windows cross build) belvane-<version>-win64.zip
include(GNUInstallDirs)

if(WIN32)
  # A zip to unpack anywhere: the program and its two texts side by side.
  install(TARGETS belvane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
else()
  install(TARGETS belvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${PROJECT_BINARY_DIR}/belvane.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(TARGET belvane-index)
    install(TARGETS belvane-index RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/belvane-index.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/index-format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  endif()
endif()

# The package version is the project's, as are the manual page's and (checked by a test) the
# version the program prints.
set(CPACK_PACKAGE_NAME belvane)
set(CPACK_PACKAGE_VENDOR "The Belvane authors")
set(CPACK_PACKAGE_CONTACT "The Belvane authors <belvane@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report on the contents of ProTracker and SoundTracker MOD modules")
set(CPACK_PACKAGE_DESCRIPTION
  "Belvane examines one ProTracker or SoundTracker MOD module and writes a
plain-text report about it beside the file: its layout (31 or 15 samples),
title, sample headers, song length and pattern list, the patterns it stores
and those the list never names, how often every effect, note and sample is
used, and the real file size next to the size the header implies, so that
truncated or padded files show. It is made for whole collections: cut, padded
or mislabelled files still get a complete report or a clear one-line error,
and the module is never changed. Where it was built with CLI11 and RapidJSON,
belvane-index analyses a whole collection in one run, on all cores, as JSON
Lines and as the same reports.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Worked out from the binary by dpkg-shlibdeps: nothing for the static build, the C and C++
# runtimes otherwise.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
