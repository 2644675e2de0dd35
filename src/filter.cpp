// SPDX-License-Identifier: MIT
// What makes intecho a well-behaved Unix filter where libf2c alone is not,
// in the order a run meets it.  The manual says what each does for users.
#include "filter.h"

// The C library's headers, not C++'s (the musl build has musl's alone),
// before f2c.h, whose abs, min and max macros would break them.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "libf2c.h"

namespace {

// libf2c's main gives SIGINT and SIGQUIT its handlers before it puts back
// SIG_IGN where either was ignored: one that came in between would end the
// run.  So, before main, an ignored one is blocked until catch_signals.
sigset_t ignored_on_entry;
sigset_t mask_on_entry;
bool held_on_entry = false;

// sigaction(sig, NULL, &old) fails only where a fault is injected; then
// catch_signals asks again what libf2c's main has put back.
sigset_t looked_at_on_entry;

__attribute__((constructor)) void hold_ignored_signals()
{
    (void)sigemptyset(&ignored_on_entry);
    (void)sigemptyset(&looked_at_on_entry);
    bool any = false;
    const int signals[] = {SIGINT, SIGQUIT};
    for (const int sig : signals) {
        struct sigaction was = {};
        if (sigaction(sig, nullptr, &was) != 0)
            continue;
        (void)sigaddset(&looked_at_on_entry, sig);
        if (was.sa_handler == SIG_IGN) {
            (void)sigaddset(&ignored_on_entry, sig);
            any = true;
        }
    }
    if (any)
        held_on_entry = sigprocmask(SIG_BLOCK, &ignored_on_entry, &mask_on_entry) == 0;
}

// The reason of standard output's first failed write, 0 while none is
// known: a later flush may leave only the stream's error flag.
int write_errno = 0;

// Set while the prompt is held (flush_prompt): standard output may share
// standard input's offset (`<>f >&0'), which is put right after the line
// read, not after the read-ahead, before anything is written.
bool output_is_input = false;

// Where a flush is, for libf2c's abort path (SIGQUIT), which flushes again
// through t_runc: there fflush(stdin) would seek twice, and a write that
// the C library has not counted yet would come out twice.
enum : uint8_t { idle, placing_input, writing };
volatile sig_atomic_t flushing = idle;
volatile off_t input_at;

// Standard input's offset put right after what was read of it, as fflush
// does for a seekable input stream; input_at is where, for t_runc.  Once
// done, doing it again changes nothing.
void place_input()
{
    input_at = ftello(stdin);
    flushing = placing_input;
    (void)fflush(stdin);
}

void flush_stdout()
{
    if (output_is_input)
        place_input();
    flushing = writing;
    errno = 0;
    if ((fflush(stdout) != 0 || ferror(stdout) != 0) && write_errno == 0)
        write_errno = errno;
    flushing = idle;
}

// Set once the prompt is formatted: every exit from then on has a line to
// write, and none before (libf2c's SIGINT and SIGTERM in the start-up).
bool prompted = false;

// Whether a write to standard output waits for room where poll says there
// is none: on a blocking pipe, FIFO, terminal or socket that is not
// listening, open for writing.  Elsewhere poll may never say so (a
// descriptor open for reading only, a listening socket, /dev/random, the
// kernel's event descriptors), and the write goes, or fails, at once.
bool write_waits_for_room()
{
    // F_GETFL cannot fail: poll has already answered for a descriptor that
    // is not open.
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    struct stat out = {};
    if ((flags & O_NONBLOCK) != 0 || (flags & O_ACCMODE) == O_RDONLY ||
        fstat(STDOUT_FILENO, &out) != 0)
        return false;
    if (S_ISSOCK(out.st_mode)) {
        int listening = 1;
        socklen_t size = sizeof listening;
        return getsockopt(STDOUT_FILENO, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 &&
               listening == 0;
    }
    return S_ISFIFO(out.st_mode) || (S_ISCHR(out.st_mode) && isatty(STDOUT_FILENO) != 0);
}

// Room for what is pending, waited for before the write, so that the abort
// path can tell a line not yet written; what is pending is less than
// PIPE_BUF, which a pipe takes whole.
void wait_for_room()
{
    struct pollfd out = {};
    out.fd = STDOUT_FILENO;
    out.events = POLLOUT;
    if (poll(&out, 1, 0) != 0 || !write_waits_for_room())
        return;
    (void)poll(&out, 1, -1);
}

// At exit, before f_exit: a failed write, or a close that reports one
// late, makes status 1.  Standard error stays open for the signal handlers.
void close_stdout()
{
    if (prompted)
        wait_for_room();
    flush_stdout();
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

// /dev/tty, /dev/console and /dev/tty0 may give another terminal than the
// one given, which the kernel cannot always tell apart: never reopened.
bool names_a_terminal_of_the_moment(const struct stat &was)
{
    return was.st_rdev == makedev(5, 0) || was.st_rdev == makedev(5, 1) ||
           was.st_rdev == makedev(4, 0);
}

// O_NONBLOCK left by a parent makes libf2c take EAGAIN for the end of
// input, or lose the prompt: the file, opened again, is waited on instead,
// the parent's descriptor left as it is.
void reopen_blocking(int fd, bool pipes_too)
{
    const int flags = fcntl(fd, F_GETFL);
    struct stat was = {};
    if (flags == -1 || (flags & O_NONBLOCK) == 0 || fstat(fd, &was) != 0)
        return;
    // The side of a terminal that programs use: a device's, or a
    // pseudo-terminal's slave side; its master side answers TIOCGPTN.
    unsigned pty = 0;
    const bool slave_side = isatty(fd) != 0 && ioctl(fd, TIOCGPTN, &pty) != 0;
    const bool reopened = (slave_side && !names_a_terminal_of_the_moment(was)) ||
                          (pipes_too && S_ISFIFO(was.st_mode));
    if (!reopened)
        return;
    char path[] = "/proc/self/fd/N";
    path[sizeof path - 2] = char('0' + fd);
    // With `2>&-' the new descriptor may be 2, where a handler's word would
    // go into this file: then signals wait for the open, else none does.
    sigset_t was_blocked = {};
    sigset_t all = {};
    (void)sigfillset(&all);
    const bool held =
        fcntl(STDERR_FILENO, F_GETFD) == -1 && sigprocmask(SIG_SETMASK, &all, &was_blocked) == 0;
    // The same access mode: a FIFO that intecho alone writes would read as
    // ended.  O_NONBLOCK only so that the open waits for no FIFO writer.
    const int again = open(path, (flags & O_ACCMODE) | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (again >= 0) {
        struct stat now = {};
        if (fstat(again, &now) == 0 && now.st_dev == was.st_dev && now.st_ino == was.st_ino &&
            fcntl(again, F_SETFL, 0) == 0)
            (void)dup2(again, fd);
        (void)close(again);
    }
    if (held)
        (void)sigprocmask(SIG_SETMASK, &was_blocked, nullptr);
}

// libf2c's SIGINT and SIGTERM handlers end through exit(), whose flush
// would write an interrupted line twice or wait on a full pipe: these
// write libf2c's word only if it goes at once (`2>&1' may be that pipe),
// and drop what is pending.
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
    // A second signal, while the word waits, ends the run.
    struct sigaction action = {};
    action.sa_flags = SA_NODEFER | SA_RESETHAND;
    // As libf2c: SIGTERM caught even if ignored on entry, SIGINT not.
    action.sa_handler = on_terminate;
    (void)sigaction(SIGTERM, &action, nullptr);
    struct sigaction now = {};
    const bool sigint_ignored =
        sigismember(&looked_at_on_entry, SIGINT) == 1
            ? sigismember(&ignored_on_entry, SIGINT) == 1
            : sigaction(SIGINT, nullptr, &now) != 0 || now.sa_handler == SIG_IGN;
    if (!sigint_ignored) {
        action.sa_handler = on_interrupt;
        (void)sigaction(SIGINT, &action, nullptr);
    }
    if (held_on_entry)
        (void)sigprocmask(SIG_SETMASK, &mask_on_entry, nullptr);
}

// libf2c's end of the record, which s_rsfe puts in f__doend.
int (*libf2c_end_of_record)() = nullptr;

// 4 KiB made every run on musl 1% slower, and no long line faster.
constexpr size_t block_size = 1024;

// libf2c skips the rest of the record a getc() at a time; this skips it a
// block at a time, up to the line end, which libf2c's own still takes.
int end_of_record()
{
    char block[block_size];
    // Only a full block has fgets's NUL in its last byte.
    char &last = block[block_size - 1];
    for (;;) {
        last = 'x';
        if (fgets(block, sizeof block, stdin) == nullptr)
            break;
        const bool full = last == '\0';
        if (full && block[block_size - 2] != '\n')
            continue; // the line goes on
        // A short block without a line end ended with the input.
        if (full || (feof(stdin) == 0 && ferror(stdin) == 0))
            (void)ungetc('\n', stdin);
        break;
    }
    // A failed read is the end of input, as libf2c's getc loop takes it.
    if (ferror(stdin) != 0)
        return EOF;
    return libf2c_end_of_record();
}

} // namespace

void filter::start()
{
    // Cannot fail: glibc and musl have room for 32 without memory.
    (void)atexit(close_stdout);
    // Fully buffered from the first write on: musl would keep standard
    // output line-buffered until then, writing a held prompt at once and
    // losing a failed write's reason inside libf2c.
    (void)setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    reopen_blocking(STDIN_FILENO, true);
    reopen_blocking(STDOUT_FILENO, false);
    catch_signals();
}

// Held where standard output may be what standard input reads, which a
// prompt would write over or be read as: the same device and inode, the
// same block device, or fstat cannot tell (a closed input reads nothing).
void filter::flush_prompt()
{
    prompted = true;
    output_is_input = true;
    struct stat out = {};
    struct stat in = {};
    if (fstat(STDOUT_FILENO, &out) != 0)
        return;
    if (S_ISREG(out.st_mode) || S_ISFIFO(out.st_mode) || S_ISBLK(out.st_mode)) {
        if (fstat(STDIN_FILENO, &in) != 0) {
            if (errno != EBADF)
                return;
        } else if (S_ISBLK(out.st_mode) ? S_ISBLK(in.st_mode) && in.st_rdev == out.st_rdev
                                        : in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            return;
        }
    }
    output_is_input = false;
    wait_for_room();
    flush_stdout();
}

void filter::skip_record_fast()
{
    libf2c_end_of_record = f__doend;
    f__doend = end_of_record;
}

// libf2c's t_runc, which f_exit calls for each unit written, cuts the file
// at its offset: this one, which keeps it out of the link (ftruncate is
// wrapped with nothing), only flushes, as abort() does not.
extern "C" int t_runc(alist * /*unit*/)
{
    if (flushing != writing) {
        // Where standard input cannot seek, input_at is -1 and the seek fails.
        if (flushing == placing_input) {
            (void)lseek(STDIN_FILENO, input_at, SEEK_SET);
            output_is_input = false;
        }
        flush_stdout();
    }
    return 0;
}

// libf2c's sig_die writes its word through stdio, which on musl writes
// again a diagnostic whose write the signal met: this one uses write(2),
// the word and its line end in one call, as stdio writes a line on an
// unbuffered standard error, so that no signal comes between the two.
extern "C" void sig_die(const char *word, int kill)
{
    // libf2c's words and intecho's formats are a few dozen bytes.
    char line[128];
    size_t n = 0;
    for (; word[n] != '\0' && n < sizeof line - 1; ++n)
        line[n] = word[n];
    line[n++] = '\n';
    // (void)! drops what glibc marks as not to be dropped; the run ends anyway.
    (void)!write(STDERR_FILENO, line, n); // NOLINT(readability-implicit-bool-conversion)
    if (kill == 0)
        exit(1);
    f_exit();
    // Else abort() would meet libf2c's handler of SIGABRT.
    (void)signal(SIGABRT, SIG_DFL);
    abort();
}
