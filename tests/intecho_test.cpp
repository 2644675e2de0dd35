// SPDX-License-Identifier: MIT
// Black-box tests: each runs the built intecho and looks only at what a
// user sees.
#include "harness.h"
#include "texts.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <link.h>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::literals;
using harness::ending;
using harness::Options;
using harness::run;

namespace {

using texts::answered;
using texts::prompt;
using texts::report;

struct Case {
    const char *name;
    std::string_view input;
    std::string_view answer; // the line after the prompt
};

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name << " " << testing::PrintToString(c.input);
}

const Case answers[] = {
    {"Plain", "42\n"sv, "   42\n"},
    {"Negative", "-42\n"sv, "  -42\n"},
    {"PlusSign", "+7\n"sv, "    7\n"},
    {"MinusZero", "-0\n"sv, "    0\n"},
    {"FiveDigits", "99999\n"sv, "99999\n"},
    {"FourDigitsNegative", "-9999\n"sv, "-9999\n"},
    {"OnlyFirstFiveColumns", "1234567\n"sv, "12345\n"},
    {"RestOfRecordSkipped", "12345x\n"sv, "12345\n"},
    {"LeadingBlanks", "   42\n"sv, "   42\n"},
    {"BlanksAreNull", "1 2\n"sv, "   12\n"},
    {"BlankAfterSign", "- 5\n"sv, "   -5\n"},
    {"BlanksCountAsColumns", "    1234\n"sv, "    1\n"},
    {"CommaEndsField", "7,9\n"sv, "    7\n"},
    {"CommaFirst", ",5\n"sv, "    0\n"},
    {"EmptyLine", "\n"sv, "    0\n"},
    {"OnlyBlanks", "     \n"sv, "    0\n"},
    {"OnlySign", "-\n"sv, "    0\n"},
    {"OnlyFirstLineRead", "1\n2\n"sv, "    1\n"},
    {"TrailingLetter", "12a\n"sv, report},
    // The rest of the record is skipped after a bad field too: the next
    // line is never read as the field.
    {"BadFieldThenAnotherLine", "1x\n7\n"sv, report},
    {"LetterFirst", "x\n"sv, report},
    {"DecimalPoint", "4.2\n"sv, report},
    {"SignAfterDigit", "1-2\n"sv, report},
    {"Tab", "\t42\n"sv, report},
    {"CarriageReturn", "42\r\n"sv, report},
    {"LastLineUnendedAfterField", "12345"sv, report},
    {"LastLineUnendedPastField", "1234567"sv, report},
    {"LastLineUnendedAfterComma", "7,"sv, report},
};

class Answer : public testing::TestWithParam<Case> {};

TEST_P(Answer, IsPromptThenOneLine)
{
    const Case &c = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(c.input));
    const harness::Result r = run(c.input);
    EXPECT_EQ(r.out, answered(c.answer));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Field, Answer, testing::ValuesIn(answers),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// End of input while the field is still being taken is fatal in libf2c,
// and so is standard input that cannot be read at all.
struct Unended {
    const char *name;
    harness::Stream in;
    std::string_view input;
};

void PrintTo(const Unended &u, std::ostream *os)
{
    *os << u.name << " " << testing::PrintToString(u.input);
}

// A function, as harness::Stream holds a string.
std::vector<Unended> unended()
{
    return {
        {"Empty", {}, ""sv},
        {"ShortField", {}, "42"sv},
        {"BadShortField", {}, "1a"sv},
        {"Blanks", {}, "  "sv},
        {"Closed", harness::closed(), ""sv},
        {"Directory", harness::opened("/", O_RDONLY), ""sv},
    };
}

class EndOfInput : public testing::TestWithParam<Unended> {};

TEST_P(EndOfInput, InsideFieldTakesLibf2cFatalPath)
{
    const Unended &u = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(u.input));
    Options options;
    options.in = u.in;
    texts::expect_fatal_end_of_file(run(u.input, options));
}

INSTANTIATE_TEST_SUITE_P(Field, EndOfInput, testing::ValuesIn(unended()),
                         [](const testing::TestParamInfo<Unended> &info) {
                             return info.param.name;
                         });

// The two answers, for the tables whose every case runs with either.
struct Answered {
    const char *name;
    std::string_view input;
    std::string_view answer;
};

const Answered both_answers[] = {{"Echo", "42\n"sv, "   42\n"}, {"Report", "x\n"sv, report}};

// Standard output that cannot take the answer.  The reader, where there is
// one, is the test's own; SIGPIPE is ignored, as it must be for the write
// error to show.
struct Unwritable {
    enum class Out : std::uint8_t {
        dev_full,
        closed,
        pipe_without_reader,     // already the prompt cannot be delivered
        pipe_reader_leaves,      // the prompt is delivered, the answer not
        full_pipe_drained_later, // non-blocking, full at the start and
                                 // drained once intecho waits: the prompt
                                 // is lost, the answer delivered
    };
    const char *name;
    Out out;
    std::string_view err;
};

const Unwritable unwritable[] = {
    {"DevFull", Unwritable::Out::dev_full, "intecho: write error: No space left on device\n"},
    {"Closed", Unwritable::Out::closed, "intecho: write error: Bad file descriptor\n"},
    {"PipeWithoutReader", Unwritable::Out::pipe_without_reader,
     "intecho: write error: Broken pipe\n"},
    {"PipeWhoseReaderLeavesAfterPrompt", Unwritable::Out::pipe_reader_leaves,
     "intecho: write error: Broken pipe\n"},
    // Still a failure, with the first failure's reason.
    {"FullNonBlockingPipeDrainedAfterPrompt", Unwritable::Out::full_pipe_drained_later,
     "intecho: write error: Resource temporarily unavailable\n"},
};

void PrintTo(const Unwritable &u, std::ostream *os) { *os << u.name; }
void PrintTo(const Answered &a, std::ostream *os)
{
    *os << a.name << " " << testing::PrintToString(a.input);
}

class WriteError : public testing::TestWithParam<std::tuple<Unwritable, Answered>> {};

