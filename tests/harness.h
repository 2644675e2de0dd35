// Runs the built intecho as a user's shell would: bytes on standard input
// through a pipe, standard output and standard error read back whole, the
// end of the process (exit status or signal) observed.
#ifndef INTECHO_TESTS_HARNESS_H
#define INTECHO_TESTS_HARNESS_H

#include <string>
#include <string_view>
#include <sys/types.h>

namespace harness {

enum class Output { pipe, dev_full, closed };

struct Options {
    Output out = Output::pipe;
    int timeout_seconds = 60;
};

struct Result {
    std::string out;
    std::string err;
    int wait_status = 0;
    bool timed_out = false;

    bool exited(int code) const;
    bool killed_by(int sig) const;
};

// How the process ended, for failure messages.
std::string ending(const Result &r);

// The bytes as a C string literal would show them.
std::string shown(std::string_view bytes);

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
    // Waits until standard output holds a whole line; false on timeout or
    // end of output.
    bool await_line();
    const std::string &out() const { return result_.out; }
    // Closes standard input, reads both outputs to their end, and reaps.
    Result finish();

private:
    bool pump(int wait_ms);
    void kill_if_overdue();

    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    long long deadline_ms_;
    Result result_;
};

// Runs intecho once with the given bytes on standard input.
Result run(std::string_view input, const Options &options = {});

} // namespace harness

#endif
