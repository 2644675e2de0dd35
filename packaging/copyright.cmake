# SPDX-License-Identifier: MIT
# Writes the package's copyright file in Debian's machine-readable format:
# intecho under the MIT (Expat) licence from LICENSE, and the libf2c code
# linked into the binary under the notice that Debian's libf2c2 package
# states for it, taken from the installed copy.
#
# cmake -DLICENSE=... -DF2C_COPYRIGHT=... -DOUT=... -P copyright.cmake

file(READ "${LICENSE}" mit)
# The licence text proper starts at the permission grant.
string(FIND "${mit}" "Permission is hereby granted" start)
if(start LESS 0)
  message(FATAL_ERROR "${LICENSE} holds no MIT permission notice")
endif()
string(SUBSTRING "${mit}" ${start} -1 mit)
string(STRIP "${mit}" mit)
# Continuation lines start with a blank; an empty line is a lone dot.
string(REGEX REPLACE "\n\n" "\n.\n" mit "${mit}")
string(REGEX REPLACE "\n" "\n " mit "${mit}")

file(READ "${F2C_COPYRIGHT}" f2c)
string(FIND "${f2c}" "\nFiles: *\n" start)
if(start LESS 0)
  message(FATAL_ERROR "${F2C_COPYRIGHT} has no stanza for Files: *")
endif()
math(EXPR start "${start} + 10")
string(SUBSTRING "${f2c}" ${start} -1 f2c)
string(FIND "${f2c}" "\n\n" end)
string(SUBSTRING "${f2c}" 0 ${end} f2c)
string(STRIP "${f2c}" f2c)
if(NOT f2c MATCHES "^Copyright:.*\nLicense: ")
  message(FATAL_ERROR "${F2C_COPYRIGHT}: the stanza for Files: * has no Copyright and License")
endif()

file(WRITE "${OUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: intecho

Files: *
Copyright: 2026 the intecho authors
License: Expat
 ${mit}

Files: libf2c/*
${f2c}
Comment: libf2c, the FORTRAN 77 run-time library, is linked into
 /usr/bin/intecho from Debian's libf2c2-dev; this is its notice as
 Debian's libf2c2 package states it.
")
