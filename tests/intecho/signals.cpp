// SPDX-License-Identifier: MIT
// Signals: SIGINT and SIGTERM end the run at once with libf2c's words and
// status, wherever intecho is, even while a write waits for room, and
// write no line twice; SIGQUIT takes libf2c's own path, and writes no line
// twice either; what was ignored or blocked on entry stays so, even in the
// instants of libf2c's start-up and of the reopen of standard input.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using fixtures::Injected;
using harness::ending;
using harness::Options;
using harness::run;

namespace {

using expected::prompt;

// Where intecho is when the signal comes: the options it starts with, what
// the test does once it runs, and whether it then waits reading (else
// writing).  out is its standard output where it is not the harness's,
// filled is what was put in it before intecho's write.
struct Moment {
    harness::Pipe out;
    harness::Pipe err;
    Options options;
    std::string filled;
    bool reading = false;
    void (*started)(Moment &, harness::Child &) = nullptr;
    // What makes room for a line that waits, where reading out does not.
    void (*make_room)(Moment &) = nullptr;
    std::string why; // why it cannot be had here
};

void reading(Moment &p) { p.reading = true; }

// The same, standard error a full pipe whose reader has gone: no word, and
// no SIGPIPE.
void reading_stderr_full_and_unread(Moment &p)
{
    p.reading = true;
    (void)harness::fill(p.err.write);
    p.err.close_read();
    p.options.err = harness::shared(p.err.write);
}

// Writing the prompt to a full pipe.
void prompt_waits_for_room(Moment &p)
{
    p.options.out = harness::shared(p.out.write);
    p.filled = harness::fill(p.out.write);
}

// The same, with standard error that pipe too (`2>&1').
void prompt_waits_for_room_on_stderr_too(Moment &p)
{
    prompt_waits_for_room(p);
    p.options.err = harness::shared(p.out.write);
}

// Writing the prompt to a full socket, whose peer reads out.
void prompt_waits_for_room_on_a_socket(Moment &p)
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        p.why = std::string("socketpair: ") + std::strerror(errno);
        return;
    }
    p.out.close_read();
    p.out.close_write();
    p.out.read = pair[1];
    p.out.write = pair[0];
    p.options.out = harness::shared(p.out.write);
    p.filled = harness::fill(p.out.write);
}

// Writing the prompt to a terminal whose output is stopped (^S), which ^Q
// makes room on; its master side reads out.
void prompt_waits_for_room_on_a_stopped_terminal(Moment &p)
{
    const harness::Terminal terminal;
    if (!terminal.made() || !fixtures::verbatim(terminal.slave) ||
        tcflow(terminal.slave, TCOOFF) != 0) {
        p.why = terminal.made() ? "the terminal cannot be set" : terminal.why;
        return;
    }
    p.out.close_read();
    p.out.close_write();
    p.out.read = fcntl(terminal.master, F_DUPFD_CLOEXEC, 3);
    p.out.write = fcntl(terminal.slave, F_DUPFD_CLOEXEC, 3);
    p.options.out = harness::shared(p.out.write);
    p.make_room = [](Moment &moment) { EXPECT_EQ(tcflow(moment.out.write, TCOON), 0); };
}

// Writing the answer to a full pipe.
void answer_waits_for_room(Moment &p)
{
    p.options.out = harness::shared(p.out.write);
    p.started = [](Moment &moment, harness::Child &child) {
        ASSERT_TRUE(child.await_read());
        EXPECT_EQ(harness::drain(moment.out.read), prompt) << expected::prompt_first;
        moment.filled = harness::fill(moment.out.write);
        child.send("42\n");
    };
}

// A signal that ends the run, by where intecho is when it comes.  SIGINT
// and SIGTERM end it at once with libf2c's word on standard error, when the
// word can be written without waiting, and status 1; libf2c's SIGQUIT
// handler writes its word, then what was formatted but for a line being
// written, and aborts.
struct SignalRow : fixtures::Row {
    int sig;
    void (*set_up)(Moment &);
    std::string_view err;       // on standard error, where it is not the pipe
    int status;                 // the exit status; -1: libf2c's abort
    std::string_view delivered; // what the pipe's reader gets after the fill
};

