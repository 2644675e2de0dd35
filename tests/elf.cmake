# SPDX-License-Identifier: MIT
# Checks what Debian's hardening-check cannot judge in the ELF file BINARY,
# as binutils' readelf shows it (whatever the architecture; llvm-readelf
# shows it otherwise): its linkage.  Without STATIC, a program that needs
# the C library and nothing else (libstdc++ above all, whose cost to a run
# bench/run.sh gives); on some ABIs (arm64, armhf) glibc keeps
# symbols that a hardened program uses, such as the stack protector's
# guard, in its dynamic loader, so the program interpreter may be needed
# too.  With STATIC, a static PIE with no program interpreter and no shared
# library, bound at start-up (BIND_NOW) and read-only after relocation
# (GNU_RELRO): hardening-check takes a static PIE for a shared library and
# looks for its stack protector among dynamic symbols it does not have.
cmake_minimum_required(VERSION 3.25)
# readelf's own words, whatever the user's locale would translate them to.
set(ENV{LC_ALL} C)
execute_process(COMMAND readelf -W -h -l -d "${BINARY}" OUTPUT_VARIABLE elf RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf ${BINARY} failed")
endif()

set(faults)
string(REGEX MATCHALL "Shared library: \\[[^]]+\\]" needed "${elf}")
string(REGEX REPLACE "Shared library: \\[([^]]+)\\]" "\\1" needed "${needed}")
if(STATIC)
  if(NOT elf MATCHES "Type: +DYN " OR NOT elf MATCHES "\\(FLAGS_1\\) +Flags:[^\n]* PIE")
    list(APPEND faults "not a PIE")
  endif()
  if(NOT elf MATCHES "\\(FLAGS\\)[^\n]* BIND_NOW" AND NOT elf MATCHES "\\(FLAGS_1\\) +Flags:[^\n]* NOW")
    list(APPEND faults "no BIND_NOW")
  endif()
  if(NOT elf MATCHES "\n +GNU_RELRO ")
    list(APPEND faults "no GNU_RELRO segment")
  endif()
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
if(STATIC)
  message(STATUS "${BINARY}: a static PIE, BIND_NOW, GNU_RELRO")
else()
  message(STATUS "${BINARY}: needs ${needed}")
endif()
