// SPDX-License-Identifier: MIT
// Runs the built intecho as a user's shell would: each standard stream a
// pipe of the harness's (bytes sent to standard input, standard output and
// standard error read back whole), closed, a file opened as a redirection
// opens it, or a descriptor of the test's own; the end of the process (exit
// status or signal) observed.  Here: running intecho, and the plain
// system objects a run is given (Pipe, Terminal, ScratchFile), each row's
// time limit, and the suite's environment; what a behaviour's rows build
// from them goes in fixtures.h, and what intecho writes in expected.h.
//
// INTECHO_TEST_WRAPPER, when set, is a command prefix put before every run
// of intecho (valgrind, say), split at blanks; INTECHO_TEST_PROGRAM, when
// set, is the intecho to run instead of the build's own (one built for
// another architecture, run through qemu-user); INTECHO_TEST_NO_SKIP, when
// set, makes a row that would skip fail instead (see INTECHO_SKIP).
#ifndef INTECHO_TESTS_HARNESS_H
#define INTECHO_TESTS_HARNESS_H

#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <link.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace harness {

// What one of intecho's descriptors 0, 1 and 2 is when it starts.
struct Stream {
    enum class Kind : std::uint8_t { pipe, closed, path, descriptor };
    Kind kind = Kind::pipe;
    std::string path; // path: opened with flags, mode 0644
    int flags = 0;
    int fd = -1; // descriptor: the test's own, shared with intecho
};

inline Stream closed() { return {Stream::Kind::closed, "", 0, -1}; }
// As a shell opens `<file', `>>file' (O_WRONLY | O_CREAT | O_APPEND),
// `<>file' (O_RDWR | O_CREAT) or `>file' (O_WRONLY | O_CREAT | O_TRUNC).
inline Stream opened(std::string path, int flags)
{
    return {Stream::Kind::path, std::move(path), flags, -1};
}
inline Stream shared(int fd) { return {Stream::Kind::descriptor, "", 0, fd}; }

struct Options {
    Stream in, out, err;
    std::vector<int> ignored;        // signals ignored on entry, as a parent may leave them
    std::vector<std::string> prefix; // a command before intecho (strace), after the wrapper
    std::vector<std::string> env;    // NAME=value, added to the environment
    // A library preloaded into intecho (LD_PRELOAD); none if empty.
    std::string preload;
    // Signals blocked on entry, as a parent may leave them.
    std::vector<int> blocked;
    // intecho leads a session of its own, with no controlling terminal
    // but controlling_terminal, if one is named.
    bool new_session = false;
    // A command run in the place of intecho and any wrapper (valgrind
    // measuring another program); none if empty.
    std::vector<std::string> instead;
    // A terminal (its path) that intecho gets as its controlling terminal,
    // in a session of its own; none if empty.
    std::string controlling_terminal;
    int timeout_ms = 60000; // then intecho is killed; scaled by limit_ms
};

struct Result {
    std::string out; // what the harness's pipes collected
    std::string err;
    bool reaped = false; // the wait status is real
    int wait_status = 0;
    bool timed_out = false;

    bool exited(int code) const;
    bool killed_by(int sig) const;
};

// How the process ended, for failure messages.
std::string ending(const Result &r);

// The intecho under test: the build's own, or INTECHO_TEST_PROGRAM.
std::string program();

// True when runs go through INTECHO_TEST_WRAPPER.
bool wrapped();

// True when INTECHO_TEST_NO_SKIP is set: a row that cannot run here then
// fails rather than skips.  The package check sets it, and leaves out the
// rows labelled privileged: there every other row must run.
bool no_skip();

// GTEST_SKIP(), or a failure where no_skip(): INTECHO_SKIP() << why;
#define INTECHO_SKIP()                                                                             \
    return GTEST_MESSAGE_(                                                                         \
        ::harness::no_skip() ? "INTECHO_TEST_NO_SKIP is set, and this row cannot run here:" : "",  \
        ::harness::no_skip() ? ::testing::TestPartResult::kFatalFailure                            \
                             : ::testing::TestPartResult::kSkip)

// The program headers of the ELF file at path, a program for this machine;
// none if it cannot be read.
std::vector<ElfW(Phdr)> program_headers(const std::string &path);

// True when the intecho under test is a program for this machine, one
// that this machine's tools (valgrind, strace) can run.
bool native();

// The path of a program on PATH; empty if there is none.
std::string find_program(std::string_view name);

// Why a library cannot be preloaded into intecho here, for the tests that
// preload one; empty when it can.
std::string cannot_preload();

// The line that the wrapper adds on standard error when intecho aborts,
// if text holds it: qemu-user's, which comes for some targets only.
std::string wrapper_note(std::string_view text);