const SignalRow signalled[] = {
    {{"SigintWhileReading"}, SIGINT, reading, "Interrupt\n", 1, ""},
    {{"SigtermWhileReading"}, SIGTERM, reading, "Killed\n", 1, ""},
    {{"SigtermWhileReadingWithStderrFullAndUnread"},
     SIGTERM,
     reading_stderr_full_and_unread,
     "",
     1,
     ""},
    {{"SigintWhilePromptWaitsForRoom"}, SIGINT, prompt_waits_for_room, "Interrupt\n", 1, ""},
    {{"SigtermWhilePromptWaitsForRoom"}, SIGTERM, prompt_waits_for_room, "Killed\n", 1, ""},
    // There is nowhere for the word.
    {{"SigintWhilePromptWaitsForRoomOnStderrToo"},
     SIGINT,
     prompt_waits_for_room_on_stderr_too,
     "",
     1,
     ""},
    {{"SigtermWhilePromptWaitsForRoomOnStderrToo"},
     SIGTERM,
     prompt_waits_for_room_on_stderr_too,
     "",
     1,
     ""},
    {{"SigtermWhileAnswerWaitsForRoom"}, SIGTERM, answer_waits_for_room, "Killed\n", 1, ""},
    // libf2c's handler waits for room and writes what was formatted, as
    // libf2c alone writes the prompt.
    {{"SigquitWhilePromptWaitsForRoom"},
     SIGQUIT,
     prompt_waits_for_room,
     "Quit signal\n",
     -1,
     prompt},
    {{"SigquitWhileAnswerWaitsForRoom"},
     SIGQUIT,
     answer_waits_for_room,
     "Quit signal\n",
     -1,
     "   42\n"},
    {{"SigquitWhilePromptWaitsForRoomOnASocket"},
     SIGQUIT,
     prompt_waits_for_room_on_a_socket,
     "Quit signal\n",
     -1,
     prompt},
    {{"SigquitWhilePromptWaitsForRoomOnAStoppedTerminal"},
     SIGQUIT,
     prompt_waits_for_room_on_a_stopped_terminal,
     "Quit signal\n",
     -1,
     prompt},
};

class Signal : public testing::TestWithParam<SignalRow> {};

TEST_P(Signal, EndsTheRun)
{
    const SignalRow &s = GetParam();
    Moment moment;
    moment.options.timeout_ms = 10000;
    s.set_up(moment);
    if (!moment.why.empty())
        INTECHO_SKIP() << moment.why;
    harness::Child child(moment.options);
    if (moment.started != nullptr)
        moment.started(moment, child);
    ASSERT_TRUE(moment.reading ? child.await_read() : child.await_write());
    const auto sent = std::chrono::steady_clock::now();
    child.send_signal(s.sig);
    std::string reached; // by the pipe's reader, from the fill on
    if (s.sig == SIGQUIT) {
        // libf2c's handler has its word out before it would write the
        // answer: room is made only then, so that the answer cannot have
        // gone out before the signal came.
        EXPECT_TRUE(child.await_line(2)) << "no word from libf2c's handler";
        if (moment.make_room != nullptr)
            moment.make_room(moment);
        reached = harness::drain(moment.out.read);
    }
    const harness::Result r = child.finish();
    const auto took = std::chrono::steady_clock::now() - sent;
    moment.out.close_write();
    reached += harness::drain(moment.out.read);
    if (moment.reading) {
        EXPECT_EQ(r.out, prompt) << expected::prompt_first;
    } else {
        const std::string wanted = moment.filled + std::string(s.delivered);
        EXPECT_TRUE(reached == wanted)
            << "the pipe's reader got " << reached.size() << " bytes, ending "
            << testing::PrintToString(
                   reached.substr(reached.size() - std::min<size_t>(reached.size(), 40)))
            << ", not the " << moment.filled.size() << " of the fill and "
            << testing::PrintToString(s.delivered);
    }
    const long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LT(took_ms, harness::limit_ms(1000)) << "ms from the signal to the end: not at once";
    EXPECT_EQ(r.err, std::string(s.err) + harness::wrapper_note(r.err));
    expected::check_ended(r, s.status);
}

INSTANTIATE_TEST_SUITE_P(Signal, Signal, testing::ValuesIn(signalled),
                         fixtures::row_name<SignalRow>);

// A signal ignored on entry: SIGINT stays ignored, as libf2c leaves it;
// SIGTERM is caught all the same, as libf2c catches it.
TEST(Signal, IgnoredOnEntrySigintStaysIgnoredSigtermIsCaught)
{
    Options options;
    options.ignored = {SIGINT, SIGTERM};
    harness::Child child(options);
    ASSERT_TRUE(child.await_read());
    child.send_signal(SIGINT);
    ASSERT_TRUE(child.await_read()) << "SIGINT ended intecho";
    child.send_signal(SIGTERM);
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, prompt) << expected::prompt_first;
    EXPECT_EQ(r.err, "Killed\n");
    EXPECT_TRUE(r.exited(1)) << ending(r);
}

