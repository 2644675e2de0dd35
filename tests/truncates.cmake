# SPDX-License-Identifier: MIT
# Builds the target truncates in BUILD_DIR, which links a call to ftruncate
# and to ftruncate64 with what intecho is linked with: the link must fail,
# on each of them, at the wrap that stands for it (LIBC: glibc or musl).
cmake_minimum_required(VERSION 3.25)
set(ENV{LC_ALL} C)
execute_process(COMMAND ${CMAKE_COMMAND} --build "${BUILD_DIR}" --target truncates
  OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE rc)
if(rc EQUAL 0)
  message(FATAL_ERROR "a program that calls ftruncate links as intecho does")
endif()
# musl's ftruncate64 is ftruncate itself.
set(wraps "__wrap_ftruncate([^6]|$)")
if(NOT LIBC STREQUAL "musl")
  list(APPEND wraps "__wrap_ftruncate64")
endif()
foreach(wrap ${wraps})
  if(NOT out MATCHES "${wrap}")
    message(FATAL_ERROR "the link failed, but not at ${wrap}:\n${out}")
  endif()
endforeach()
message(STATUS "the link fails at both wraps")
