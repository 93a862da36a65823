# Cross build for FreeBSD 13.4 on amd64 with Debian's clang 19 and lld 19, against a FreeBSD
# sysroot (its headers, libc++'s headers and its C libraries):
#   cmake -S . -B build-freebsd -DCMAKE_TOOLCHAIN_FILE=cmake/freebsd-x86_64.cmake \
#       -DBELVANE_FREEBSD_SYSROOT=/path/to/freebsd-13.4-x86_64
# Every source is compiled for FreeBSD. No C++ runtime library is linked, so no program is made:
# each executable is linked by tests/freebsd/link_check.sh instead, which fails unless every
# symbol left undefined belongs to the C++ runtime.
set(CMAKE_SYSTEM_NAME FreeBSD)
set(CMAKE_SYSTEM_VERSION 13.4)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER clang-19)
set(CMAKE_CXX_COMPILER clang++-19)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-freebsd13.4)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-freebsd13.4)
set(CMAKE_CXX_FLAGS_INIT -stdlib=libc++)
set(CMAKE_LINKER ld.lld-19)

set(BELVANE_FREEBSD_SYSROOT "" CACHE PATH "FreeBSD 13.4 amd64 sysroot (usr/include, lib)")
# The compiler checks compile without linking, for want of a C++ runtime library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BELVANE_FREEBSD_SYSROOT_IN_USE)

get_property(belvane_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(NOT belvane_in_try_compile)
  set(sysroot "${BELVANE_FREEBSD_SYSROOT}")
  if(NOT sysroot)
    message(FATAL_ERROR "cmake/freebsd-x86_64.cmake needs a FreeBSD sysroot: "
      "-DBELVANE_FREEBSD_SYSROOT=/path/to/freebsd-13.4-x86_64")
  endif()
  if(NOT EXISTS "${sysroot}/usr/include/stdio.h"
     OR NOT EXISTS "${sysroot}/usr/include/c++/v1/cstdio"
     OR NOT EXISTS "${sysroot}/lib/libc.so.7")
    message(FATAL_ERROR "BELVANE_FREEBSD_SYSROOT \"${sysroot}\" is not a FreeBSD sysroot: "
      "it needs usr/include/stdio.h, usr/include/c++/v1/cstdio and lib/libc.so.7")
  endif()
  find_program(belvane_lld NAMES ld.lld-19 NO_CACHE)
  if(NOT belvane_lld)
    message(FATAL_ERROR "ld.lld-19 not found (Debian: apt-get install lld-19)")
  endif()

  # A sysroot copied without its symbolic links holds each link as a small file naming the
  # target (usr/include/stdint.h reads "sys/stdint.h"). Such a sysroot is used through a mirror
  # in the build folder: links to its files, and the stored links made real again.
  file(GLOB_RECURSE sysroot_files LIST_DIRECTORIES false RELATIVE "${sysroot}" "${sysroot}/*")
  set(stored_links "")
  foreach(name IN LISTS sysroot_files)
    if(IS_SYMLINK "${sysroot}/${name}")
      continue()
    endif()
    file(SIZE "${sysroot}/${name}" size)
    if(size LESS 256)
      file(READ "${sysroot}/${name}" target)
      get_filename_component(folder "${sysroot}/${name}" DIRECTORY)
      if(target MATCHES "^[A-Za-z0-9_.+/-]+$" AND EXISTS "${folder}/${target}")
        list(APPEND stored_links "${name}")
      endif()
    endif()
  endforeach()
  if(stored_links)
    set(mirror "${CMAKE_BINARY_DIR}/freebsd-sysroot")
    string(SHA256 listing "${sysroot};${sysroot_files};${stored_links}")
    set(made_for "")
    if(EXISTS "${mirror}.made-for")
      file(READ "${mirror}.made-for" made_for)
    endif()
    if(NOT made_for STREQUAL listing)
      list(LENGTH stored_links count)
      message(STATUS "FreeBSD sysroot: ${count} symbolic links are stored as files; "
        "using ${mirror}")
      file(REMOVE_RECURSE "${mirror}")
      foreach(name IN LISTS sysroot_files)
        get_filename_component(folder "${mirror}/${name}" DIRECTORY)
        file(MAKE_DIRECTORY "${folder}")
        if(name IN_LIST stored_links)
          file(READ "${sysroot}/${name}" target)
          file(CREATE_LINK "${target}" "${mirror}/${name}" SYMBOLIC)
        else()
          file(CREATE_LINK "${sysroot}/${name}" "${mirror}/${name}" SYMBOLIC)
        endif()
      endforeach()
      file(WRITE "${mirror}.made-for" "${listing}")
    endif()
    set(sysroot "${mirror}")
  endif()
  set(BELVANE_FREEBSD_SYSROOT_IN_USE "${sysroot}")
  set(BELVANE_FREEBSD_LINK_CHECK "${CMAKE_CURRENT_LIST_DIR}/../tests/freebsd/link_check.sh")
  cmake_path(NORMAL_PATH BELVANE_FREEBSD_LINK_CHECK)

  # Every executable goes through the link check; LINK_FLAGS (such as -static) do not apply.
  string(CONCAT CMAKE_CXX_LINK_EXECUTABLE "\"${BELVANE_FREEBSD_LINK_CHECK}\" \"${belvane_lld}\" "
    "\"${sysroot}\" <TARGET> <OBJECTS> <LINK_LIBRARIES>")
  set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")

  # GoogleTest and libc++'s runtime are not in the sysroot, and only the dynamic C library is.
  set(BELVANE_TESTS OFF)
  set(BELVANE_STATIC OFF)
endif()
set(CMAKE_SYSROOT "${BELVANE_FREEBSD_SYSROOT_IN_USE}")

# Only the sysroot's headers, libraries and packages are found, never the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
