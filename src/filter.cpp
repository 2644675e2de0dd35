// SPDX-License-Identifier: MIT
// What makes intecho a well-behaved Unix filter where libf2c alone is not,
// in the order a run meets it: SIGINT and SIGQUIT, where ignored, held
// through libf2c's start-up; standard output checked at exit; standard
// input, and a terminal on standard output, that wait even when left
// non-blocking; SIGINT and SIGTERM ending the run at once; the prompt out
// before the wait, but never into the input; the rest of a long record
// skipped at the speed of reading it; files that are never cut.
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
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "libf2c.h"

namespace {

// libf2c's main gives SIGINT and SIGQUIT its handlers, and only then puts
// SIG_IGN back where either was ignored on entry (a script's background
// job): one that came in that instant would end the run.  So an ignored
// one is held back from before libf2c's main until intecho's handlers are
// in place; meanwhile SIG_IGN, put back, drops it.  The mask of entry is
// put back then.  This runs before main, as the program's constructor.
sigset_t ignored_on_entry;
sigset_t mask_on_entry;
bool held_on_entry = false;

// Where the look at SIGINT fails, whether it was ignored is left to what
// libf2c's main puts back.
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

// Standard output: flushed where the prompt must be out, and once more at
// exit, where it is checked.  write_errno is the reason of its first failed
// write, 0 while none is known: a later flush may succeed, leaving only the
// stream's error flag, or fail for another reason.
int write_errno = 0;

// True once the prompt is held back because standard output may be the
// file that standard input reads (flush_prompt).  Where the two share an
// offset (`<>f >&0'), a write lands wherever standard input's read-ahead
// left it: so before anything is written, standard input's offset is put
// right after what was read of it, as fflush does for a seekable input
// stream.
bool output_is_input = false;

// Where a flush of standard output is, for libf2c's handler of SIGQUIT
// (and of its other signals that abort), which flushes it again through
// t_runc.  Meeting fflush's relative seek of standard input, it would seek
// twice: it seeks to input_at instead.  Meeting a write that the C library
// has not counted yet, it would write the same line twice: it writes none.
// Waiting for room, nothing is written yet: it waits, as libf2c alone does.
enum : sig_atomic_t { idle, placing_input, waiting_for_room, writing };
volatile sig_atomic_t flushing = idle;
volatile off_t input_at = -1;

// Room for what is pending (always less than PIPE_BUF, which a pipe writes
// whole or not at all), waited for before the write rather than inside it.
// A non-blocking standard output is not waited for: its write fails.
void wait_for_room()
{
    struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
    if (__fpending(stdout) == 0 || poll(&out, 1, 0) != 0)
        return;
    const int flags = fcntl(STDOUT_FILENO, F_GETFL);
    if (flags == -1 || (flags & O_NONBLOCK) != 0)
        return;
    flushing = waiting_for_room;
    (void)poll(&out, 1, -1);
}

void flush_stdout()
{
    if (output_is_input) {
        input_at = ftello(stdin);
        flushing = placing_input;
        (void)fflush(stdin);
        output_is_input = false;
    }
    wait_for_room();
    flushing = writing;
    errno = 0;
    if ((fflush(stdout) != 0 || ferror(stdout) != 0) && write_errno == 0)
        write_errno = errno;
    flushing = idle;
}

// The single place where standard output is checked before exit: a failed
// write, or a close that reports one late, shows only here, while the exit
// status can still say so.  Standard error stays open for the signal
// handlers below, whose word may come to the last moment.
void close_stdout()
{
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

// A parent may leave its standard streams non-blocking (node, asyncio, a
// full-screen program that crashed on the terminal): a read then fails
// with EAGAIN, which libf2c takes for the end of input, and so does a write
// to a stopped terminal (^S), which loses the prompt.  The flag belongs to
// the open file, which the parent shares, so intecho opens the same file
// again as a blocking descriptor of its own: a pipe, FIFO or terminal on
// standard input, a terminal on standard output (a non-blocking pipe there
// stays a write error).  What cannot be opened again, or gives another
// file, stays as it is.
//
// A terminal reached through /dev/tty, /dev/console or /dev/tty0 is the
// terminal of the moment, which may be another one, and the kernel cannot
// always tell two terminals apart (each devpts instance numbers its own
// from 0): it stays as given, as libf2c reads it.
bool names_a_terminal_of_the_moment(const struct stat &was)
{
    return was.st_rdev == makedev(5, 0) || was.st_rdev == makedev(5, 1) ||
           was.st_rdev == makedev(4, 0);
}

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
    // With standard error closed (`2>&-') the new descriptor may be 2, and
    // a signal handler's word would go into this file, another program's
    // input: until it is gone, signals wait.  Otherwise none is held back,
    // so that a signal still ends an open that hangs.
    sigset_t was_blocked = {};
    sigset_t all = {};
    (void)sigfillset(&all);
    const bool held =
        fcntl(STDERR_FILENO, F_GETFD) == -1 && sigprocmask(SIG_SETMASK, &all, &was_blocked) == 0;
    // In the same access mode: a FIFO that intecho alone holds open for
    // writing would read as ended, opened again read-only.  O_NONBLOCK for
    // the open alone, which would otherwise wait for a FIFO's new writer.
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

// libf2c's handlers for SIGINT and SIGTERM write their word through stdio
// and end through exit(), which flushes standard output again from inside
// the handler: what an interrupted write had already handed to the kernel
// comes out twice, and a write blocked on a full pipe keeps the program
// from ending.  These write the same word with write(2), only if it can go
// at once (standard error may be the full pipe itself, `2>&1', and is left
// blocking for the programs that share it), and end at once.  Another
// SIGINT or SIGTERM that comes meanwhile, should the word still wait,
// ends the run too.  While intecho waits for input, only a prompt held
// back (flush_prompt) can be pending on standard output: it is dropped, as
// is a line that waits for room.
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
    // SIGINT stays ignored then, as libf2c leaves it, and so it does where
    // libf2c's main has put SIG_IGN back (or that cannot be seen either).
    // A signal blocked on entry stays blocked.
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

// libf2c's own end of the record for the read in progress: s_rsfe names it
// in f__doend, which its end of the read and its error path both call.
int (*libf2c_end_of_record)() = nullptr;

// The block in which the rest of a line is read: 1 KiB, as with 4 KiB
// every whole run on musl took about 1% longer (measured paired), and a
// long line goes no faster.  One fgets takes a block less one byte, for its
// NUL; Files/SuccessiveRuns' RestOfLine rows are sized by that.
constexpr size_t block_size = 1024;

// libf2c skips the rest of the record one getc() at a time, which costs a
// long line several times what reading it does.  This skips it a block at
// a time through standard input's own buffer, in the same constant memory,
// up to the line end but not past it: libf2c still takes that, so its end
// of record and end of input, and the file offset a run leaves behind, are
// what they were.
int end_of_record()
{
    char block[block_size];
    // fgets stops after a line end, at the end of input, or once it has
    // read a block less one byte, which then ends the block as its NUL: no
    // other byte of the line can land there, so whatever else is put there
    // before each fgets tells a full block.
    char &last = block[block_size - 1];
    for (;;) {
        last = 'x';
        if (fgets(block, sizeof block, stdin) == nullptr)
            break;
        const bool full = last == '\0';
        if (full && block[block_size - 2] != '\n')
            continue; // the line goes on
        // The line end goes back for libf2c to take.  A short block that
        // has none ended with the input, or with a failed read.
        if (full || (feof(stdin) == 0 && ferror(stdin) == 0))
            (void)ungetc('\n', stdin);
        break;
    }
    // libf2c's getc loop takes a failed read for the end of input; reading
    // on would take what comes after it for the rest of this line.
    if (ferror(stdin) != 0)
        return EOF;
    return libf2c_end_of_record();
}

} // namespace

void filter::start()
{
    // glibc and musl have room for 32 handlers before they need memory:
    // this cannot fail.  It runs before libf2c's f_exit, registered earlier.
    (void)atexit(close_stdout);
    // Fully buffered from the first write on, which is libf2c's: musl would
    // keep standard output line-buffered until then, and a failure inside
    // libf2c's write would lose its reason.  The prompt and the answer are
    // flushed where they must be out.
    (void)setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
    reopen_blocking(STDIN_FILENO, true);
    reopen_blocking(STDOUT_FILENO, false);
    catch_signals();
}

// A program that answers the prompt must see it first, on a pipe or a file
// as at a terminal.  But where standard output is what standard input
// reads (`<>f >&0', `<f >>f', `<p >p', `<>/dev/sdb >&0'), a prompt written
// now would go over the line still to be read, or be read as it: there it
// waits for the answer, as with libf2c alone, and so it does where fstat
// cannot tell the two apart (a closed standard input reads nothing).  A
// file is told by its device and inode, a block device by the device it is.
void filter::flush_prompt()
{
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
    flush_stdout();
}

void filter::skip_record_fast()
{
    libf2c_end_of_record = f__doend;
    f__doend = end_of_record;
}

// libf2c's f_exit, at exit and on its abort path alike (end of input inside
// the field, SIGQUIT), calls t_runc for each unit written, which cuts the
// file at its offset: it would empty a `2>>log', cut the rest of a
// `1<>file', and drop what other programs append meanwhile.  This t_runc
// keeps libf2c's out of the link, whose wraps of ftruncate and ftruncate64
// make any other truncation fail the link.  It flushes standard output
// (unit 6), as libf2c's did through its seek, for abort() flushes nothing;
// but not a write that the abort path has interrupted.
extern "C" int t_runc(alist * /*unit*/)
{
    if (flushing == writing)
        return 0;
    if (flushing == placing_input) {
        if (input_at >= 0)
            (void)lseek(STDIN_FILENO, input_at, SEEK_SET);
        output_is_input = false;
    }
    flush_stdout();
    return 0;
}

// libf2c's end of a run on a signal or a fatal I/O error: its word, then
// exit(1) for SIGINT and SIGTERM (before intecho's own handlers are in
// place), else f_exit and abort.  libf2c's own writes the word through
// stdio, which on musl writes again a diagnostic whose write the signal
// met; this writes it with writev(2).
extern "C" void sig_die(const char *word, int kill)
{
    struct iovec line[] = {{const_cast<char *>(word), strlen(word)},
                           {const_cast<char *>("\n"), 1}};
    (void)!writev(STDERR_FILENO, line, 2);
    if (kill == 0)
        exit(1);
    f_exit();
    // Else abort() would end in libf2c's handler of SIGABRT.
    (void)signal(SIGABRT, SIG_DFL);
    abort();
}
