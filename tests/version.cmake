# SPDX-License-Identifier: MIT
# The version is written once, in CMakeLists.txt's project(): the latest
# entry of NEWS, and the upstream part of the latest entry of the Debian
# changelog (packaging/debian), must name the same.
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
if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "the version is ${VERSION} (CMakeLists.txt), but ${faults}")
endif()
