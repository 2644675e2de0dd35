# SPDX-License-Identifier: MIT
# Packages the build in BUILD_DIR and checks what installing it gives: the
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

# A folder of this run's own, so that `make package' and other test runs
# can go on beside it.  The tree is staged as the package's install step
# would stage it, but without building: the tests run what is built.
run(mktemp -d "${BUILD_DIR}/package-test.XXXXXX")
string(STRIP "${out}" dir)
run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${dir}/stage" --strip)
string(REGEX REPLACE "^/" "" prefix "${PREFIX}")
run(${CPACK} --config "${BUILD_DIR}/CPackConfig.cmake" -B "${dir}"
  -D CPACK_INSTALL_CMAKE_PROJECTS= -D "CPACK_INSTALLED_DIRECTORIES=${dir}/stage\\;${prefix}")
# The architecture intecho is built for, not always this machine's.
set(deb "${dir}/intecho_${VERSION}_${ARCH}.deb")
if(NOT EXISTS "${deb}")
  file(GLOB debs "${dir}/*.deb")
  message(FATAL_ERROR "no ${deb}, but: ${debs}")
endif()
run(dpkg-deb -f "${deb}" Architecture)
if(NOT out STREQUAL "${ARCH}\n")
  message(FATAL_ERROR "${deb} says Architecture: ${out}")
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

set(root "${dir}/root")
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
# Through the suite's wrapper: qemu-user for a foreign architecture.
separate_arguments(wrapper UNIX_COMMAND "$ENV{INTECHO_TEST_WRAPPER}")
execute_process(COMMAND ${wrapper} "${root}/usr/bin/intecho" INPUT_FILE "${root}/input"
  OUTPUT_VARIABLE answer RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT answer STREQUAL "  Please enter AN INTEGER \n    7\n")
  message(FATAL_ERROR "the packaged intecho answered \"${answer}\" (status ${rc})")
endif()
message(STATUS "intecho_${VERSION}_${ARCH}.deb: Depends ${depends}")
file(REMOVE_RECURSE "${dir}")
