# SPDX-License-Identifier: MIT
# Fails when BINARY needs a shared library outside ALLOWED (a |-list; empty:
# none at all), or when TYPE is given and the ELF type is another.
execute_process(COMMAND readelf -h -d "${BINARY}" OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf ${BINARY} failed")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
foreach(entry IN LISTS needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" lib "${entry}")
  if(NOT lib MATCHES "^(${ALLOWED})$")
    message(FATAL_ERROR "${BINARY} needs ${lib}")
  endif()
  message(STATUS "needs ${lib}")
endforeach()
if(TYPE AND NOT elf MATCHES "Type: +${TYPE} ")
  string(REGEX MATCH "Type: +[A-Z]+" type "${elf}")
  message(FATAL_ERROR "${BINARY} is of ELF ${type}, not ${TYPE}")
endif()
