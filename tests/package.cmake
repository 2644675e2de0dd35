# SPDX-License-Identifier: MIT
# Builds the .deb from BUILD_DIR and checks what installing it gives: the
# program, its manual, its changelog and the copyright of intecho and of
# the libf2c linked in, depending on the C library alone, and a program
# that answers.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "${cmd} failed (${rc}):\n${out}${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

run(dpkg --print-architecture)
string(STRIP "${out}" arch)
set(deb "${BUILD_DIR}/intecho_${VERSION}_${arch}.deb")
file(REMOVE "${deb}")
run(${CPACK} --config "${BUILD_DIR}/CPackConfig.cmake" -B "${BUILD_DIR}")
if(NOT EXISTS "${deb}")
  message(FATAL_ERROR "no ${deb}")
endif()

run(dpkg-deb -c "${deb}")
string(REGEX MATCHALL "\\./[^\n]*[^/\n]\n" files "${out}")
string(REPLACE "\n" "" files "${files}")
set(expected ./usr/bin/intecho ./usr/share/doc/intecho/changelog.gz
  ./usr/share/doc/intecho/copyright ./usr/share/man/man1/intecho.1.gz)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "the package holds ${files}, not ${expected}")
endif()

run(dpkg-deb -f "${deb}" Depends)
string(STRIP "${out}" depends)
if(NOT depends MATCHES "^libc6( \\(>= [0-9.]+\\))?$")
  message(FATAL_ERROR "Depends: ${depends}")
endif()

set(root "${BUILD_DIR}/package-test")
file(REMOVE_RECURSE "${root}")
run(dpkg-deb -x "${deb}" "${root}")
# Two stanzas: intecho's under Expat, libf2c's under its AT&T notice.
file(READ "${root}/usr/share/doc/intecho/copyright" copyright)
string(REGEX MATCHALL "(^|\n)Files: [^\n]*" stanzas "${copyright}")
list(LENGTH stanzas count)
if(NOT count EQUAL 2
   OR NOT copyright MATCHES "\nFiles: \\*\nCopyright: 2026 the intecho authors\nLicense: Expat\n Permission is hereby granted"
   OR NOT copyright MATCHES "\nCopyright: [^\n]*AT&T[^\n]*\nLicense: ATT\n Permission to use, copy, modify")
  message(FATAL_ERROR "the package's copyright file:\n${copyright}")
endif()

file(WRITE "${root}/input" "7\n")
execute_process(COMMAND "${root}/usr/bin/intecho" INPUT_FILE "${root}/input"
  OUTPUT_VARIABLE answer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT answer STREQUAL "  Please enter AN INTEGER \n    7\n")
  message(FATAL_ERROR "the packaged intecho answered \"${answer}\" (status ${rc})")
endif()
message(STATUS "${deb}: Depends ${depends}")