// How many processes this one may run at a time: its CPUs.
unsigned cpus();

// The one place for time limits: how long a step may take in ms, given
// what it may take with intecho run directly; ten times that under a
// wrapper, which slows every run.
long long limit_ms(long long plain_ms);

// How long the row that runs may take from now, before it is taken for
// hung and the test program ends, saying so: 5 minutes from the row's
// start, unless the row calls this itself, scaled by limit_ms.
void row_may_take(long long plain_ms);

// Whether, and makes it so that, the open file that fd is has O_NONBLOCK,
// which every descriptor of it shares.
bool nonblocking(int fd);
void set_nonblocking(int fd, bool on = true);

// Both ends of a pipe, for a test that plays one side itself; closed
// unless taken.
struct Pipe {
    int read = -1, write = -1;
    Pipe(); // close-on-exec; a failure is the test's
    ~Pipe();
    void close_read();
    void close_write();
    Pipe(const Pipe &) = delete;
    Pipe &operator=(const Pipe &) = delete;
};

// Writes to a pipe's writing end, or a socket, until it is full, so that
// the next write to it waits (or fails, non-blocking); returns the bytes
// written.
std::string fill(int write_end);

// Everything that fd holds now, without waiting.
std::string drain(int fd);

// Both sides of a new terminal, the slave side opened with slave_flags;
// closed unless taken.  Where no terminal can be made (no devpts mounted:
// a plain chroot, some build sandboxes) made() is false and why says
// why.
struct Terminal {
    int master = -1, slave = -1;
    std::string name; // the slave side's path
    std::string why;
    explicit Terminal(int slave_flags = O_RDWR);
    ~Terminal();
    bool made() const { return slave >= 0; }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
};

// The descriptors that make opens in a child process of the test's, which
// hands them back and ends; none if make fails, and why says why (make
// sets it).
std::vector<int> opened_in_child(const std::function<std::vector<int>(std::string &why)> &make,
                                 std::string &why);

// The same, with the child in a mount namespace of its own (and a user
// namespace, where the test is not root), where make may mount what it
// needs (a devpts instance, a tmpfs): nothing of it is seen outside, and
// the descriptors outlive it.  None where that cannot be had here, and why
// says why.
std::vector<int> opened_apart(const std::function<std::vector<int>(std::string &why)> &make,
                              std::string &why);

// A file name of the test's own in the test's temporary folder, unique to
// this process; whatever is made there is removed at the end.
class ScratchFile {
public:
    explicit ScratchFile(std::string_view name);
    ~ScratchFile();
    const std::string &path() const { return path_; }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;

private:
    std::string path_;
};

// A running intecho.  Output is collected while input is sent, so neither
// side can block the other.
class Child {
public:
    explicit Child(const Options &options = {});
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Sends bytes to standard input; stops early if intecho has closed it.
    void send(std::string_view bytes);
    // Ends standard input: intecho sees end of file.
    void close_input();
    // Waits, a short while only, until standard output (fd 1) or standard
    // error (fd 2) holds a whole line; false if it does not come.
    bool await_line(int fd = 1);
    const std::string &out() const { return result_.out; }
    // Stops reading standard output: its reader has gone.
    void close_output();
    // Waits until intecho blocks reading its standard input, or writing its
    // standard output; false once it has ended, and a failure if it does
    // not come within seconds.
    bool await_read();
    bool await_write();
    void send_signal(int sig) const;
    // intecho's peak resident memory so far in kB (VmHWM), while it runs;
    // -1 once it has ended.
    long peak_kb() const;
    pid_t pid() const { return pid_; }
    // Closes standard input, reads both outputs to their end, and reaps.
    Result finish();

private:
    // Waits until intecho blocks in one of the calls numbered on fd, or in
    // one of those on_any, whatever its arguments.
    bool await_call(std::initializer_list<long> numbers, int fd,
                    std::initializer_list<long> on_any = {});
    // Waits up to wait_ms for output (and for room on standard input when
    // writing), collecting the output; true when input has room.
    bool pump(int wait_ms, bool writing);
    // Past the deadline: reaps intecho if it has ended, kills it if not.
    void kill_if_overdue();
    bool reap(int flags);

    pid_t pid_ = -1;
    bool started_ = false;
    int in_ = -1, out_ = -1, err_ = -1;
    long long deadline_ms_;
    Result result_;
};

// Runs intecho once with the given bytes on standard input.
Result run(std::string_view input, const Options &options = {});

// Runs intecho once for each input, all with the same options, `together`
// runs at a time, and hands check each input's index and result, in order;
// starts no more runs once the test has failed.
void run_all(const std::vector<std::string> &inputs, const Options &options, size_t together,
             const std::function<void(size_t, const Result &)> &check);

} // namespace harness

#endif
