# SPDX-License-Identifier: MIT
# Checks the ELF file BINARY as readelf shows it: position-independent,
# bound at start-up (BIND_NOW), read-only after relocation (GNU_RELRO),
# with fortified C library calls when FORTIFIED is set; with STATIC set, a
# static PIE with no program interpreter and no shared library; otherwise
# one that needs the C library and nothing else (libstdc++ above all would
# cost a run many times what the program does).  On some ABIs (arm64,
# armhf) glibc keeps symbols that a hardened program uses, such as the stack
# protector's guard, in its dynamic loader: the program interpreter may be
# needed too.
execute_process(COMMAND readelf -W -h -l -d -s "${BINARY}" OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf ${BINARY} failed")
endif()

set(faults)
if(NOT elf MATCHES "Type: +DYN " OR NOT elf MATCHES "\\(FLAGS_1\\) +Flags:[^\n]* PIE")
  list(APPEND faults "not a PIE")
endif()
if(NOT elf MATCHES "\\(FLAGS\\)[^\n]* BIND_NOW" AND NOT elf MATCHES "\\(FLAGS_1\\) +Flags:[^\n]* NOW")
  list(APPEND faults "no BIND_NOW")
endif()
if(NOT elf MATCHES "\n +GNU_RELRO ")
  list(APPEND faults "no GNU_RELRO segment")
endif()
if(FORTIFIED AND NOT elf MATCHES " __[a-z]+_chk(@[^\n]*)?\n")
  list(APPEND faults "no fortified call")
endif()

string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" needed "${needed}")
if(STATIC)
  if(elf MATCHES "\n +INTERP ")
    list(APPEND faults "a program interpreter")
  endif()
  if(needed)
    list(APPEND faults "needs ${needed}")
  endif()
else()
  set(libc ${needed})
  if(elf MATCHES "\\[Requesting program interpreter: [^]\n]*/([^]/\n]+)\\]")
    list(REMOVE_ITEM libc "${CMAKE_MATCH_1}")
  endif()
  if(NOT libc STREQUAL "libc.so.6")
    list(APPEND faults "needs ${needed}, not libc.so.6 alone (with its loader)")
  endif()
endif()

if(faults)
  list(JOIN faults "; " faults)
  message(FATAL_ERROR "${BINARY}: ${faults}")
endif()
message(STATUS "${BINARY}: PIE, BIND_NOW, GNU_RELRO, fortified, needs: ${needed}")
