// SPDX-License-Identifier: MIT
// What makes intecho a well-behaved Unix filter where libf2c alone is not:
// standard output checked at exit, a standard input that waits, signals
// that end the run at once, and files that are never cut.
#include "filter.h"

// The C library's own headers, not C++'s wrappers of them: the musl build
// compiles against musl's headers alone.  They come before f2c.h, whose
// abs, min and max macros would break them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <f2c.h>

namespace {

// The reason of the first failed write to standard output, 0 while none
// is known: a later flush may succeed, leaving only the stream's error
// flag, or fail for another reason.
int write_errno = 0;

// The single place where standard output is flushed and checked before
// exit: a failed write, or a close that reports one late, shows only here,
// while the exit status can still say so.  Standard error stays open for
// the signal handlers below, whose word may come to the last moment.
void close_stdout()
{
    filter::flush_stdout();
    bool failed = ferror(stdout) != 0;
    if (close(STDOUT_FILENO) != 0) {
        failed = true;
        if (write_errno == 0)
            write_errno = errno;
    }
    if (failed && write_errno != 0)
        (void)fprintf(stderr, "intecho: write error: %s\n", strerror(write_errno));
    else if (failed)
        (void)fputs("intecho: write error\n", stderr);
    // exit() must not be called again from inside an exit handler.
    if (failed)
        _exit(1);
}

// A parent may leave standard input non-blocking (node, asyncio, a
// full-screen program that crashed on the terminal); read(2) then fails
// with EAGAIN, which libf2c takes for the end of input.  The flag belongs
// to the open file, which the parent shares, so it is left alone there:
// a pipe, FIFO or terminal is opened again, a file of intecho's own that
// blocks, in the same access mode, when that gives the same file (a /proc
// that is not the kernel's, a plain folder in a chroot, may give any).  A
// write-only one stays as it is, unreadable as when it blocks; so does
// anything that cannot be opened again (a socket, no /proc, a terminal's
// master side, which would open a new terminal, another user's pipe).
void block_stdin()
{
    const int flags = fcntl(STDIN_FILENO, F_GETFL);
    struct stat was = {};
    if (flags == -1 || (flags & O_NONBLOCK) == 0 || (flags & O_ACCMODE) == O_WRONLY ||
        fstat(STDIN_FILENO, &was) != 0)
        return;
    unsigned pty = 0;
    const bool terminal = isatty(STDIN_FILENO) != 0 && ioctl(STDIN_FILENO, TIOCGPTN, &pty) != 0;
    if (!S_ISFIFO(was.st_mode) && !terminal)
        return;
    // Read-write keeps a FIFO's writer: when intecho's descriptor is the
    // only one, a read-only one would read as ended.  O_NONBLOCK for the
    // open itself: a FIFO whose writer has gone would otherwise wait for a
    // new one.
    const int fd = open("/proc/self/fd/0", (flags & O_ACCMODE) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat now = {};
    if (fstat(fd, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino &&
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) == 0)
        (void)dup2(fd, STDIN_FILENO);
    (void)close(fd);
}

// libf2c's handlers for SIGINT and SIGTERM write their word through stdio
// and end through exit(), which flushes standard output again from inside
// the handler: what an interrupted write had already handed to the kernel
// comes out twice, and a write blocked on a full pipe keeps the program
// from ending.  These write the same word with write(2), only if it can go
// at once (standard error may be the full pipe itself, `2>&1', and is left
// blocking for the programs that share it), and end at once.  Another
// SIGINT or SIGTERM that comes meanwhile, should the word still wait,
// ends the run too.  While intecho waits for input nothing is pending on
// standard output.
template <size_t N> void die(const char (&word)[N])
{
    struct pollfd err = {STDERR_FILENO, POLLOUT, 0};
    if (poll(&err, 1, 0) == 1 && (err.revents & POLLOUT) != 0)
        (void)!write(STDERR_FILENO, word, N - 1);
    _exit(1);
}

void on_interrupt(int /*sig*/) { die("Interrupt\n"); }
void on_terminate(int /*sig*/) { die("Killed\n"); }

void catch_signals()
{
    // Neither signal is held back while a handler runs, and each goes back
    // to its default action once caught: a second one ends the run.
    struct sigaction action = {};
    action.sa_flags = SA_NODEFER | SA_RESETHAND;
    // SIGTERM is caught even when it was ignored on entry, as libf2c does;
    // SIGINT stays ignored then, as libf2c leaves it (and, as libf2c, tells
    // that from what it replaces).
    action.sa_handler = on_terminate;
    (void)sigaction(SIGTERM, &action, nullptr);
    action.sa_handler = on_interrupt;
    struct sigaction interrupt = {};
    if (sigaction(SIGINT, &action, &interrupt) == 0 && interrupt.sa_handler == SIG_IGN)
        (void)sigaction(SIGINT, &interrupt, nullptr);
}

} // namespace

void filter::start()
{
    // glibc has room for 32 handlers before it needs memory: this cannot
    // fail.  It runs before libf2c's f_exit, registered earlier.
    (void)atexit(close_stdout);
    // Fully buffered from the first write on, which is libf2c's: musl would
    // keep standard output line-buffered until then, and a failure inside
    // libf2c's write would lose its reason.  The prompt and the answer are
    // flushed where they must be out.
    (void)setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    block_stdin();
    catch_signals();
}

// libf2c's end of the read skips the rest of the record one getc() at a
// time, which costs a long line several times what reading it does.  This
// skips it a block at a time through standard input's own buffer, in the
// same constant memory, up to the line end but not past it: libf2c still
// reads that, so its end of record and end of input, and the file offset
// a run leaves behind, are what they were.
void filter::skip_rest_of_line()
{
    // fgets stops after a line end, at the end of input, or once it has
    // read a block less one byte, which then ends the block as its NUL.
    // Unless that full block ends in a line end, the line goes on; a block
    // that stopped short ends the line, unless the input ended first.
    // 1 KiB: with 4 KiB every whole run on musl took about 1% longer
    // (measured paired), and a long line goes no faster.
    char block[1024];
    char &nul = block[sizeof block - 1];
    for (nul = 'x'; fgets(block, sizeof block, stdin) != nullptr; nul = 'x') {
        const bool full = nul == '\0';
        if (full && block[sizeof block - 2] != '\n')
            continue;
        if (full || (feof(stdin) == 0 && ferror(stdin) == 0))
            (void)ungetc('\n', stdin);
        return;
    }
}

void filter::flush_stdout()
{
    errno = 0;
    if ((fflush(stdout) != 0 || ferror(stdout) != 0) && write_errno == 0)
        write_errno = errno;
}

// libf2c's f_exit, which runs at exit and on libf2c's abort path alike (end
// of input inside the field, SIGQUIT), closes every unit, and t_runc (its
// endfile.o) cuts each one counted as written at its current offset: for
// intecho's only units, the standard streams, that would empty a `2>>log',
// cut the rest of a `1<>file', and drop the lines other programs append to
// a shared log meanwhile.  intecho never truncates a file: this t_runc
// keeps libf2c's out of the link, and the link wraps ftruncate and
// ftruncate64 with nothing, so that any other truncation libf2c may come to
// make fails the link rather than comes back silently.  libf2c's t_runc
// also flushed the unit, through its seek: so does this one, or an answer
// formatted when the abort path comes would be lost, as abort() flushes
// nothing.  intecho writes unit 6 only, which libf2c preconnects to
// standard output.
extern "C" int t_runc(alist * /*unit*/)
{
    (void)fflush(stdout);
    return 0;
}
