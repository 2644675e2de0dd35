# SPDX-License-Identifier: MIT
# The Debian releases are listed once, in .ci/releases, which CI checks:
# README's sentence that names them, "On a Debian 12 (bookworm), ...
# machine", must name those, by their code names in parentheses, in the
# same order.
#
# cmake -DSOURCE_DIR=... -P releases.cmake
cmake_minimum_required(VERSION 3.25)
file(STRINGS "${SOURCE_DIR}/.ci/releases" lines)
set(checked)
foreach(line IN LISTS lines)
  if(line MATCHES "^([a-z]+) ")
    list(APPEND checked ${CMAKE_MATCH_1})
  endif()
endforeach()
file(READ "${SOURCE_DIR}/README.md" readme)
string(REPLACE "\n" " " readme "${readme}")
if(NOT readme MATCHES "On a Debian ([^.:]*) machine")
  message(FATAL_ERROR "README.md has no sentence \"On a Debian ... machine\" naming the releases")
endif()
set(sentence "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "\\(([a-z]+)\\)" named "${sentence}")
string(REGEX REPLACE "[()]" "" named "${named}")
if(NOT named STREQUAL checked)
  message(FATAL_ERROR "README.md names the releases ${named} (\"${sentence}\"), "
    "but .ci/releases checks ${checked}")
endif()
message(STATUS "README.md names the releases that .ci/releases checks: ${checked}")
