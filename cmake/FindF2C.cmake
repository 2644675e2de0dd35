# SPDX-License-Identifier: MIT
# Finds libf2c, the FORTRAN 77 run-time library, as its static archive.
#
# Gives the imported target F2C::f2c (libf2c.a and the directory of f2c.h)
# and sets F2C_FOUND, F2C_LIBRARY and F2C_INCLUDE_DIR.
#
# Only the static archive will do: linked statically, libf2c costs a run far
# less than its shared library does.  libf2c_i2 (16-bit integers) is never
# taken.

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
endif()
