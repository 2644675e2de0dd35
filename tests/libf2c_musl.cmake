# SPDX-License-Identifier: MIT
# scripts/libf2c-musl builds libf2c again when its source changes, keeps it
# while the source stays the same, and says why it refuses a source, on
# standard error and in its log.
cmake_minimum_required(VERSION 3.25)
set(work "${WORK}")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
if(SOURCE MATCHES "\\.dsc$")
  execute_process(COMMAND dpkg-source -x "${SOURCE}" "${work}/source" OUTPUT_QUIET)
else()
  file(COPY "${SOURCE}/" DESTINATION "${work}/source")
endif()

# libf2c(WHAT EXPECTED SOURCE): runs the script on SOURCE, into one folder;
# what it says must match EXPECTED.
function(libf2c what expected source)
  execute_process(COMMAND "${SCRIPT}" "${source}" "${work}/built"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT "${out}${err}" MATCHES "${expected}")
    message(FATAL_ERROR "${what}: libf2c-musl said (status ${rc}) \"${out}${err}\", "
      "where \"${expected}\" was expected")
  endif()
endfunction()

libf2c("the first build" "^libf2c-musl: built " "${work}/source")
libf2c("the same source again" "^$" "${work}/source")
file(APPEND "${work}/source/s_stop.c" "/* edited */\n")
libf2c("an edited source" "^libf2c-musl: built " "${work}/source")
file(MAKE_DIRECTORY "${work}/not-libf2c")
libf2c("a folder without makefile.u" "not libf2c's source \\(no makefile.u\\)" "${work}/not-libf2c")
file(READ "${work}/built/log" log)
if(NOT log MATCHES "no makefile.u")
  message(FATAL_ERROR "the log of a refused source does not say why: \"${log}\"")
endif()
file(REMOVE_RECURSE "${work}")
