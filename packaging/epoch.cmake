# SPDX-License-Identifier: MIT
# Read by cpack: the package's timestamps are SOURCE_DATE_EPOCH, taken from
# the last commit when it is not set (reproducible-builds.org's convention).
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_INTECHO_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc ERROR_QUIET)
  if(rc EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  else()
    message(WARNING "not a git checkout and SOURCE_DATE_EPOCH unset: "
      "the package carries the time of the build")
  endif()
endif()
