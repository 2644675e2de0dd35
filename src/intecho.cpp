// SPDX-License-Identifier: MIT
// intecho: asks for an integer, reads it from a five-column field under
// the FORTRAN 77 edit descriptor I5, and writes it back in five columns,
// or reports that the field held no integer.
//
// All I/O is libf2c's formatted sequential I/O on its preconnected units
// 5 (standard input) and 6 (standard output).  libf2c's own main enters
// MAIN__ below, after it has set up its signal handlers and units.

// The C headers come before f2c.h, whose abs, min and max macros would
// break them.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "libf2c.h"

// libf2c takes the item length as the item's size; I5 wants a 32-bit
// integer (libf2c_i2's 16-bit lengths would not do).
static_assert(sizeof(integer) == 4, "integer must be 32 bits");
static_assert(sizeof(ftnlen) == 4, "ftnlen must be 32 bits");

namespace {

// Format texts.  Byte 0x02 delimits a character string, like an apostrophe.
constexpr char fmt_35[] = "(1X,\002 Please enter AN INTEGER \002)";
constexpr char fmt_36[] = "(I5)";
constexpr char fmt_37[] = "(I5)";
constexpr char fmt_20[] = "(1X,\002 HAD AN ERROR IN THE INPUT DATA \002)";

// Control lists: {cierr, ciunit, ciend, cifmt, cirec}.  Only the read asks
// for an error status back; everything else libf2c treats as fatal.
// cifmt is not const in f2c.h, but libf2c never writes through it.
constexpr cilist io_prompt = {0, 6, 0, const_cast<char *>(fmt_35), 0};
constexpr cilist io_read = {1, 5, 0, const_cast<char *>(fmt_36), 0};
constexpr cilist io_echo = {0, 6, 0, const_cast<char *>(fmt_37), 0};
constexpr cilist io_report = {0, 6, 0, const_cast<char *>(fmt_20), 0};

constexpr ftnint one = 1;

// The reason of the first failed write to standard output, 0 while none
// is known: a later flush may succeed, leaving only the stream's error
// flag, or fail for another reason.
int write_errno = 0;

// Flushes standard output, noting the reason if this is its first failure.
void flush_stdout()
{
    errno = 0;
    if ((fflush(stdout) != 0 || ferror(stdout) != 0) && write_errno == 0)
        write_errno = errno;
}

// Closes fd and leaves /dev/null in its place, so that the stream on it
// stays usable; false when the close reported an error.
bool detach(int fd)
{
    const bool closed = close(fd) == 0 || errno == EBADF;
    const int reason = errno;
    // Lands on fd itself unless a lower descriptor is free.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0 && null != fd) {
        (void)dup2(null, fd);
        (void)close(null);
    }
    errno = reason;
    return closed;
}

// Runs at exit before libf2c's own exit handler, which cuts every seekable
// unit it counts as written at the unit's current offset: that would empty
// a log on `2>>log', cut the rest of a file on `1<>file', and drop the
// lines of other programs appending to the same file.  So standard output
// is flushed and checked here, then standard output and standard error are
// detached, leaving libf2c nothing to cut.  A failed write shows only here,
// while the exit status can still say so.
void close_stdout()
{
    flush_stdout();
    bool failed = ferror(stdout) != 0;
    if (!detach(STDOUT_FILENO)) {
        failed = true;
        if (write_errno == 0)
            write_errno = errno;
    }
    if (failed && write_errno != 0)
        (void)fprintf(stderr, "intecho: write error: %s\n", strerror(write_errno));
    else if (failed)
        (void)fputs("intecho: write error\n", stderr);
#ifndef INTECHO_SANITIZE
    // AddressSanitizer writes its report on standard error after this.
    if (ferror(stderr) != 0 || !detach(STDERR_FILENO))
        failed = true;
#endif
    // exit() must not be called again from inside an exit handler.
    if (failed)
        _exit(1);
}

} // namespace

extern "C" int MAIN__()
{
    integer s;

    // glibc has room for 32 handlers before it needs memory: this cannot fail.
    (void)atexit(close_stdout);

    s_wsfe(&io_prompt);
    e_wsfe();
    // The prompt must be out before we wait, on a pipe or file as well.
    flush_stdout();

    integer status = s_rsfe(&io_read);
    if (status == 0)
        status = do_fio(&one, reinterpret_cast<char *>(&s), sizeof s);
    if (status == 0)
        status = e_rsfe();

    if (status == 0) {
        s_wsfe(&io_echo);
        do_fio(&one, reinterpret_cast<char *>(&s), sizeof s);
        e_wsfe();
    } else {
        s_wsfe(&io_report);
        e_wsfe();
    }

    s_stop("", 0);
}