// A SIGTERM blocked on entry stays blocked while an ignored SIGINT is held
// off through libf2c's start-up: the mask of entry is what comes back.
TEST(Signal, BlockedOnEntrySigtermStaysBlocked)
{
    Options options;
    options.ignored = {SIGINT};
    options.blocked = {SIGTERM};
    harness::Child child(options);
    ASSERT_TRUE(child.await_read());
    child.send_signal(SIGTERM);
    child.send("42\n");
    expected::check_answered(child.finish(), "   42\n");
}

// A SIGTERM blocked on entry stays blocked through the reopen of a
// non-blocking standard input, with standard error open and closed (where
// signals are held off while the file is opened again).
struct BlockedRow : fixtures::Row {
    harness::Stream err;
};

// A function, as harness::Stream holds a string.
std::vector<BlockedRow> blocked_rows()
{
    return {{{"NonBlockingPipe"}, {}}, {{"NonBlockingPipeWithStderrClosed"}, harness::closed()}};
}

class BlockedOnEntry : public testing::TestWithParam<BlockedRow> {};

TEST_P(BlockedOnEntry, SigtermStaysBlockedThroughTheReopen)
{
    const BlockedRow &c = GetParam();
    if (c.err.kind == harness::Stream::Kind::closed && harness::wrapped())
        INTECHO_SKIP() << "a wrapper such as valgrind needs standard error for its report";
    harness::Pipe pipe;
    harness::set_nonblocking(pipe.read);
    Options options;
    options.in = harness::shared(pipe.read);
    options.blocked = {SIGTERM};
    options.err = c.err;
    harness::Child child(options);
    ASSERT_TRUE(child.await_read());
    child.send_signal(SIGTERM);
    ASSERT_TRUE(child.await_read());
    ASSERT_EQ(write(pipe.write, "42\n", 3), 3);
    expected::check_answered(child.finish(), "   42\n");
    EXPECT_TRUE(harness::nonblocking(pipe.read)) << "the parent's flag changed";
}

INSTANTIATE_TEST_SUITE_P(Signal, BlockedOnEntry, testing::ValuesIn(blocked_rows()),
                         fixtures::row_name<BlockedRow>);

// A SIGTERM that comes while a write waits for room on a full pipe: when
// the room is made at the same moment, the line in progress must not come
// out a second time from the exit path.  A few rounds, as it is a race.
// The write is the prompt's, to a pipe full from the start, or the
// answer's, to one filled once the prompt is out; after it, intecho may
// have answered before the signal comes.
struct WriteRow : fixtures::Row {
    void (*fill_first)(harness::Pipe &out); // before intecho starts
    void (*then)(harness::Pipe &out, harness::Child &child, std::string &seen);
    bool may_answer_first;
};

void full(harness::Pipe &out) { (void)harness::fill(out.write); }
void empty(harness::Pipe & /*out*/) {}
void nothing(harness::Pipe & /*out*/, harness::Child & /*child*/, std::string & /*seen*/) {}

void filled_after_the_prompt(harness::Pipe &out, harness::Child &child, std::string &seen)
{
    ASSERT_TRUE(child.await_read());
    seen = harness::drain(out.read);
    (void)harness::fill(out.write);
    child.send("42\n");
}

const WriteRow writes[] = {{{"DuringPrompt"}, full, nothing, false},
                           {{"DuringAnswer"}, empty, filled_after_the_prompt, true}};

class MeetingAWrite : public testing::TestWithParam<WriteRow> {};

