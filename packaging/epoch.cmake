# SPDX-License-Identifier: MIT
# Read by cpack: the package's timestamps are SOURCE_DATE_EPOCH, taken from
# the changelog's latest entry when it is not set, as Debian's own packaging
# takes it (reproducible-builds.org's convention): the same tree packages
# to the same bytes, from a git checkout or an unpacked tarball alike.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_INTECHO_SOURCE_DIR}/packaging/changelog"
      -STimestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "no timestamp in packaging/changelog (dpkg-parsechangelog: ${rc})")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
endif()
