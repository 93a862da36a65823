# What `cmake --install` puts where, and the packages CPack makes of it:
# belvane-index and its manual page join them where it is built (on Windows, with
# -DBELVANE_WINDOWS_INDEX=ON: packaging/windows/build.sh).
#   cpack -G DEB   belvane_<version>_<arch>.deb, from a build with -DBELVANE_STATIC=OFF
#   cpack -G TGZ   belvane-<version>-Linux.tar.gz, static or not as the build is
#   cpack -G ZIP   (Windows cross build) belvane-<version>-windows-x86_64.zip
include(GNUInstallDirs)

if(WIN32)
  # A zip to unpack anywhere: the programs, the README beside the pages of docs/ it links and
  # their pictures, Belvane's licence, and in licenses/ those of everything linked into the
  # programs: mingw-w64's runtime and winpthreads and GCC's runtime (with its exception) in
  # both, and the libraries of belvane-index, which packaging/windows/build.sh gathers from
  # their Debian source packages into the prefix.
  install(TARGETS belvane RUNTIME DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION .)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
  file(GLOB belvane_windows_docs ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.png)
  install(FILES ${belvane_windows_docs} DESTINATION docs)
  install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licenses/mingw-w64)
  install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright /usr/share/common-licenses/GPL-3
    DESTINATION licenses/gcc-runtime)
  if(TARGET belvane-index)
    install(TARGETS belvane-index RUNTIME DESTINATION .)
    install(DIRECTORY ${BELVANE_WINDOWS_LIBS_PREFIX}/licenses/ DESTINATION licenses)
  endif()
else()
  # The manual pages and the changelog are installed as Debian wants them, compressed with
  # gzip -9n: no name and no time stamp inside, so the same text gives the same bytes.
  find_program(BELVANE_GZIP gzip REQUIRED)
  set(compressed_pages ${PROJECT_BINARY_DIR}/gzipped/belvane.1.gz)
  set(compressed_sources ${PROJECT_BINARY_DIR}/man/man1/belvane.1)
  if(TARGET belvane-index)
    list(APPEND compressed_pages ${PROJECT_BINARY_DIR}/gzipped/belvane-index.1.gz)
    list(APPEND compressed_sources ${PROJECT_BINARY_DIR}/man/man1/belvane-index.1)
  endif()
  set(compressed_changelog ${PROJECT_BINARY_DIR}/gzipped/changelog.gz)
  foreach(compressed source IN ZIP_LISTS compressed_pages compressed_sources)
    get_filename_component(name ${source} NAME)
    add_custom_command(OUTPUT ${compressed}
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/gzipped/${name}
      COMMAND ${BELVANE_GZIP} -9nf ${PROJECT_BINARY_DIR}/gzipped/${name}
      DEPENDS ${source} VERBATIM)
  endforeach()
  add_custom_command(OUTPUT ${compressed_changelog}
    COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/debian/changelog
      ${PROJECT_BINARY_DIR}/gzipped/changelog
    COMMAND ${BELVANE_GZIP} -9nf ${PROJECT_BINARY_DIR}/gzipped/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/debian/changelog VERBATIM)
  add_custom_target(belvane_gzipped_docs ALL DEPENDS ${compressed_pages} ${compressed_changelog})

  install(TARGETS belvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${compressed_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # copyright is debian/copyright, the licence in the machine-readable form Debian reads.
  # The README and the pages of docs/ it links, side by side.
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/debian/copyright ${compressed_changelog}
    ${PROJECT_SOURCE_DIR}/docs/building.md ${PROJECT_SOURCE_DIR}/docs/report.md
    ${PROJECT_SOURCE_DIR}/docs/speed.md ${PROJECT_SOURCE_DIR}/docs/testing.md
    ${PROJECT_SOURCE_DIR}/docs/sources.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  if(TARGET belvane-index)
    install(TARGETS belvane-index RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/docs/index-format.md ${PROJECT_SOURCE_DIR}/docs/collections.md
      ${PROJECT_SOURCE_DIR}/docs/previews.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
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
  set(CPACK_SYSTEM_NAME windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Worked out from the programs by dpkg-shlibdeps: the C and C++ runtimes and SQLite.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Debian wants its programs linked dynamically, so that a fixed library reaches them; the static
# ones of the default build go in the tarball only, and cpack -G DEB refuses them.
set(static_programs "")
foreach(program belvane belvane-index)
  if(TARGET ${program})
    get_target_property(options ${program} LINK_OPTIONS)
    if("-static" IN_LIST options)
      list(APPEND static_programs ${program})
    endif()
  endif()
endforeach()
set(CPACK_BELVANE_STATIC_PROGRAMS "${static_programs}")
file(WRITE ${PROJECT_BINARY_DIR}/cpack_generator_checks.cmake [[
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_BELVANE_STATIC_PROGRAMS)
  message(FATAL_ERROR "statically linked (${CPACK_BELVANE_STATIC_PROGRAMS}): the Debian package "
    "takes dynamically linked programs; pack a build configured with -DBELVANE_STATIC=OFF")
endif()
]])
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack_generator_checks.cmake)

include(CPack)
