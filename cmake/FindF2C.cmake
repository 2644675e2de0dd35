# SPDX-License-Identifier: MIT
# Finds libf2c, the FORTRAN 77 run-time library, as its static archive.
#
# Gives the imported target F2C::f2c (libf2c.a and the directory of f2c.h)
# and sets F2C_FOUND, F2C_LIBRARY and F2C_INCLUDE_DIR.
#
# Only the static archive will do: linked statically, libf2c costs a run far
# less than its shared library does, and the link can keep out of intecho
# what it replaces and wraps (t_runc, sig_die, ftruncate).  libf2c_i2
# (16-bit integers) is never taken.

find_path(F2C_INCLUDE_DIR NAMES f2c.h)
find_library(F2C_LIBRARY NAMES libf2c.a)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(F2C
  REQUIRED_VARS F2C_LIBRARY F2C_INCLUDE_DIR
  REASON_FAILURE_MESSAGE
    "libf2c.a and f2c.h come with Debian's libf2c2-dev: apt-get install libf2c2-dev")
mark_as_advanced(F2C_INCLUDE_DIR F2C_LIBRARY)

if(F2C_FOUND AND NOT TARGET F2C::f2c)
  add_library(F2C::f2c STATIC IMPORTED)
  set_target_properties(F2C::f2c PROPERTIES
    IMPORTED_LOCATION "${F2C_LIBRARY}"
    IMPORTED_LINK_INTERFACE_LANGUAGES C
    INTERFACE_INCLUDE_DIRECTORIES "${F2C_INCLUDE_DIR}")

  # libf2c's I/O keeps the file offsets f__cursor and f__hiwater as 64-bit
  # __off64_t, but Debian's libf2c2 on some 32-bit architectures (i386;
  # armel, armhf and mipsel before Debian 13) defines them in err.o as a
  # 4-byte off_t: err.c includes libf2c's sysdep1.h before any C library
  # header, so there it does not know yet that it is on glibc.  Every store
  # then overwrites the function pointer defined after them, and the first
  # read crashes.  Where the archive has that fault, every member's
  # references go to 8-byte objects of ours instead (--wrap works on data
  # too) and err.o's copies stay unused; an archive that is neither right
  # nor this known fault stops the build.
  execute_process(COMMAND "${CMAKE_READELF}" -sW "${F2C_LIBRARY}"
    OUTPUT_VARIABLE f2c_symbols RESULT_VARIABLE f2c_rc ERROR_QUIET)
  set(f2c_sizes)
  foreach(name f__cursor f__hiwater)
    # Num: Value Size Type Bind Vis Ndx Name, for the one definition: a
    # common symbol (COM; SCOM, small common, on MIPS) or one in a section.
    if(f2c_rc EQUAL 0 AND f2c_symbols MATCHES
       "\n *[0-9]+: [0-9a-f]+ +([0-9]+) OBJECT +GLOBAL +[A-Z]+ +(S?COM|[0-9]+) ${name}\n")
      list(APPEND f2c_sizes ${CMAKE_MATCH_1})
    else()
      list(APPEND f2c_sizes none)
    endif()
  endforeach()
  if(f2c_sizes STREQUAL "4;4")
    message(STATUS "libf2c.a defines f__cursor and f__hiwater with 4 bytes, not 8: "
      "linking intecho with 8-byte ones of its own")
    target_sources(F2C::f2c INTERFACE "${PROJECT_SOURCE_DIR}/src/f2c_offsets.c")
    target_link_options(F2C::f2c INTERFACE
      -Wl,--wrap=f__cursor -Wl,--wrap=f__hiwater)
  elseif(NOT f2c_sizes STREQUAL "8;8")
    message(FATAL_ERROR "${F2C_LIBRARY}: f__cursor and f__hiwater have sizes "
      "${f2c_sizes} as ${CMAKE_READELF} reads them; libf2c's I/O takes them for "
      "8-byte offsets, and a program linked with them would not work")
  endif()
endif()
