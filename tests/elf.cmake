# SPDX-License-Identifier: MIT
# Checks the ELF file BINARY as binutils' readelf shows it (whatever the
# architecture; llvm-readelf shows it otherwise): position-independent,
# bound at start-up (BIND_NOW), read-only after relocation (GNU_RELRO);
# with STATIC set, a static PIE with no program interpreter and no shared
# library; otherwise one that needs the C library and nothing else
# (libstdc++ above all would cost a run many times what the program does).
# On some ABIs (arm64, armhf) glibc keeps symbols that a hardened program
# uses, such as the stack protector's guard, in its dynamic loader: the
# program interpreter may be needed too.
#
# With FORTIFIED set, intecho's own OBJECTS (|-separated; libf2c is not
# built here) are judged as hardening-check judges a program: if they call
# functions that the C library LIBC has checked versions of (__NAME_chk),
# some of those calls are to the checked versions.
cmake_minimum_required(VERSION 3.25)
# readelf's own words, whatever the user's locale would translate them to.
set(ENV{LC_ALL} C)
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
if(FORTIFIED)
  execute_process(COMMAND readelf -W --dyn-syms "${LIBC}" OUTPUT_VARIABLE libc RESULT_VARIABLE rc)
  string(REGEX MATCHALL " __[a-z0-9_]+_chk@" checked "${libc}")
  string(REGEX REPLACE " __([a-z0-9_]+)_chk@" "\\1" checked "${checked}")
  if(NOT rc EQUAL 0 OR NOT checked)
    message(FATAL_ERROR "readelf ${LIBC} shows no __NAME_chk functions")
  endif()
  set(protected)
  set(unprotected)
  string(REPLACE "|" ";" objects "${OBJECTS}")
  foreach(object ${objects})
    execute_process(COMMAND readelf -W -s "${object}" OUTPUT_VARIABLE symbols)
    # Num: Value Size Type Bind Vis Ndx Name, for what the object calls.
    string(REGEX MATCHALL " UND [A-Za-z0-9_]+" called "${symbols}")
    string(REPLACE " UND " "" called "${called}")
    foreach(name ${called})
      # ppc64el's IEEE 128-bit long double has checked printf-like
      # functions of its own: __NAME_chkieee128.
      if(name MATCHES "^__(.+)_chk(ieee128)?$" AND CMAKE_MATCH_1 IN_LIST checked)
        list(APPEND protected ${name})
      elseif(name IN_LIST checked)
        list(APPEND unprotected ${name})
      endif()
    endforeach()
  endforeach()
  if(unprotected AND NOT protected)
    list(JOIN unprotected " " unprotected)
    list(APPEND faults "not fortified: ${unprotected}")
  endif()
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
if(FORTIFIED)
  list(JOIN protected " " protected)
  set(fortified ", fortified: ${protected}")
endif()
message(STATUS "${BINARY}: PIE, BIND_NOW, GNU_RELRO${fortified}, needs: ${needed}")
