# SPDX-License-Identifier: MIT
# Debian's hardening=+all, as dpkg-buildflags gives it, for intecho and the
# benchmark's plain C programs alike.  Each flag is added where the
# caller's own flags (CFLAGS, CXXFLAGS, LDFLAGS, the build type's) say
# nothing of its kind, and only there: a kind they give stands as given
# and reaches the compiler once; a kind they leave out comes from here
# (Debian 12's dpkg-buildflags gives neither -fstack-clash-protection nor
# -fcf-protection, which its package build then gets here).  The status
# line says which were added.  Stack clash and control-flow protection
# exist on some architectures only (control flow: CET on x86, PAC and BTI
# on arm64), so each is used where the compiler takes it.
include(CheckPIESupported)
check_pie_supported()
include(CheckCompilerFlag)
include(CheckSourceCompiles)
add_library(intecho_hardening INTERFACE)
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
foreach(lang C CXX)
  set(given_${lang} " ${CMAKE_${lang}_FLAGS} ${CMAKE_${lang}_FLAGS_${build_type}} ")
endforeach()
set(given_link " ${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${build_type}} ")
set(CMAKE_REQUIRED_QUIET ON)
set(taken)
# harden_compile(FLAG KIND): FLAG for each language whose given flags hold
# none of KIND (a regular expression) and, unless it is a warning, which
# every compiler knows, whose compiler takes it.
function(harden_compile flag kind)
  foreach(lang C CXX)
    string(MAKE_C_IDENTIFIER "INTECHO_HAS${flag}_${lang}" has)
    if(NOT given_${lang} MATCHES " ${kind}")
      if(NOT flag MATCHES "^-W")
        # clang takes a flag of another architecture's with a warning only.
        set(CMAKE_REQUIRED_FLAGS)
        if(CMAKE_${lang}_COMPILER_ID MATCHES "Clang")
          set(CMAKE_REQUIRED_FLAGS -Werror=unused-command-line-argument)
        endif()
        check_compiler_flag(${lang} ${flag} ${has})
      else()
        set(${has} ON)
      endif()
      if(${has})
        target_compile_options(intecho_hardening INTERFACE $<$<COMPILE_LANGUAGE:${lang}>:${flag}>)
        set(taken ${taken} ${flag} PARENT_SCOPE)
      endif()
    endif()
  endforeach()
endfunction()
harden_compile(-fstack-protector-strong "-f(no-)?stack-protector")
harden_compile(-Wformat "-W(no-)?format[ =]")
harden_compile(-Werror=format-security "-W(no-)?(error=)?format-security")
harden_compile(-fstack-clash-protection "-f(no-)?stack-clash-protection")
harden_compile(-fcf-protection "-fcf-protection")
harden_compile(-mbranch-protection=standard "-mbranch-protection")
# Fortification needs optimisation, as glibc's headers tell from
# __OPTIMIZE__; AddressSanitizer checks the same calls itself; musl has no
# fortified functions (Debian has no fortify headers for it).
set(CMAKE_REQUIRED_FLAGS "${CMAKE_C_FLAGS_${build_type}}")
unset(INTECHO_OPTIMIZED CACHE) # the build type may have changed since
check_source_compiles(C "#ifndef __OPTIMIZE__\n#error\n#endif\nint main(void) { return 0; }"
  INTECHO_OPTIMIZED)
unset(CMAKE_REQUIRED_FLAGS)
if(INTECHO_OPTIMIZED AND NOT INTECHO_SANITIZE AND INTECHO_LIBC STREQUAL "glibc"
   AND NOT "${given_C}${given_CXX}" MATCHES " -[DU]_FORTIFY_SOURCE")
  target_compile_definitions(intecho_hardening INTERFACE _FORTIFY_SOURCE=2)
  list(APPEND taken -D_FORTIFY_SOURCE=2)
endif()
if(NOT given_link MATCHES "-z,(no)?relro[ ,]")
  target_link_options(intecho_hardening INTERFACE -Wl,-z,relro)
  list(APPEND taken -Wl,-z,relro)
endif()
if(NOT given_link MATCHES "-z,(now|lazy)[ ,]")
  target_link_options(intecho_hardening INTERFACE -Wl,-z,now)
  list(APPEND taken -Wl,-z,now)
endif()
unset(CMAKE_REQUIRED_QUIET)
list(REMOVE_DUPLICATES taken)
list(JOIN taken " " shown)
if(NOT taken)
  set(shown "none (the caller's flags have them all)")
endif()
message(STATUS "Hardening added to the caller's flags: ${shown}")