TEST_P(WriteError, IsReportedWithStatusOne)
{
    const auto &[place, answer] = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(answer.input));
    using Out = Unwritable::Out;
    Options options;
    options.ignored = {SIGPIPE};
    harness::Pipe pipe;
    harness::Result r;
    switch (place.out) {
    case Out::dev_full:
        options.out = harness::opened("/dev/full", O_WRONLY);
        r = run(answer.input, options);
        break;
    case Out::closed:
        options.out = harness::closed();
        r = run(answer.input, options);
        break;
    case Out::pipe_without_reader:
        pipe.close_read();
        options.out = harness::shared(pipe.write);
        r = run(answer.input, options);
        break;
    case Out::pipe_reader_leaves: {
        harness::Child child(options);
        EXPECT_TRUE(child.await_line()) << texts::prompt_first;
        child.close_output();
        child.send(answer.input);
        r = child.finish();
        break;
    }
    case Out::full_pipe_drained_later: {
        (void)harness::fill(pipe.write);
        // O_NONBLOCK is the open file's, so intecho's standard output has it.
        (void)fcntl(pipe.write, F_SETFL, O_NONBLOCK);
        options.out = harness::shared(pipe.write);
        harness::Child child(options);
        if (child.await_read())
            (void)harness::drain(pipe.read);
        child.send(answer.input);
        r = child.finish();
        pipe.close_write();
        const std::string delivered = harness::drain(pipe.read);
        EXPECT_EQ(delivered, answer.answer) << "the prompt is lost, the answer delivered";
        break;
    }
    }
    EXPECT_EQ(r.err, place.err);
    EXPECT_TRUE(r.exited(1)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Stdout, WriteError,
                         testing::Combine(testing::ValuesIn(unwritable),
                                          testing::ValuesIn(both_answers)),
                         [](const testing::TestParamInfo<std::tuple<Unwritable, Answered>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// `intecho 2>&-': nothing is written to standard error on success, so its
// absence is no failure.
class ClosedStandardError : public testing::TestWithParam<Answered> {};

TEST_P(ClosedStandardError, IsNoFailure)
{
    const Answered &a = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(a.input));
    if (harness::wrapped())
        GTEST_SKIP() << "a wrapper such as valgrind needs standard error for its report";
    Options options;
    options.err = harness::closed();
    const harness::Result r = run(a.input, options);
    EXPECT_EQ(r.out, answered(a.answer));
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Stderr, ClosedStandardError, testing::ValuesIn(both_answers),
                         [](const testing::TestParamInfo<Answered> &info) {
                             return info.param.name;
                         });

// A signal that ends the run, by where intecho is when it comes.  SIGINT
// and SIGTERM end it at once with libf2c's word on standard error, when the
// word can be written without waiting, and status 1; libf2c's SIGQUIT
// handler writes its word, then what was formatted but for a line being
// written, and aborts.
struct Signalled {
    enum class At : std::uint8_t {
        reading,             // waiting for input
        reading_no_stderr,   // the same, standard error a full pipe whose
                             // reader has gone: no word, and no SIGPIPE
        prompt_blocked,      // writing the prompt to a full pipe
        prompt_blocked_2to1, // the same, with standard error that pipe too
        answer_blocked,      // writing the answer to a full pipe
    };
    const char *name;
    int sig;
    At at;
    std::string_view err;       // on standard error, where it is not the pipe
    int status;                 // the exit status; -1: libf2c's abort
    std::string_view delivered; // what the pipe's reader gets after the fill
};

const Signalled signalled[] = {
    {"SigintWhileReading", SIGINT, Signalled::At::reading, "Interrupt\n", 1, ""},
    {"SigtermWhileReading", SIGTERM, Signalled::At::reading, "Killed\n", 1, ""},
    {"SigtermWhileReadingWithStderrFullAndUnread", SIGTERM, Signalled::At::reading_no_stderr, "", 1,
     ""},
    {"SigintWhilePromptWaitsForRoom", SIGINT, Signalled::At::prompt_blocked, "Interrupt\n", 1, ""},
    {"SigtermWhilePromptWaitsForRoom", SIGTERM, Signalled::At::prompt_blocked, "Killed\n", 1, ""},
    // `2>&1' on a pipe that nothing reads: there is nowhere for the word.
    {"SigintWhilePromptWaitsForRoomOnStderrToo", SIGINT, Signalled::At::prompt_blocked_2to1, "", 1,
     ""},
    {"SigtermWhilePromptWaitsForRoomOnStderrToo", SIGTERM, Signalled::At::prompt_blocked_2to1, "",
     1, ""},
    {"SigtermWhileAnswerWaitsForRoom", SIGTERM, Signalled::At::answer_blocked, "Killed\n", 1, ""},
    // libf2c's handler, whose exit handler would write it again, drops a
    // line that waits for room, as libf2c alone does.
    {"SigquitWhileAnswerWaitsForRoom", SIGQUIT, Signalled::At::answer_blocked, "Quit signal\n", -1,
     ""},
};

void PrintTo(const Signalled &s, std::ostream *os) { *os << s.name; }

class Signal : public testing::TestWithParam<Signalled> {};

TEST_P(Signal, EndsTheRun)
{
    const Signalled &s = GetParam();
    using At = Signalled::At;
    const bool reading = s.at == At::reading || s.at == At::reading_no_stderr;
    harness::Pipe out;
    harness::Pipe err;
    Options options;
    if (!reading)
        options.out = harness::shared(out.write);
    if (s.at == At::reading_no_stderr) {
        (void)harness::fill(err.write);
        err.close_read();
        options.err = harness::shared(err.write);
    }
    if (s.at == At::prompt_blocked_2to1)
        options.err = harness::shared(out.write);
    options.timeout_ms = 10000;
    std::string filled;
    if (s.at == At::prompt_blocked || s.at == At::prompt_blocked_2to1)
        filled = harness::fill(out.write);
    harness::Child child(options);
    if (s.at == At::answer_blocked) {
        ASSERT_TRUE(child.await_read());
        EXPECT_EQ(harness::drain(out.read), prompt) << texts::prompt_first;
        filled = harness::fill(out.write);
        child.send("42\n");
    }
    ASSERT_TRUE(reading ? child.await_read() : child.await_write());
    const auto sent = std::chrono::steady_clock::now();
    child.send_signal(s.sig);
    std::string reached; // by the pipe's reader, from the fill on
    if (s.sig == SIGQUIT) {
        // libf2c's handler has its word out before it would write the
        // answer: room is made only then, so that the answer cannot have
        // gone out before the signal came.
        EXPECT_TRUE(child.await_line(2)) << "no word from libf2c's handler";
        reached = harness::drain(out.read);
    }
    const harness::Result r = child.finish();
    const auto took = std::chrono::steady_clock::now() - sent;
    out.close_write();
    reached += harness::drain(out.read);
    if (reading) {
        EXPECT_EQ(r.out, prompt) << texts::prompt_first;
    } else {
        const std::string expected = filled + std::string(s.delivered);
        EXPECT_TRUE(reached == expected)
            << "the pipe's reader got " << reached.size() << " bytes, ending "
            << testing::PrintToString(
                   reached.substr(reached.size() - std::min<size_t>(reached.size(), 40)))
            << ", not the " << filled.size() << " of the fill and "
            << testing::PrintToString(s.delivered);
    }
    const long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
    EXPECT_LT(took_ms, harness::limit_ms(1000)) << "ms from the signal to the end: not at once";
    EXPECT_EQ(r.err, std::string(s.err) + harness::wrapper_note(r.err));
    if (s.status < 0)
        EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
    else
        EXPECT_TRUE(r.exited(s.status)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Run, Signal, testing::ValuesIn(signalled),
                         [](const testing::TestParamInfo<Signalled> &info) {
                             return info.param.name;
                         });

// A signal ignored on entry: SIGINT stays ignored, as libf2c leaves it;
// SIGTERM is caught all the same, as libf2c catches it.
TEST(SignalIgnoredOnEntry, SigintStaysIgnoredSigtermIsCaught)
{
    Options options;
    options.ignored = {SIGINT, SIGTERM};
    harness::Child child(options);
    ASSERT_TRUE(child.await_read());
    child.send_signal(SIGINT);
    ASSERT_TRUE(child.await_read()) << "SIGINT ended intecho";
    child.send_signal(SIGTERM);
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, prompt) << texts::prompt_first;
    EXPECT_EQ(r.err, "Killed\n");
    EXPECT_TRUE(r.exited(1)) << ending(r);
}

// A SIGTERM blocked on entry stays blocked while an ignored SIGINT is held
// off through libf2c's start-up: the mask of entry is what comes back.
TEST(SignalIgnoredOnEntry, SigtermBlockedStaysBlocked)
{
    Options options;
    options.ignored = {SIGINT};
    options.blocked = {SIGTERM};
    harness::Child child(options);
    ASSERT_TRUE(child.await_read());
    child.send_signal(SIGTERM);
    child.send("42\n");
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, answered("   42\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

size_t count(std::string_view haystack, std::string_view needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

// A SIGTERM that comes while a write waits for room on a full pipe: when
// the room is made at the same moment, the line in progress must not come
// out a second time from the exit path.  After the answer intecho may have
// ended before the signal comes.  A few rounds, as it is a race.
class SignalMeetingAWrite : public testing::TestWithParam<bool> {};

TEST_P(SignalMeetingAWrite, RepeatsNoLine)
{
    const bool during_prompt = GetParam();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        harness::Pipe out;
        if (during_prompt)
            (void)harness::fill(out.write);
        Options options;
        options.out = harness::shared(out.write);
        harness::Child child(options);
        std::string seen;
        if (!during_prompt) {
            ASSERT_TRUE(child.await_read());
            seen = harness::drain(out.read);
            (void)harness::fill(out.write);
            child.send("42\n");
        }
        ASSERT_TRUE(child.await_write());
        seen += harness::drain(out.read);
        child.send_signal(SIGTERM);
        const harness::Result r = child.finish();
        out.close_write();
        seen += harness::drain(out.read);
        EXPECT_LE(count(seen, prompt), 1U);
        EXPECT_LE(count(seen, "   42\n"), 1U);
        if (during_prompt || !r.exited(0)) {
            EXPECT_EQ(r.err, "Killed\n");
            EXPECT_TRUE(r.exited(1)) << ending(r);
        } else {
            EXPECT_EQ(r.err, "") << "ended before the signal";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Run, SignalMeetingAWrite, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                             return info.param ? "DuringPrompt" : "DuringAnswer";
                         });

// A parent may leave standard input non-blocking (node, asyncio, a
// full-screen program that crashed on the terminal): intecho still waits
// for the line, as with the same descriptor blocking, and the parent's
// descriptor keeps its flag.  What intecho gets, by kind and access mode,
// and when the line "42\n" comes.
struct NonBlocking {
    enum class Kind : std::uint8_t { pipe, fifo, terminal, master };
    enum class Line : std::uint8_t {
        after_wait,         // once intecho waits
        byte_after_wait,    // a byte each time intecho waits
        before,             // before intecho starts
        before_writer_gone, // the same, and its writer has gone
    };
    enum class Also : std::uint8_t {
        nothing,
        // SIGTERM blocked on entry, and sent once intecho waits: it stays
        // blocked.
        sigterm_blocked,
        // The same with `2>&-', where signals are held off while the file
        // is opened again.
        sigterm_blocked_no_stderr,
        // intecho leads a session with no controlling terminal, and ^C is
        // typed first: the terminal does not become its own, so it is a
        // byte like another.
        own_session,
        // The terminal is intecho's own controlling terminal.
        controlling,
    };
    const char *name;
    Kind kind;
    int mode; // intecho's access mode
    Line line;
    bool answers; // "   42"; else libf2c's end of file, as when blocking
    Also also = Also::nothing;
};

const NonBlocking non_blocking[] = {
    {"Pipe", NonBlocking::Kind::pipe, O_RDONLY, NonBlocking::Line::after_wait, true},
    {"PipeAByteAtATime", NonBlocking::Kind::pipe, O_RDONLY, NonBlocking::Line::byte_after_wait,
     true},
    // Opened again without O_NONBLOCK, it would wait for a writer that will
    // never come.
    {"FifoWhoseWriterHasGone", NonBlocking::Kind::fifo, O_RDONLY,
     NonBlocking::Line::before_writer_gone, true},
    // intecho's descriptor is the only writer: opened again read-only, the
    // FIFO would have none and read as ended.  The line comes from a writer
    // that opens it once intecho waits.
    {"FifoReadWriteHeldByIntechoAlone", NonBlocking::Kind::fifo, O_RDWR,
     NonBlocking::Line::after_wait, true},
    // Not readable, however much waits in it.
    {"FifoWriteOnly", NonBlocking::Kind::fifo, O_WRONLY, NonBlocking::Line::before, false},
    {"Terminal", NonBlocking::Kind::terminal, O_RDWR, NonBlocking::Line::after_wait, true},
    {"TerminalWriteOnly", NonBlocking::Kind::terminal, O_WRONLY, NonBlocking::Line::before, false},
    // Opened again, the master side would be a new terminal: it is read as
    // it is, and the line already there is the answer.
    {"TerminalMasterSide", NonBlocking::Kind::master, O_RDWR, NonBlocking::Line::before, true},
    {"PipeWithSigtermBlockedOnEntry", NonBlocking::Kind::pipe, O_RDONLY,
     NonBlocking::Line::after_wait, true, NonBlocking::Also::sigterm_blocked},
    {"PipeWithSigtermBlockedOnEntryAndStderrClosed", NonBlocking::Kind::pipe, O_RDONLY,
     NonBlocking::Line::after_wait, true, NonBlocking::Also::sigterm_blocked_no_stderr},
    {"TerminalOfASessionWithoutOne", NonBlocking::Kind::terminal, O_RDWR,
     NonBlocking::Line::after_wait, true, NonBlocking::Also::own_session},
    {"TerminalThatIsIntechosOwn", NonBlocking::Kind::terminal, O_RDWR,
     NonBlocking::Line::after_wait, true, NonBlocking::Also::controlling},
};

void PrintTo(const NonBlocking &n, std::ostream *os) { *os << n.name; }

class NonBlockingInput : public testing::TestWithParam<NonBlocking> {};

// A FIFO of the test's own: intecho's descriptor to it in the row's access
// mode, and the test's own other side (the writer; the reader, for a
// write-only input); the reading side is opened first and non-blocking, so
// that no open waits for the other.
struct Fifo {
    harness::ScratchFile file;
    int input = -1;
    int other = -1;
    Fifo(const char *name, int mode) : file(name)
    {
        if (mode < 0 || mkfifo(file.path().c_str(), 0600) != 0)
            return;
        if (mode == O_WRONLY)
            other = open(file.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        input = open(file.path().c_str(), mode | (mode == O_WRONLY ? 0 : O_NONBLOCK) | O_CLOEXEC);
        if (mode == O_RDONLY)
            other = open(file.path().c_str(), O_WRONLY | O_CLOEXEC);
    }
    ~Fifo()
    {
        for (const int fd : {input, other})
            if (fd >= 0)
                (void)close(fd);
    }
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;
};

// How intecho starts, for the row, with input as its standard input, the
// terminal named terminal where there is one.
Options non_blocking_options(const NonBlocking &c, int input, const std::string &terminal)
{
    using Also = NonBlocking::Also;
    Options options;
    options.in = harness::shared(input);
    if (c.also == Also::sigterm_blocked || c.also == Also::sigterm_blocked_no_stderr)
        options.blocked = {SIGTERM};
    if (c.also == Also::sigterm_blocked_no_stderr)
        options.err = harness::closed();
    options.new_session = c.also == Also::own_session;
    if (c.also == Also::controlling)
        options.controlling_terminal = terminal;
    return options;
}

// What the row does besides, once intecho waits: ^C typed, or SIGTERM
// sent.  False where it could not.
bool non_blocking_besides(const NonBlocking &c, harness::Child &child, int writer)
{
    if (c.also == NonBlocking::Also::nothing || c.also == NonBlocking::Also::controlling)
        return true;
    if (!child.await_read())
        return false;
    if (c.also == NonBlocking::Also::own_session)
        return write(writer, "\003", 1) == 1;
    child.send_signal(SIGTERM);
    return true;
}

TEST_P(NonBlockingInput, IsWaitedFor)
{
    const NonBlocking &c = GetParam();
    if (c.also == NonBlocking::Also::sigterm_blocked_no_stderr && harness::wrapped())
        GTEST_SKIP() << "a wrapper such as valgrind needs standard error for its report";
    using Kind = NonBlocking::Kind;
    using Line = NonBlocking::Line;
    harness::Pipe pipe;
    Fifo fifo(c.name, c.kind == Kind::fifo ? c.mode : -1); // -1: none
    harness::Terminal terminal(c.mode);
    int input = pipe.read; // intecho's standard input, the test's descriptor
    int writer = pipe.write;
    if (c.kind == Kind::fifo) {
        ASSERT_GE(fifo.input, 0) << std::strerror(errno);
        input = fifo.input;
        writer = c.mode == O_WRONLY ? fifo.input : fifo.other; // the line waits in the FIFO
    } else if (c.kind != Kind::pipe) {
        if (!terminal.made())
            GTEST_SKIP() << terminal.error;
        input = c.kind == Kind::terminal ? terminal.slave : terminal.master;
        writer = c.kind == Kind::terminal ? terminal.master : terminal.slave;
        termios mode{};
        ASSERT_EQ(tcgetattr(writer, &mode), 0);
        mode.c_oflag &= ~tcflag_t(OPOST); // "\n" stays "\n"
        ASSERT_EQ(tcsetattr(writer, TCSANOW, &mode), 0);
    }
    if (c.line == Line::before || c.line == Line::before_writer_gone) {
        ASSERT_EQ(write(writer, "42\n", 3), 3);
    }
    if (c.line == Line::before_writer_gone) {
        (void)close(std::exchange(fifo.other, -1));
    }
    (void)fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
    harness::Child child(non_blocking_options(c, input, terminal.name));
    ASSERT_TRUE(non_blocking_besides(c, child, writer));
    const bool alone = c.kind == Kind::fifo && c.mode == O_RDWR;
    if (alone) {
        (void)close(std::exchange(fifo.input, -1));
        ASSERT_TRUE(child.await_read()) << "intecho took the FIFO for ended";
        writer = fifo.other = open(fifo.file.path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0) << std::strerror(errno);
    }
    const std::string_view line = "42\n";
    for (size_t sent = 0;
         sent < line.size() && c.line != Line::before && c.line != Line::before_writer_gone;) {
        const size_t n = c.line == Line::byte_after_wait ? 1 : line.size();
        ASSERT_TRUE(child.await_read());
        ASSERT_EQ(write(writer, line.data() + sent, n), ssize_t(n));
        sent += n;
    }
    const harness::Result r = child.finish();
    if (c.answers) {
        EXPECT_EQ(r.out, answered("   42\n"));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exited(0)) << ending(r);
    } else {
        texts::expect_fatal_end_of_file(r);
    }
    if (!alone) {
        EXPECT_NE(fcntl(input, F_GETFL) & O_NONBLOCK, 0) << "the parent's flag changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Stdin, NonBlockingInput, testing::ValuesIn(non_blocking),
                         [](const testing::TestParamInfo<NonBlocking> &info) {
                             return info.param.name;
                         });

// The terminal hands intecho's bytes to its master as they are ("\n"
// stays "\n") and echoes nothing typed, so that the master reads
// intecho's bytes alone.
bool verbatim(int slave)
{
    termios mode{};
    if (tcgetattr(slave, &mode) != 0)
        return false;
    mode.c_oflag &= ~tcflag_t(OPOST);
    mode.c_lflag &= ~tcflag_t(ECHO);
    return tcsetattr(slave, TCSANOW, &mode) == 0;
}

// A terminal left non-blocking on standard output as well as input (a
// full-screen program that crashed on it): with its output stopped (^S)
// when intecho starts, the prompt waits for ^Q as with a blocking one, and
// the parent's descriptor keeps its flag.
TEST(NonBlockingOutput, StoppedTerminalIsWaitedFor)
{
    harness::Terminal terminal;
    if (!terminal.made())
        GTEST_SKIP() << terminal.error;
    ASSERT_TRUE(verbatim(terminal.slave));
    ASSERT_EQ(tcflow(terminal.slave, TCOOFF), 0);
    (void)fcntl(terminal.slave, F_SETFL, fcntl(terminal.slave, F_GETFL) | O_NONBLOCK);
    Options options;
    options.in = harness::shared(terminal.slave);
    options.out = harness::shared(terminal.slave);
    harness::Child child(options);
    ASSERT_TRUE(child.await_write()) << "the prompt did not wait for the stopped terminal";
    ASSERT_EQ(tcflow(terminal.slave, TCOON), 0);
    ASSERT_TRUE(child.await_read());
    ASSERT_EQ(write(terminal.master, "42\n", 3), 3);
    const harness::Result r = child.finish();
    EXPECT_EQ(harness::drain(terminal.master), answered("   42\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    EXPECT_NE(fcntl(terminal.slave, F_GETFL) & O_NONBLOCK, 0) << "the parent's flag changed";
}

// The same terminal with standard input closed (`<&-'): the descriptor
// opened again for standard output takes no other's place, and intecho
// reads no input, as with libf2c alone, though a line waits on the
// terminal.
TEST(NonBlockingOutput, WithStdinClosedReadsNothing)
{
    harness::Terminal terminal;
    if (!terminal.made())
        GTEST_SKIP() << terminal.error;
    ASSERT_TRUE(verbatim(terminal.slave));
    ASSERT_EQ(write(terminal.master, "42\n", 3), 3);
    (void)fcntl(terminal.slave, F_SETFL, fcntl(terminal.slave, F_GETFL) | O_NONBLOCK);
    Options options;
    options.in = harness::closed();
    options.out = harness::shared(terminal.slave);
    const harness::Result r = run("", options);
    EXPECT_EQ(harness::drain(terminal.master), prompt) << "the terminal's line was read";
    EXPECT_EQ(r.err, std::string(texts::end_of_file) + harness::wrapper_note(r.err));
    EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
}

// Two new terminals, in two devpts instances of the test's own: each
// numbered 0 in its instance, as in two containers, so that the kernel
// gives both the same device number.  Where no instance of the test's own
// can be had, two of the system's devpts; note says which.
struct TwoTerminals {
    int a_master = -1, a_slave = -1, b_master = -1, b_slave = -1;
    std::string note;
    harness::ScratchFile a_dir{"devpts-a"}, b_dir{"devpts-b"};
    harness::Terminal a_here, b_here;
    TwoTerminals()
    {
        (void)mkdir(a_dir.path().c_str(), 0700);
        (void)mkdir(b_dir.path().c_str(), 0700);
        std::string why;
        const std::vector<int> fds = harness::opened_apart(
            [&](std::string &failed) {
                std::vector<int> made;
                for (const std::string &dir : {a_dir.path(), b_dir.path()}) {
                    if (mount("devpts", dir.c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                              "newinstance,ptmxmode=0666") != 0) {
                        failed = "mount -t devpts -o newinstance: " + std::string(strerror(errno));
                        return std::vector<int>{};
                    }
                    const int master = open((dir + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
                    int unlocked = 0;
                    const int slave = master < 0 || ioctl(master, TIOCSPTLCK, &unlocked) != 0
                                          ? -1
                                          : ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY);
                    if (slave < 0) {
                        failed = dir + "/ptmx: " + std::string(strerror(errno));
                        return std::vector<int>{};
                    }
                    made.push_back(master);
                    made.push_back(slave);
                }
                return made;
            },
            why);
        if (fds.size() == 4) {
            a_master = fds[0], a_slave = fds[1], b_master = fds[2], b_slave = fds[3];
            note = "two devpts instances of the test's own, terminal 0 in each";
        } else if (a_here.made() && b_here.made()) {
            a_master = dup(a_here.master), a_slave = dup(a_here.slave);
            b_master = dup(b_here.master), b_slave = dup(b_here.slave);
            note = "two terminals of the system's devpts (" + why + ")";
        } else {
            note = why + "; " + a_here.error + b_here.error;
        }
        for (const int fd : {a_master, a_slave, b_master, b_slave}) {
            if (fd >= 0)
                (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    ~TwoTerminals()
    {
        for (const int fd : {a_master, a_slave, b_master, b_slave}) {
            if (fd >= 0)
                (void)close(fd);
        }
    }
    bool made() const { return b_slave >= 0; }
    TwoTerminals(const TwoTerminals &) = delete;
    TwoTerminals &operator=(const TwoTerminals &) = delete;
};

// A descriptor of a terminal that /dev/tty gave a process whose
// controlling terminal it is, as a program opens its own terminal: made in
// a child of the test's, in a session of its own, and handed back.
// Negative where that cannot be done.
int through_dev_tty(int slave)
{
    std::string why;
    const std::vector<int> fds = harness::opened_in_child(
        [&](std::string &failed) {
            const int fd = setsid() >= 0 && ioctl(slave, TIOCSCTTY, 0) == 0
                               ? open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)
                               : -1;
            if (fd < 0)
                failed = std::string("/dev/tty: ") + std::strerror(errno);
            return fd < 0 ? std::vector<int>{} : std::vector<int>{fd};
        },
        why);
    return fds.size() == 1 ? fds[0] : -1;
}

// A program whose controlling terminal is A opens /dev/tty, leaves it
// non-blocking and hands it to intecho as standard input or output;
// intecho runs in a session of its own on terminal B.  Opened again,
// /dev/tty would be B, and A and B may have the same device number (two
// containers' terminal 0): intecho uses A as it is, as libf2c alone does,
// and leaves B alone.
class NonBlockingDevTty : public testing::TestWithParam<int> {};

TEST_P(NonBlockingDevTty, OfAnotherSessionIsUsedAsItIs)
{
    const int fd = GetParam();
    const TwoTerminals t;
    if (!t.made())
        GTEST_SKIP() << t.note;
    (void)std::printf("%s\n", t.note.c_str());
    ASSERT_TRUE(verbatim(t.a_slave));
    const int tty = through_dev_tty(t.a_slave);
    ASSERT_GE(tty, 0) << "no descriptor of terminal A from /dev/tty";
    if (fd == 0) {
        ASSERT_EQ(write(t.a_master, "42\n", 3), 3);
        ASSERT_EQ(write(t.b_master, "99\n", 3), 3);
    }
    (void)fcntl(tty, F_SETFL, fcntl(tty, F_GETFL) | O_NONBLOCK);
    Options options;
    (fd == 0 ? options.in : options.out) = harness::shared(tty);
    options.controlling_terminal =
        "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(t.b_slave);
    const harness::Result r = run(fd == 0 ? "" : "42\n", options);
    (void)close(tty);
    if (fd == 0) {
        EXPECT_EQ(r.out, answered("   42\n")) << "not terminal A's line";
    } else {
        EXPECT_EQ(harness::drain(t.a_master), answered("   42\n")) << "not on terminal A";
    }
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    // What B's user typed is still there to read, and B shows nothing.
    (void)fcntl(t.b_slave, F_SETFL, fcntl(t.b_slave, F_GETFL) | O_NONBLOCK);
    EXPECT_EQ(harness::drain(fd == 0 ? t.b_slave : t.b_master), fd == 0 ? "99\n" : "")
        << "terminal B was used";
}

INSTANTIATE_TEST_SUITE_P(Stdio, NonBlockingDevTty, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int> &info) {
                             return info.param == 0 ? "Stdin" : "Stdout";
                         });

// A signal that comes while intecho opens its non-blocking standard input
// again.  A library preloaded into intecho (tests/preloaded.c) raises it
// at the moment the row names.
struct Raised {
    const char *name;
    int sig;
    std::string_view err; // the handler's word
    int status;           // the exit status; -1: libf2c's abort
};

const Raised raised[] = {
    {"Sigterm", SIGTERM, "Killed\n", 1},
    {"Sigint", SIGINT, "Interrupt\n", 1},
    {"Sigquit", SIGQUIT, "Quit signal\n", -1},
};

void PrintTo(const Raised &c, std::ostream *os) { *os << c.name; }

// intecho with the library preloaded, to raise sig (0: none) or give
// another file at the moment; the library marks the file loaded once it is
// in.
Options preloading(const char *moment, const harness::ScratchFile &loaded, int sig = 0)
{
    Options options;
    options.preload = INTECHO_PRELOADED;
    options.env = {"INTECHO_TEST_RAISE=" + std::to_string(sig),
                   std::string("INTECHO_TEST_AT=") + moment,
                   "INTECHO_TEST_LOADED=" + loaded.path()};
#ifdef INTECHO_SANITIZE
    options.env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
#endif
    return options;
}

// When the signal comes: the moment the open returns, with standard error
// closed (`2>&-'), when the new descriptor may be 2 and a handler's word
// written there would go into the FIFO, another program's input; or while
// the open hangs (a FIFO on a stuck network mount), with standard error
// open.  Either way the signal ends the run at once, as it ends it at any
// other moment, and nothing goes into the FIFO.
struct Moment {
    const char *name;
    const char *at; // INTECHO_TEST_AT
    bool stderr_closed;
};

const Moment moments[] = {
    {"WithStderrClosed", "reopened", true},
    {"WhileTheOpenHangs", "opening", false},
};

void PrintTo(const Moment &m, std::ostream *os) { *os << m.name; }

class SignalWhileReopening : public testing::TestWithParam<std::tuple<Raised, Moment>> {};

TEST_P(SignalWhileReopening, EndsTheRunAtOnce)
{
    const auto &[c, moment] = GetParam();
    if (const std::string why = harness::cannot_preload(); !why.empty())
        GTEST_SKIP() << why;
    Fifo fifo(c.name, O_RDWR);
    ASSERT_GE(fifo.input, 0) << std::strerror(errno);
    // Answered at once should the moment never come.
    ASSERT_EQ(write(fifo.input, "42\n", 3), 3);
    (void)fcntl(fifo.input, F_SETFL, fcntl(fifo.input, F_GETFL) | O_NONBLOCK);
    const harness::ScratchFile loaded(std::string(c.name) + moment.name + "-loaded");
    Options options = preloading(moment.at, loaded, c.sig);
    options.in = harness::shared(fifo.input);
    if (moment.stderr_closed)
        options.err = harness::closed();
    const auto started = std::chrono::steady_clock::now();
    const harness::Result r = run("", options);
    const long long took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
    ASSERT_EQ(access(loaded.path().c_str(), F_OK), 0) << "the library was not loaded into intecho";
    EXPECT_LT(took_ms, 3000) << "ms until the run ended; an open that hangs takes 10000";
    EXPECT_EQ(harness::drain(fifo.input), "42\n") << "the FIFO's bytes changed";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, moment.stderr_closed ? "" : c.err);
    if (c.status < 0)
        EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
    else
        EXPECT_TRUE(r.exited(c.status)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Stdin, SignalWhileReopening,
                         testing::Combine(testing::ValuesIn(raised), testing::ValuesIn(moments)),
                         [](const testing::TestParamInfo<std::tuple<Raised, Moment>> &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

// A SIGINT or SIGQUIT ignored on entry finds no handler, libf2c's or
// intecho's, not even for the instant between installing one and putting
// SIG_IGN back: the library raises it the moment it gets a handler.
class SignalIgnoredOnEntry : public testing::TestWithParam<int> {};

TEST_P(SignalIgnoredOnEntry, NeverFindsAHandler)
{
    const int sig = GetParam();
    if (const std::string why = harness::cannot_preload(); !why.empty())
        GTEST_SKIP() << why;
    const harness::ScratchFile loaded("ignored-" + std::to_string(sig) + "-loaded");
    Options options = preloading("caught", loaded, sig);
    options.ignored = {sig};
    const harness::Result r = run("42\n", options);
    ASSERT_EQ(access(loaded.path().c_str(), F_OK), 0) << "the library was not loaded into intecho";
    EXPECT_EQ(r.out, answered("   42\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Run, SignalIgnoredOnEntry, testing::Values(SIGINT, SIGQUIT),
                         [](const testing::TestParamInfo<int> &info) {
                             return info.param == SIGINT ? "Sigint" : "Sigquit";
                         });

// Where /proc/self/fd/0 gives another file than standard input (a /proc
// that is not the kernel's, a plain folder in a chroot), intecho keeps the
// non-blocking descriptor it was given, and reads what is there, as libf2c
// alone does, rather than the other file: even where the other file
// shares standard input's device, or its inode number.
struct Elsewhere {
    const char *name;
    const char *at; // INTECHO_TEST_AT
};

void PrintTo(const Elsewhere &e, std::ostream *os) { *os << e.name; }

class WhereProcGivesAnotherFile : public testing::TestWithParam<Elsewhere> {};

TEST_P(WhereProcGivesAnotherFile, IsReadAsItIs)
{
    const Elsewhere &c = GetParam();
    if (const std::string why = harness::cannot_preload(); !why.empty())
        GTEST_SKIP() << why;
    harness::Pipe pipe;
    ASSERT_EQ(write(pipe.write, "42\n", 3), 3);
    (void)fcntl(pipe.read, F_SETFL, fcntl(pipe.read, F_GETFL) | O_NONBLOCK);
    const harness::ScratchFile loaded(std::string(c.name) + "-loaded");
    Options options = preloading(c.at, loaded);
    options.in = harness::shared(pipe.read);
    const harness::Result r = run("", options);
    ASSERT_EQ(access(loaded.path().c_str(), F_OK), 0) << "the library was not loaded into intecho";
    EXPECT_EQ(r.out, answered("   42\n")) << "not standard input's line";
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Stdin, WhereProcGivesAnotherFile,
                         testing::Values(Elsewhere{"AnotherDeviceAndInode", "elsewhere"},
                                         Elsewhere{"SameDevice", "elsewhere-same-device"},
                                         Elsewhere{"SameInode", "elsewhere-same-inode"}),
                         [](const testing::TestParamInfo<Elsewhere> &info) {
                             return info.param.name;
                         });

// A terminal reached through /dev/tty, /dev/console or /dev/tty0, which
// name the terminal of the moment, is used as given, non-blocking, as by
// libf2c alone: with no line there yet, the read ends as at the end of
// input.  The library makes fstat say that standard input, a terminal of
// the test's, is that device.
class TerminalOfTheMoment : public testing::TestWithParam<const char *> {};

TEST_P(TerminalOfTheMoment, IsUsedAsGiven)
{
    if (const std::string why = harness::cannot_preload(); !why.empty())
        GTEST_SKIP() << why;
    harness::Terminal terminal;
    if (!terminal.made())
        GTEST_SKIP() << terminal.error;
    (void)fcntl(terminal.slave, F_SETFL, fcntl(terminal.slave, F_GETFL) | O_NONBLOCK);
    const harness::ScratchFile loaded(std::string(GetParam()) + "-loaded");
    Options options = preloading(GetParam(), loaded);
    options.in = harness::shared(terminal.slave);
    harness::Child child(options);
    if (child.await_read()) {
        EXPECT_EQ(write(terminal.master, "42\n", 3), 3);
    }
    const harness::Result r = child.finish();
    ASSERT_EQ(access(loaded.path().c_str(), F_OK), 0) << "the library was not loaded into intecho";
    texts::expect_fatal_end_of_file(r);
}

INSTANTIATE_TEST_SUITE_P(Stdin, TerminalOfTheMoment, testing::Values("tty", "console", "tty0"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return info.param;
                         });

// A call that fails once, injected by strace.  A read of standard input
// (EIO from a flaky device, a soft NFS mount): libf2c takes it for the end
// of input, inside the field as while the rest of the line is skipped, and
// so must intecho, rather than read on past the failure.  A write, or the
// close of standard output, where NFS reports late a write that failed
// (ENOSPC, whose text glibc and musl share): the run fails with the first
// failure's reason.  fstat of standard output or input, where they are one
// file (EOVERFLOW, as a 32-bit fstat gives for a big file): the two cannot
// be told apart, and the prompt waits, as with libf2c alone, rather than
// go over the line to be read.  The mask that holds signals off while
// standard input is opened again: a SIGTERM blocked on entry stays
// blocked.  The look at SIGINT before libf2c's main, with SIGINT ignored
// on entry: it stays ignored, as libf2c's main leaves it.  And a SIGQUIT
// that comes as a line is written: libf2c's handler writes it no second
// time.
struct Failure {
    enum class Setup : std::uint8_t {
        long_line,     // standard input a file of one long line
        dev_full,      // the same, and standard output /dev/full
        same_file,     // `<>f >&0', f holding "42\n"
        blocked,       // a non-blocking FIFO holding "42\n", `2>&-', SIGTERM
                       // blocked on entry
        sigint_ignored // the long line, SIGINT ignored on entry
    };
    // One call of intecho's, and what strace makes of it.
    struct Fault {
        const char *call;  // strace's names of it, or their class
        const char *first; // its first argument, as strace writes it
        int nth;           // which of intecho's calls with it; -1: the last
        const char *what;  // error=ERRNO, signal=SIG, or both
    };
    const char *name;
    Setup setup;
    Fault fault;
    std::string_view out; // what standard output gets (the file, for same_file)
    std::string_view err;
    int status;      // -1: libf2c's fatal end of file inside the field; -2: SIGABRT
    Fault also = {}; // a second one, where call is set
};

const Failure failures[] = {
    {"ReadOfTheField", Failure::Setup::long_line, {"read", "0", 1, "error=EIO"}, "", "", -1},
    {"ReadWhileTheRestOfTheLineIsSkipped",
     Failure::Setup::long_line,
     {"read", "0", 2, "error=EIO"},
     "  Please enter AN INTEGER \n  HAD AN ERROR IN THE INPUT DATA \n",
     "",
     0},
    {"WriteOfStdout",
     Failure::Setup::long_line,
     {"write,writev", "1", 1, "error=EPERM"},
     "12345\n",
     "intecho: write error: Operation not permitted\n",
     1},
    {"CloseOfStdout",
     Failure::Setup::long_line,
     {"close", "1", 1, "error=ENOSPC"},
     "  Please enter AN INTEGER \n12345\n",
     "intecho: write error: No space left on device\n",
     1},
    {"CloseOfStdoutAfterAFailedWrite",
     Failure::Setup::dev_full,
     {"close", "1", 1, "error=EIO"},
     "",
     "intecho: write error: No space left on device\n",
     1},
    {"FstatOfStdoutThatIsStdin",
     Failure::Setup::same_file,
     {"%fstat", "1", -1, "error=EOVERFLOW"},
     "42\n  Please enter AN INTEGER \n   42\n",
     "",
     0},
    {"FstatOfStdinThatIsStdout",
     Failure::Setup::same_file,
     {"%fstat", "0", 1, "error=EOVERFLOW"},
     "42\n  Please enter AN INTEGER \n   42\n",
     "",
     0},
    {"MaskHoldingSignalsOff",
     Failure::Setup::blocked,
     {"rt_sigprocmask", "SIG_SETMASK", 1, "error=EINVAL:signal=TERM"},
     "  Please enter AN INTEGER \n   42\n",
     "",
     0},
    // Where SIGINT was not ignored, intecho's handler catches it: libf2c's
    // would write the prompt held back, on its way out through exit().
    {"LookAtSigint",
     Failure::Setup::same_file,
     {"rt_sigaction", "SIGINT", 1, "error=EINVAL"},
     "42\n",
     "Interrupt\n",
     1,
     {"read", "0", 1, "signal=INT"}},
    {"LookAtAnIgnoredSigint",
     Failure::Setup::sigint_ignored,
     {"rt_sigaction", "SIGINT", 1, "error=EINVAL"},
     "  Please enter AN INTEGER \n12345\n",
     "",
     0,
     {"read", "0", 1, "signal=INT"}},
    {"WriteOfThePromptMeetingSigquit",
     Failure::Setup::long_line,
     {"write,writev", "1", 1, "signal=QUIT"},
     "  Please enter AN INTEGER \n",
     "Quit signal\n",
     -2},
    {"WriteOfTheAnswerMeetingSigquit",
     Failure::Setup::long_line,
     {"write,writev", "1", 2, "signal=QUIT"},
     "  Please enter AN INTEGER \n12345\n",
     "Quit signal\n",
     -2},
};

void PrintTo(const Failure &c, std::ostream *os) { *os << c.name; }

class FailedCall : public testing::TestWithParam<Failure> {};

// One run of the row's set-up, with prefix before intecho; for same_file,
// the file's bytes after it stand in out.
harness::Result run_set_up(const Failure &c, const std::vector<std::string> &prefix)
{
    using Setup = Failure::Setup;
    const harness::ScratchFile file(std::string(c.name) + "-input");
    std::ofstream(file.path(), std::ios::binary)
        << (c.setup == Setup::same_file ? "42\n" : "12345" + std::string(20000, '7') + "\n");
    const int same =
        c.setup == Setup::same_file ? open(file.path().c_str(), O_RDWR | O_CLOEXEC) : -1;
    Fifo fifo(c.name, c.setup == Setup::blocked ? O_RDWR : -1);
    if (fifo.input >= 0) {
        EXPECT_EQ(write(fifo.input, "42\n", 3), 3);
        (void)fcntl(fifo.input, F_SETFL, fcntl(fifo.input, F_GETFL) | O_NONBLOCK);
    }
    Options options;
    options.prefix = prefix;
    options.in = harness::opened(file.path(), O_RDONLY);
    switch (c.setup) {
    case Setup::long_line: break;
    case Setup::dev_full: options.out = harness::opened("/dev/full", O_WRONLY); break;
    case Setup::same_file: options.in = options.out = harness::shared(same); break;
    case Setup::blocked:
        options.in = harness::shared(fifo.input);
        options.err = harness::closed();
        options.blocked = {SIGTERM};
        break;
    case Setup::sigint_ignored: options.ignored = {SIGINT}; break;
    }
#ifdef INTECHO_SANITIZE
    options.env = {"ASAN_OPTIONS=detect_leaks=0"}; // LeakSanitizer cannot run traced
#endif
    harness::Result r = harness::run("", options);
    if (same >= 0) {
        std::ifstream in(file.path(), std::ios::binary);
        r.out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        (void)close(same);
    }
    return r;
}

// strace's injection of the fault into the call it names: a first run
// traces every call of the fault's names, which strace counts by name, the
// dynamic loader's among them.  Empty, and a failure, where the run made
// too few; skip says why where strace cannot trace here.
std::string injection(const Failure &c, const Failure::Fault &fault, std::string &skip)
{
    const harness::ScratchFile log(std::string(c.name) + "-calls");
    const harness::Result traced_run =
        run_set_up(c, {"strace", "-qq", "-o", log.path(), "-e", "trace="s + fault.call});
    std::vector<std::string> names; // of every call traced, in order
    std::vector<size_t> with_first; // the indexes of those with the fault's first argument
    std::ifstream traced(log.path());
    for (std::string line; std::getline(traced, line);) {
        const size_t paren = line.find('(');
        if (paren == std::string::npos || paren == 0 || line.rfind("+++", 0) == 0)
            continue;
        names.push_back(line.substr(0, paren));
        const std::string first =
            line.substr(paren + 1, line.find_first_of(",)", paren) - paren - 1);
        if (first == fault.first)
            with_first.push_back(names.size() - 1);
    }
    // A sandbox may refuse ptrace(2): strace then says so and traces nothing.
    if (names.empty() && traced_run.err.rfind("strace: ", 0) == 0) {
        skip = "strace cannot trace here: " + traced_run.err;
        return "";
    }
    const size_t count = with_first.size();
    if (count < size_t(fault.nth < 0 ? 1 : fault.nth)) {
        ADD_FAILURE() << "intecho made " << count << " " << fault.call << " calls on "
                      << fault.first << " under strace; " << traced_run.err;
        return "";
    }
    const size_t failing = with_first[fault.nth < 0 ? count - 1 : size_t(fault.nth) - 1];
    const std::string &name = names[failing];
    const auto when = std::count(names.begin(), names.begin() + std::ptrdiff_t(failing) + 1, name);
    return "inject=" + name + ":" + fault.what + ":when=" + std::to_string(when);
}

TEST_P(FailedCall, EndsTheRunAsItShould)
{
    const Failure &c = GetParam();
    if (harness::wrapped())
        GTEST_SKIP() << "runs go through INTECHO_TEST_WRAPPER, whose calls strace would count";
    if (harness::find_program("strace").empty())
        GTEST_SKIP() << "strace is not installed";
    std::vector<std::string> prefix = {"strace", "-qq", "-o", "/dev/null"};
    for (const Failure::Fault &fault : {c.fault, c.also}) {
        if (fault.call == nullptr)
            continue;
        std::string skip;
        const std::string inject = injection(c, fault, skip);
        if (!skip.empty())
            GTEST_SKIP() << skip;
        ASSERT_FALSE(inject.empty());
        prefix.insert(prefix.end(), {"-e", inject});
    }
    const harness::Result r = run_set_up(c, prefix);
    if (c.status == -1) {
        texts::expect_fatal_end_of_file(r);
        return;
    }
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    if (c.status == -2)
        EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
    else
        EXPECT_TRUE(r.exited(c.status)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(Injected, FailedCall, testing::ValuesIn(failures),
                         [](const testing::TestParamInfo<Failure> &info) {
                             return info.param.name;
                         });

// The pages the linker marks read-only after relocation (PT_GNU_RELRO) are
// read-only in the running intecho, whoever protects them: the dynamic
// loader, glibc's static start-up, or intecho itself on musl.
TEST(Hardening, RelroIsReadOnlyInTheRunningProgram)
{
    if (harness::wrapped())
        GTEST_SKIP() << "the memory map would be the wrapper's";
    char path[PATH_MAX];
    ASSERT_NE(realpath(harness::program().c_str(), path), nullptr) << harness::program();
    const std::vector<ElfW(Phdr)> segments = harness::program_headers(path);
    ASSERT_FALSE(segments.empty()) << path << " is no ELF program";
    ElfW(Phdr) relro{};
    ElfW(Addr) first_load = 0;
    bool loads = false;
    for (const auto &segment : segments) {
        if (segment.p_type == PT_GNU_RELRO)
            relro = segment;
        if (segment.p_type == PT_LOAD && !loads) {
            first_load = segment.p_vaddr;
            loads = true;
        }
    }
    ASSERT_EQ(relro.p_type, ElfW(Word)(PT_GNU_RELRO)) << path << " has no PT_GNU_RELRO";

    harness::Child child;
    ASSERT_TRUE(child.await_read());
    std::ifstream maps("/proc/" + std::to_string(child.pid()) + "/maps");
    const uintptr_t page = sysconf(_SC_PAGESIZE);
    uintptr_t base = 0;
    uintptr_t start = 0;
    uintptr_t end = 0;
    size_t checked = 0;
    for (std::string line; std::getline(maps, line);) {
        // start-end perms offset device inode path, in hex where a number
        char *at = nullptr;
        const uintptr_t from = std::strtoull(line.c_str(), &at, 16);
        const uintptr_t to = std::strtoull(at + 1, &at, 16);
        const std::string perms(at + 1, 4);
        const unsigned long long offset = std::strtoull(at + 6, nullptr, 16);
        if (line.find('/') == std::string::npos || line.substr(line.find('/')) != path)
            continue;
        if (base == 0 && offset == 0) {
            base = from - (first_load & ~(page - 1));
            start = (base + relro.p_vaddr) & ~(page - 1);
            end = (base + relro.p_vaddr + relro.p_memsz) & ~(page - 1);
        }
        if (base != 0 && from < end && to > start) {
            EXPECT_EQ(perms.find('w'), std::string::npos) << line << ": writable after relocation";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0U) << "no mapping of " << path << " holds its RELRO pages";
}

// The record is skipped as it is read, never kept: memory stays flat
// however long the line.  The peak is taken once intecho has read it all
// and waits for the line end.
TEST(HugeInput, LineOf200MBIsAnsweredInLittleMemory)
{
    if (harness::wrapped())
        GTEST_SKIP() << "the peak memory measured would be the wrapper's";
    harness::Child child;
    child.send("12345");
    const std::string chunk(1000000, '7');
    for (int i = 0; i < 200; ++i)
        child.send(chunk);
    ASSERT_TRUE(child.await_read());
    const long peak = child.peak_kb();
    child.send("\n");
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, answered("12345\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    EXPECT_GT(peak, 0) << "no peak memory figure";
#ifndef INTECHO_SANITIZE
    EXPECT_LT(peak, 4096) << "peak resident memory in kB";
#endif
    (void)std::printf("peak resident memory for a 200 MB line: %ld kB\n", peak);
}

// The rest of a long line is skipped a block at a time, where libf2c alone
// takes it one getc() at a time, after a good field and after a bad one
// alike.  What that costs is counted, not timed: the instructions that a
// 1 MB line adds to a run, under valgrind's callgrind, next to what it
// adds to a run of intecho's main program on libf2c alone, built with the
// same C library.  With glibc intecho takes about a fiftieth, and the bound
// is a twentieth; musl's fgets and memchr are plainer and its getc
// cheaper, so there it takes about a sixth, and the bound is a quarter: a
// skip two and a half or one and a half times slower misses it.
struct LongLine {
    const char *name;
    std::string_view field;
};

void PrintTo(const LongLine &l, std::ostream *os) { *os << l.name; }

class SkippedRest : public testing::TestWithParam<LongLine> {};

// The instructions of one run of program with the file's bytes on standard
// input, as callgrind counts them.
long long instructions(const std::string &program, const harness::ScratchFile &input)
{
    Options options;
    options.in = harness::opened(input.path(), O_RDONLY);
    options.instead = {harness::find_program("valgrind"), "--tool=callgrind",
                       "--callgrind-out-file=/dev/null", program};
    const harness::Result r = run("", options);
    const size_t at = r.err.find("Collected : ");
    EXPECT_TRUE(r.exited(0) && at != std::string::npos)
        << program << " under callgrind: " << ending(r) << ", " << r.err;
    return at == std::string::npos ? -1 : std::strtoll(r.err.c_str() + at + 12, nullptr, 10);
}

TEST_P(SkippedRest, CostsLittleNextToLibf2cAlone)
{
    const LongLine &c = GetParam();
#ifdef INTECHO_SANITIZE
    GTEST_SKIP() << "a program built with AddressSanitizer cannot run under valgrind";
#endif
    if (!harness::native())
        GTEST_SKIP() << harness::program() << " is a program for another machine than valgrind's";
    if (harness::find_program("valgrind").empty())
        GTEST_SKIP() << "valgrind is not installed";
    const harness::ScratchFile short_line(std::string(c.name) + "-short");
    const harness::ScratchFile long_line(std::string(c.name) + "-long");
    std::ofstream(short_line.path(), std::ios::binary) << c.field << "\n";
    std::ofstream(long_line.path(), std::ios::binary)
        << c.field << std::string(1000000, '7') << "\n";
    // Copies without debugging information, which valgrind need not read
    // (Debian 12's cannot read clang's DWARF 5, and gives up).
    const harness::ScratchFile intecho(std::string(c.name) + "-intecho");
    const harness::ScratchFile no_mends(std::string(c.name) + "-no-mends");
    const std::string programs[2][2] = {{harness::program(), intecho.path()},
                                        {INTECHO_NO_MENDS, no_mends.path()}};
    long long added[2] = {};
    for (int i = 0; i < 2; ++i) {
        Options strip;
        strip.instead = {harness::find_program("objcopy"), "--strip-debug", programs[i][0],
                         programs[i][1]};
        const harness::Result r = run("", strip);
        ASSERT_TRUE(r.exited(0)) << "objcopy --strip-debug " << programs[i][0] << ": " << r.err;
        added[i] =
            instructions(programs[i][1], long_line) - instructions(programs[i][1], short_line);
    }
    (void)std::printf("instructions a 1 MB line adds: intecho %lld, on libf2c alone %lld\n",
                      added[0], added[1]);
    ASSERT_GT(added[1], 1000000) << "libf2c alone took the line for free";
#ifdef INTECHO_TEST_MUSL
    constexpr long long most = 4;
#else
    constexpr long long most = 20;
#endif
    EXPECT_LT(added[0] * most, added[1])
        << "intecho's skip costs more than 1/" << most << " of libf2c's getc loop";
}

INSTANTIATE_TEST_SUITE_P(HugeInput, SkippedRest,
                         testing::Values(LongLine{"AfterTheField", "12345"},
                                         LongLine{"AfterABadField", "1x"}),
                         [](const testing::TestParamInfo<LongLine> &info) {
                             return info.param.name;
                         });

// A program driving intecho must see the prompt before it answers: on a
// pipe; on a file of 3 GiB, past what a 32-bit fstat without 64-bit
// offsets takes (it fails, and the prompt would wait as where it cannot be
// told from the input); on a FIFO that shares its inode number with the
// FIFO being read, on another mount.
struct Output {
    enum class Kind : std::uint8_t { pipe, big_file, fifo_with_same_inode };
    const char *name;
    Kind kind;
};

void PrintTo(const Output &o, std::ostream *os) { *os << o.name; }

class Prompt : public testing::TestWithParam<Output> {};

TEST_P(Prompt, ReachesOutputBeforeInput)
{
    using Kind = Output::Kind;
    const Output &c = GetParam();
    const harness::ScratchFile file(c.name);
    const harness::ScratchFile in_dir(std::string(c.name) + "-in");
    const harness::ScratchFile out_dir(std::string(c.name) + "-out");
    constexpr off_t big = 3LL << 30;
    std::vector<int> fifos; // the input's, then the output's
    Options options;
    if (c.kind == Kind::big_file) {
        const int fd = open(file.path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(ftruncate(fd, big), 0) << std::strerror(errno); // sparse
        (void)close(fd);
        options.out = harness::opened(file.path(), O_WRONLY | O_APPEND);
    } else if (c.kind == Kind::fifo_with_same_inode) {
        (void)mkdir(in_dir.path().c_str(), 0700);
        (void)mkdir(out_dir.path().c_str(), 0700);
        std::string why;
        // Two new tmpfs number their files alike.
        fifos = harness::opened_apart(
            [&](std::string &failed) {
                std::vector<int> made;
                for (const std::string &dir : {in_dir.path(), out_dir.path()}) {
                    const std::string fifo = dir + "/fifo";
                    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0 ||
                        mkfifo(fifo.c_str(), 0600) != 0) {
                        failed = dir + ": " + std::strerror(errno);
                        return std::vector<int>{};
                    }
                    made.push_back(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
                }
                return made;
            },
            why);
        if (fifos.size() != 2)
            GTEST_SKIP() << why;
        struct stat in = {};
        struct stat out = {};
        ASSERT_EQ(fstat(fifos[0], &in), 0);
        ASSERT_EQ(fstat(fifos[1], &out), 0);
        ASSERT_EQ(in.st_ino, out.st_ino) << "two new tmpfs numbered their first files apart";
        ASSERT_NE(in.st_dev, out.st_dev);
        options.in = harness::shared(fifos[0]);
        options.out = harness::shared(fifos[1]);
    }
    harness::Child child(options);
    std::string seen; // by intecho's reader
    if (c.kind == Kind::pipe) {
        EXPECT_TRUE(child.await_line()) << "no prompt line while intecho waits for input";
        seen = child.out();
    } else {
        EXPECT_TRUE(child.await_read());
        if (c.kind == Kind::big_file) {
            struct stat now = {};
            EXPECT_EQ(stat(file.path().c_str(), &now), 0);
            seen = std::to_string(now.st_size - big) + " bytes";
        } else {
            seen = harness::drain(fifos[1]);
        }
    }
    const std::string expected =
        c.kind == Kind::big_file ? std::to_string(prompt.size()) + " bytes" : std::string(prompt);
    EXPECT_EQ(seen, expected) << texts::prompt_first;
    if (c.kind == Kind::fifo_with_same_inode) {
        EXPECT_EQ(write(fifos[0], "5\n", 2), 2);
    } else {
        child.send("5\n");
    }
    const harness::Result r = child.finish();
    if (c.kind == Kind::pipe) {
        EXPECT_EQ(r.out, answered("    5\n"));
    }
    if (c.kind == Kind::fifo_with_same_inode) {
        EXPECT_EQ(harness::drain(fifos[1]), "    5\n");
    }
    EXPECT_TRUE(r.exited(0)) << ending(r);
    for (const int fd : fifos)
        (void)close(fd);
}

INSTANTIATE_TEST_SUITE_P(Stdout, Prompt,
                         testing::Values(Output{"Pipe", Output::Kind::pipe},
                                         Output{"FileOf3GiB", Output::Kind::big_file},
                                         Output{"FifoOnAnotherMountWithTheSameInodeNumber",
                                                Output::Kind::fifo_with_same_inode}),
                         [](const testing::TestParamInfo<Output> &info) {
                             return info.param.name;
                         });

} // namespace
