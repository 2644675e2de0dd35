# SPDX-License-Identifier: MIT
# What `cmake --install` puts under DESTDIR with the prefix /usr/local: the
# program, runnable, and its manual page, and nothing else.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${STAGE}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${STAGE}"
                        ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix /usr/local
                OUTPUT_QUIET RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD_DIR} failed")
endif()
# Listed by find, not GLOB: a '[' in the build's path would make a pattern.
execute_process(COMMAND find . ! -type d WORKING_DIRECTORY "${STAGE}"
  OUTPUT_VARIABLE installed OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "./" "" installed "${installed}")
string(REPLACE "\n" ";" installed "${installed}")
list(SORT installed)
set(expected usr/local/bin/intecho usr/local/share/man/man1/intecho.1)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "installed ${installed}, not ${expected}")
endif()
execute_process(COMMAND test -x "${STAGE}/usr/local/bin/intecho" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "bin/intecho is installed without leave to run it")
endif()
file(REMOVE_RECURSE "${STAGE}")