TEST_P(MeetingAWrite, RepeatsNoLine)
{
    const WriteRow &c = GetParam();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        harness::Pipe out;
        c.fill_first(out);
        Options options;
        options.out = harness::shared(out.write);
        harness::Child child(options);
        std::string seen;
        c.then(out, child, seen);
        ASSERT_TRUE(child.await_write());
        seen += harness::drain(out.read);
        child.send_signal(SIGTERM);
        const harness::Result r = child.finish();
        out.close_write();
        seen += harness::drain(out.read);
        EXPECT_LE(fixtures::count(seen, prompt), 1U);
        EXPECT_LE(fixtures::count(seen, "   42\n"), 1U);
        if (!c.may_answer_first || !r.exited(0)) {
            EXPECT_EQ(r.err, "Killed\n");
            EXPECT_TRUE(r.exited(1)) << ending(r);
        } else {
            EXPECT_EQ(r.err, "") << "ended before the signal";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signal, MeetingAWrite, testing::ValuesIn(writes),
                         fixtures::row_name<WriteRow>);

// A signal that comes while an open of intecho's non-blocking standard
// input hangs (a FIFO on a stuck network mount), with standard error open:
// it ends the run at once, as it ends it at any other moment, and nothing
// goes into the FIFO.  The library preloaded raises it as the open starts,
// which then hangs for 10 s.
struct RaisedRow : fixtures::Row {
    int sig;
    std::string_view err; // the handler's word
    int status;           // the exit status; -1: libf2c's abort
};

const RaisedRow raised[] = {
    {{"Sigterm"}, SIGTERM, "Killed\n", 1},
    {{"Sigint"}, SIGINT, "Interrupt\n", 1},
    {{"Sigquit"}, SIGQUIT, "Quit signal\n", -1},
};

class WhileTheOpenHangs : public testing::TestWithParam<RaisedRow> {};

TEST_P(WhileTheOpenHangs, EndsTheRunAtOnce)
{
    const RaisedRow &c = GetParam();
    if (const std::string why = harness::cannot_preload(); !why.empty())
        INTECHO_SKIP() << why << "; strace cannot make an open hang and a signal end it (its delay "
                       << "holds the signal back too)";
    fixtures::Fifo fifo(c.name, O_RDWR);
    ASSERT_GE(fifo.input, 0) << std::strerror(errno);
    // Answered at once should the moment never come.
    ASSERT_EQ(write(fifo.input, "42\n", 3), 3);
    harness::set_nonblocking(fifo.input);
    fixtures::Preloaded preloaded(c.name, "opening", c.sig);
    preloaded.options.in = harness::shared(fifo.input);
    const auto started = std::chrono::steady_clock::now();
    const harness::Result r = run("", preloaded.options);
    const long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
    ASSERT_TRUE(preloaded.loaded()) << "the library was not loaded into intecho";
    EXPECT_LT(took_ms, 3000) << "ms until the run ended; an open that hangs takes 10000";
    EXPECT_EQ(harness::drain(fifo.input), "42\n") << "the FIFO's bytes changed";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    expected::check_ended(r, c.status);
}

INSTANTIATE_TEST_SUITE_P(Signal, WhileTheOpenHangs, testing::ValuesIn(raised),
                         fixtures::row_name<RaisedRow>);

// The same, SIGINT ignored on entry.
fixtures::Staged long_line_sigint_ignored(const std::string &name)
{
    fixtures::Staged staged = fixtures::long_line(name);
    staged.options.ignored = {SIGINT};
    return staged;
}

// A line of 2,000 bytes, "   42" and sevens, and 45 more lines: the C
// library reads ahead past the line.
std::string read_ahead_lines()
{
    std::string bytes = "   42" + std::string(1994, '7') + "\n";
    for (int line = 0; line < 45; ++line)
        bytes += "second line that must stay whole\n";
    return bytes;
}

// `<>f >&0', f holding read_ahead_lines().
fixtures::Staged same_file_read_ahead(const std::string &name)
{
    return fixtures::same_file_holding(name, read_ahead_lines());
}

// `<f >>f', f holding the same: f's bytes, then "standard input at N",
// where N is standard input's offset after the run, stand for standard
// output.
fixtures::Staged appended_read_ahead(const std::string &name)
{
    auto file = std::make_shared<harness::ScratchFile>(name + "-input");
    fixtures::write_file(file->path(), read_ahead_lines());
    const int in = open(file->path().c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(file->path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    fixtures::Staged staged;
    staged.options.in = harness::shared(in);
    staged.options.out = harness::shared(out);
    staged.kept = {file, fixtures::closing(in), fixtures::closing(out)};
    staged.read_back = [path = file->path(), in] {
        return fixtures::read_file(path) + "standard input at " +
               std::to_string(lseek(in, 0, SEEK_CUR));
    };
    return staged;
}

// A non-blocking FIFO holding "42\n" for standard input, `2>&-': the
// FIFO's bytes stand for standard output.
fixtures::Staged fifo_stderr_closed(const std::string &name)
{
    auto fifo = std::make_shared<fixtures::Fifo>(name, O_RDWR);
    EXPECT_EQ(write(fifo->input, "42\n", 3), 3);
    harness::set_nonblocking(fifo->input);
    fixtures::Staged staged;
    staged.options.in = harness::shared(fifo->input);
    staged.options.err = harness::closed();
    staged.kept = {fifo};
    staged.read_back = [fd = fifo->input] { return harness::drain(fd); };
    return staged;
}

// The same, SIGTERM blocked on entry.
fixtures::Staged fifo_sigterm_blocked(const std::string &name)
{
    fixtures::Staged staged = fifo_stderr_closed(name);
    staged.options.blocked = {SIGTERM};
    staged.read_back = nullptr;
    return staged;
}

// The long line, SIGQUIT ignored on entry.
fixtures::Staged long_line_sigquit_ignored(const std::string &name)
{
    fixtures::Staged staged = fixtures::long_line(name);
    staged.options.ignored = {SIGQUIT};
    return staged;
}

// What same_file_read_ahead's file holds after the run, and
// appended_read_ahead's.
struct ReadAhead {
    std::string written_after_line_read, appended_after_line_read;
};

// NOLINTNEXTLINE(cert-err58-cpp): the rows' data, made once before any row runs
const ReadAhead read_ahead = [] {
    const std::string lines = read_ahead_lines();
    const size_t line_end = lines.find('\n') + 1;
    const std::string answer = std::string(prompt) + "   42\n";
    return ReadAhead{lines.substr(0, line_end) + answer + lines.substr(line_end + answer.size()),
                     lines + answer + "standard input at " + std::to_string(line_end)};
}();

// Standard input a file of "42" with no line end: libf2c's diagnostic of
// the end of input inside the field.
fixtures::Staged unended_field(const std::string &name)
{
    auto file = std::make_shared<harness::ScratchFile>(name + "-input");
    fixtures::write_file(file->path(), "42");
    fixtures::Staged staged;
    staged.options.in = harness::opened(file->path(), O_RDONLY);
    staged.kept = {file};
    return staged;
}

// libf2c's diagnostic, then a handler's word on a line of its own.
// NOLINTNEXTLINE(cert-err58-cpp): the rows' data, made once before any row runs
const std::string then_quit = std::string(expected::end_of_file) + "Quit signal\n";
// NOLINTNEXTLINE(cert-err58-cpp): the same
const std::string then_killed = std::string(expected::end_of_file) + "Killed\n";

// Standard output a pipe left full, which nothing is written to before
// the fault: a run without it waits there until its limit.
fixtures::Staged stdout_full(const std::string & /*name*/)
{
    auto pipe = std::make_shared<harness::Pipe>();
    (void)harness::fill(pipe->write);
    fixtures::Staged staged;
    staged.options.out = harness::shared(pipe->write);
    staged.options.timeout_ms = 3000;
    staged.kept = {pipe};
    return staged;
}

// Signals that strace raises at one moment, or calls it makes fail.
// - The moment intecho's open of its non-blocking standard input again
//   returns, with standard error closed (`2>&-'): the new descriptor may be
//   2, and a handler's word written there would go into the FIFO, another
//   program's input.  The signal ends the run, and nothing goes into the
//   FIFO, whose bytes stand for standard output.
// - The moment libf2c's start-up gives a SIGINT or SIGQUIT ignored on entry
//   its handler: it finds no handler, libf2c's or intecho's, not even for
//   the instant before SIG_IGN is put back.
// - The mask that holds signals off while standard input is opened again,
//   failing: a SIGTERM blocked on entry stays blocked.
// - The constructor's look at SIGINT, failing: SIGINT stays ignored if it
//   was, as libf2c's main leaves it, and is caught by intecho's handler if
//   not (libf2c's would write the prompt held back, on its way out through
//   exit()).
// - A SIGQUIT that comes as a line is written: libf2c's handler writes it no
//   second time.
// - A SIGQUIT that comes as libf2c's diagnostic is written: its handler
//   writes the diagnostic no second time.  One that comes, or a SIGTERM,
//   once its last line is written has its word on a line of its own: that
//   line's end went with it.
// - A SIGTERM in libf2c's start-up, before intecho's handlers are set,
//   with standard output a full pipe: libf2c's handler exits, and the exit
//   has nothing to wait for room for.
// - A SIGQUIT that comes as the exit's look at, or seek of, a standard input
//   that is standard output (`<>f >&0', `<f >>f') returns, or that cuts the
//   seek short: libf2c's handler seeks it once, to right after the line
//   read, where the prompt and answer go when the two share one offset.
const fixtures::InjectedRow injected[] = {
    {{"SigtermAsTheReopenReturnsWithStderrClosed"},
     fifo_stderr_closed,
     {"open,openat", "\"/proc/self/fd/0\"", 1, "signal=TERM"},
     "42\n",
     "",
     1},
    {{"SigintAsTheReopenReturnsWithStderrClosed"},
     fifo_stderr_closed,
     {"open,openat", "\"/proc/self/fd/0\"", 1, "signal=INT"},
     "42\n",
     "",
     1},
    {{"SigquitAsTheReopenReturnsWithStderrClosed"},
     fifo_stderr_closed,
     {"open,openat", "\"/proc/self/fd/0\"", 1, "signal=QUIT"},
     "42\n",
     "",
     -1},
    {{"IgnoredSigintAsItGetsLibf2csHandler"},
     long_line_sigint_ignored,
     {"rt_sigaction", "SIGINT", 1, "signal=INT", "sa_handler=0x"},
     "  Please enter AN INTEGER \n12345\n",
     "",
     0},
    {{"IgnoredSigquitAsItGetsLibf2csHandler"},
     long_line_sigquit_ignored,
     {"rt_sigaction", "SIGQUIT", 1, "signal=QUIT", "sa_handler=0x"},
     "  Please enter AN INTEGER \n12345\n",
     "",
     0},
    {{"MaskHoldingSignalsOff"},
     fifo_sigterm_blocked,
     {"rt_sigprocmask", "SIG_SETMASK", 1, "error=EINVAL:signal=TERM"},
     "  Please enter AN INTEGER \n   42\n",
     "",
     0},
    {{"LookAtSigint"},
     fixtures::same_file,
     {"rt_sigaction", "SIGINT", 1, "error=EINVAL"},
     "42\n",
     "Interrupt\n",
     1,
     {"read", "0", 1, "signal=INT"}},
    {{"LookAtAnIgnoredSigint"},
     long_line_sigint_ignored,
     {"rt_sigaction", "SIGINT", 1, "error=EINVAL"},
     "  Please enter AN INTEGER \n12345\n",
     "",
     0,
     {"read", "0", 1, "signal=INT"}},
    {{"WriteOfThePromptMeetingSigquit"},
     fixtures::long_line,
     {"write,writev", "1", 1, "signal=QUIT"},
     "  Please enter AN INTEGER \n",
     "Quit signal\n",
     -1},
    {{"WriteOfTheAnswerMeetingSigquit"},
     fixtures::long_line,
     {"write,writev", "1", 2, "signal=QUIT"},
     "  Please enter AN INTEGER \n12345\n",
     "Quit signal\n",
     -1},
    {{"WriteOfTheDiagnosticMeetingSigquit"},
     unended_field,
     {"write,writev", "2", 1, "signal=QUIT"},
     prompt,
     "fmt: end of file\nQuit signal\n",
     -1},
    {{"LastLineOfTheDiagnosticMeetingSigquit"},
     unended_field,
     {"write,writev", "2", 6, "signal=QUIT"},
     prompt,
     then_quit,
     -1},
    {{"LastLineOfTheDiagnosticMeetingSigterm"},
     unended_field,
     {"write,writev", "2", 6, "signal=TERM"},
     prompt,
     then_killed,
     1},
    {{"SigtermInTheStartUpWithStdoutFull"},
     stdout_full,
     {"/^fcntl(64)?$", "0", 1, "signal=TERM"},
     "",
     "Killed\n",
     1},
    {{"LookAtInputThatIsOutputMeetingSigquit"},
     same_file_read_ahead,
     {"lseek", "0", 1, "signal=QUIT"},
     read_ahead.written_after_line_read,
     "Quit signal\n",
     -1},
    {{"SeekOfInputThatIsOutputMeetingSigquit"},
     same_file_read_ahead,
     {"lseek", "0", 2, "signal=QUIT"},
     read_ahead.written_after_line_read,
     "Quit signal\n",
     -1},
    {{"SeekOfInputAppendedToCutShortBySigquit"},
     appended_read_ahead,
     {"lseek", "0", 2, "error=EINTR:signal=QUIT"},
     read_ahead.appended_after_line_read,
     "Quit signal\n",
     -1},
    {{"SeekOfInputThatIsOutputCutShortBySigquit"},
     same_file_read_ahead,
     {"lseek", "0", 2, "error=EINTR:signal=QUIT"},
     read_ahead.written_after_line_read,
     "Quit signal\n",
     -1},
};

INSTANTIATE_TEST_SUITE_P(Signal, Injected, testing::ValuesIn(injected),
                         fixtures::row_name<fixtures::InjectedRow>);

} // namespace
