// SPDX-License-Identifier: MIT
// Runs the built intecho as a user's shell would: bytes on standard input
// through a pipe, standard output and standard error read back whole, the
// end of the process (exit status or signal) observed.
//
// INTECHO_TEST_WRAPPER, when set, is a command prefix put before every run
// of intecho (valgrind, say), split at blanks; INTECHO_TEST_PROGRAM, when
// set, is the intecho to run instead of the build's own (one built for
// another architecture, run through qemu-user).
#ifndef INTECHO_TESTS_HARNESS_H
#define INTECHO_TESTS_HARNESS_H

#include <string>
#include <string_view>
#include <sys/types.h>

namespace harness {

// descriptor: Options::in_fd, an open file shared with this process.
enum class Input { pipe, closed, directory, descriptor };
// broken_pipe: a pipe whose reader has gone before intecho starts;
// reader_leaves: a pipe whose reader takes the prompt line and goes away;
// full_pipe: a non-blocking pipe, full when intecho starts and drained
// once it waits for input, so that the prompt's write fails and the
// answer's works; file: Options::out_file.
enum class Output { pipe, dev_full, closed, broken_pipe, reader_leaves, full_pipe, file };

// A file opened as a shell's redirection opens it: O_WRONLY | O_CREAT |
// O_APPEND for `>>', O_RDWR | O_CREAT for `<>', O_WRONLY | O_CREAT |
// O_TRUNC for `>'.
struct File {
    std::string path; // none: the stream is a pipe of the harness's
    int flags = 0;
};

struct Options {
    Input in = Input::pipe;
    int in_fd = -1;
    Output out = Output::pipe;
    File out_file;
    File err_file;
    bool err_closed = false; // as with 2>&-
    bool ignore_sigpipe = false;
    bool measure_rss = false; // fills Result::max_rss_kb
    int timeout_seconds = 60;
};

struct Result {
    std::string out; // for full_pipe, without the bytes that filled it
    std::string err;
    bool reaped = false; // the wait status is real
    int wait_status = 0;
    bool timed_out = false;
    long max_rss_kb = -1; // peak resident memory of intecho in kB; -1: none

    bool exited(int code) const;
    bool killed_by(int sig) const;
};

// How the process ended, for failure messages.
std::string ending(const Result &r);

// The bytes as a C string literal would show them.
std::string shown(std::string_view bytes);

// True when runs go through INTECHO_TEST_WRAPPER.
bool wrapped();

// The line that the wrapper adds on standard error when intecho dies of
// signal sig: qemu-user's, or none.
std::string wrapper_abort_line(int sig);

// How many processes this one may run at a time: its CPUs.
unsigned cpus();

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
    // Waits, a short while only, until standard output holds a whole line;
    // false if it does not come.
    bool await_line();
    const std::string &out() const { return result_.out; }
    // Stops reading standard output: its reader has gone.
    void close_output();
    // Waits until intecho blocks reading its standard input; false once it
    // has ended, and a failure if it does not come within seconds.
    bool await_read();
    // Reads standard output again after a full_pipe's filling.
    void drain_output();
    void send_signal(int sig) const;
    // Closes standard input, reads both outputs to their end, and reaps.
    Result finish();

private:
    // Waits up to wait_ms for output (and for room on standard input when
    // writing), collecting the output; true when input has room.
    bool pump(int wait_ms, bool writing);
    // Past the deadline: reaps intecho if it has ended, kills it if not.
    void kill_if_overdue();
    bool reap(int flags);

    pid_t pid_ = -1;
    bool started_ = false;
    int in_ = -1, out_ = -1, err_ = -1, rss_ = -1;
    bool hold_output_ = false; // full_pipe: not read until drain_output
    size_t filler_ = 0;        // the bytes that filled a full_pipe
    long long deadline_ms_;
    Result result_;
};

// Runs intecho once with the given bytes on standard input: for the
// reader_leaves and full_pipe outputs after the prompt has been tried.
Result run(std::string_view input, const Options &options = {});

} // namespace harness

#endif
