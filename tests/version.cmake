# SPDX-License-Identifier: MIT
# The version is written once, in CMakeLists.txt's project(): the latest
# entry of NEWS, the upstream part of the latest entry of the Debian
# changelog (packaging/debian), and the manual's title line must name the
# same, and the manual the date of the NEWS entry.
#
# cmake -DVERSION=... -DSOURCE_DIR=... -P version.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${SOURCE_DIR}/NEWS" news REGEX "^intecho [0-9]" LIMIT_COUNT 1)
file(STRINGS "${SOURCE_DIR}/packaging/debian/changelog" debian LIMIT_COUNT 1)
set(faults)
if(NOT news MATCHES "^intecho ([^ ,]+)," OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
  list(APPEND faults "NEWS's latest entry is \"${news}\"")
endif()
# intecho ([EPOCH:]UPSTREAM[-REVISION]) DISTRIBUTION; urgency=...
if(NOT debian MATCHES "^intecho \\(([0-9]+:)?([^)-]+)(-[^)]*)?\\) " OR NOT CMAKE_MATCH_2 STREQUAL VERSION)
  list(APPEND faults "packaging/debian/changelog's latest entry is \"${debian}\"")
endif()
file(STRINGS "${SOURCE_DIR}/man/intecho.1" title REGEX "^\\.TH " LIMIT_COUNT 1)
string(REGEX MATCH "[0-9]+-[0-9]+-[0-9]+$" released "${news}")
if(NOT title STREQUAL ".TH INTECHO 1 ${released} \"intecho ${VERSION}\" \"User Commands\"")
  list(APPEND faults "man/intecho.1's title line is \"${title}\"")
endif()
if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "the version is ${VERSION} (CMakeLists.txt), but ${faults}")
endif()
