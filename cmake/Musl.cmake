# SPDX-License-Identifier: MIT
# intecho on musl (INTECHO_LIBC=musl): a fully static PIE on Debian's musl
# (musl-tools), with libf2c built for musl from Debian's own source package
# libf2c2, which INTECHO_LIBF2C_SOURCE names, by scripts/libf2c-musl, in the
# build folder, again whenever that source changes.  The configure fetches
# nothing.
#
# Fills the interface target intecho_libc with musl's headers and start-up,
# RELRO applied at start-up among it (src/relro.c), and points F2C_LIBRARY
# and F2C_INCLUDE_DIR at that libf2c.  The same g++ and gcc compile,
# against musl's headers alone (the sources use the C headers only); the
# link is spelled out, because Debian's musl-gcc.specs would quietly make a
# dynamic PIE of -static-pie.

string(REGEX REPLACE "-gnu.*$" "-musl" musl_triplet "${CMAKE_LIBRARY_ARCHITECTURE}")
set(musl_lib /usr/lib/${musl_triplet})
set(musl_include /usr/include/${musl_triplet})
if(NOT EXISTS ${musl_lib}/rcrt1.o OR NOT EXISTS ${musl_include}/stdio.h)
  message(FATAL_ERROR "INTECHO_LIBC=musl: no musl in ${musl_lib}: apt-get install musl-tools")
endif()
# What gcc links into every program: its own headers, start and end files
# and run-time library, as musl-gcc takes them.
foreach(file include crtbeginS.o crtendS.o libgcc.a)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=${file}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(MAKE_C_IDENTIFIER "gcc_${file}" var)
  set(${var} ${path})
endforeach()

set(INTECHO_LIBF2C_SOURCE "" CACHE PATH
  "Debian's source package libf2c2 for the musl build: its .dsc, or the folder unpacked from it")
if(NOT INTECHO_LIBF2C_SOURCE)
  message(FATAL_ERROR "INTECHO_LIBC=musl builds libf2c from Debian's source package libf2c2: "
    "give it as INTECHO_LIBF2C_SOURCE, its .dsc or the folder unpacked from it "
    "(apt-get source libf2c2; ./dev test-musl fetches it)")
endif()
set(dir ${PROJECT_BINARY_DIR}/libf2c-musl)
execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/libf2c-musl ${INTECHO_LIBF2C_SOURCE} ${dir}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "INTECHO_LIBC=musl: libf2c for musl was not built: "
    "scripts/libf2c-musl says why above, and ${dir}/log")
endif()
# An edit of the source configures again at the next build.
if(IS_DIRECTORY "${INTECHO_LIBF2C_SOURCE}")
  string(REPLACE "[" "[[]" f2c_source_glob "${INTECHO_LIBF2C_SOURCE}") # a '[' as it stands
  file(GLOB_RECURSE f2c_source_files "${f2c_source_glob}/*")
else()
  set(f2c_source_files "${INTECHO_LIBF2C_SOURCE}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${f2c_source_files})
set(F2C_LIBRARY ${dir}/libf2c.a CACHE FILEPATH "libf2c for musl" FORCE)
set(F2C_INCLUDE_DIR ${dir} CACHE PATH "f2c.h of libf2c for musl" FORCE)

target_compile_options(intecho_libc INTERFACE
  -nostdinc "SHELL:-isystem ${musl_include}" "SHELL:-isystem ${gcc_include}")
target_link_options(intecho_libc INTERFACE
  -nostdlib ${musl_lib}/rcrt1.o ${musl_lib}/crti.o ${gcc_crtbeginS_o})
target_link_libraries(intecho_libc INTERFACE
  ${musl_lib}/libc.a ${gcc_libgcc_a} ${gcc_crtendS_o} ${musl_lib}/crtn.o)
target_sources(intecho_libc INTERFACE ${PROJECT_SOURCE_DIR}/src/relro.c)
