// SPDX-License-Identifier: MIT
// Non-blocking streams: a parent may leave standard input non-blocking
// (node, asyncio, a full-screen program that crashed on the terminal), and
// a terminal on standard output: intecho still waits, as with the same
// descriptors blocking, where the file can be opened again, and the
// parent's descriptor keeps its flag.  What cannot be opened again, or
// should not be (a terminal of the moment), is read as libf2c alone reads
// it.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::literals;
using harness::ending;
using harness::Options;
using harness::run;

namespace {

using expected::answered;
using expected::prompt;

// What intecho is given: its non-blocking standard input, a descriptor of
// the test's, and the test's other side of it, where the line goes; what
// the run needs besides, and how the line comes once intecho runs.  why
// says why it cannot be had here.
struct Input {
    int fd = -1;
    int writer = -1;
    Options options;
    // What the descriptors are of, kept while the run needs them.
    std::shared_ptr<harness::Pipe> pipe;
    std::shared_ptr<fixtures::Fifo> fifo;
    std::shared_ptr<harness::Terminal> terminal;
    std::string why;
    void (*give_line)(Input &, harness::Child &) = nullptr;
};

constexpr std::string_view line = "42\n";

// The line once intecho waits.
void after_wait(Input &in, harness::Child &child)
{
    ASSERT_TRUE(child.await_read());
    ASSERT_EQ(write(in.writer, line.data(), line.size()), ssize_t(line.size()));
}

// A byte each time intecho waits.
void a_byte_at_a_time(Input &in, harness::Child &child)
{
    for (const char c : line) {
        ASSERT_TRUE(child.await_read());
        ASSERT_EQ(write(in.writer, &c, 1), 1);
    }
}

// The line there before intecho starts.
Input with_the_line(Input in)
{
    in.give_line = nullptr;
    if (in.why.empty()) {
        EXPECT_EQ(write(in.writer, line.data(), line.size()), ssize_t(line.size()));
    }
    return in;
}

Input pipe_input()
{
    auto pipe = std::make_shared<harness::Pipe>();
    Input in;
    in.fd = pipe->read;
    in.writer = pipe->write;
    in.pipe = pipe;
    in.give_line = after_wait;
    return in;
}

Input pipe_a_byte_at_a_time()
{
    Input in = pipe_input();
    in.give_line = a_byte_at_a_time;
    return in;
}

Input fifo_input(int mode)
{
    auto fifo = std::make_shared<fixtures::Fifo>("fifo", mode);
    Input in;
    in.fd = fifo->input;
    in.writer = mode == O_WRONLY ? fifo->input : fifo->other; // the line waits in the FIFO
    in.fifo = fifo;
    if (fifo->input < 0)
        in.why = "no FIFO: "s + std::strerror(errno);
    return in;
}

// Opened again without O_NONBLOCK, it would wait for a writer that will
// never come: the line is there, its writer gone.
Input fifo_whose_writer_has_gone()
{
    Input in = with_the_line(fifo_input(O_RDONLY));
    (void)close(std::exchange(in.fifo->other, -1));
    return in;
}

// intecho's descriptor is the only writer: opened again read-only, the
// FIFO would have none and read as ended.  The line comes from a writer
// that opens it once intecho waits; the test's descriptor is gone by then.
Input fifo_held_by_intecho_alone()
{
    Input in = fifo_input(O_RDWR);
    in.give_line = [](Input &input, harness::Child &child) {
        fixtures::Fifo *fifo = input.fifo.get();
        (void)close(std::exchange(fifo->input, -1));
        input.fd = -1;
        ASSERT_TRUE(child.await_read()) << "intecho took the FIFO for ended";
        input.writer = fifo->other = open(fifo->file.path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(input.writer, 0) << std::strerror(errno);
        after_wait(input, child);
    };
    return in;
}

// Not readable, however much waits in it.
Input fifo_write_only() { return with_the_line(fifo_input(O_WRONLY)); }

// A terminal of the test's: intecho gets the side named, opened in mode;
// the other side hands its bytes over as they are.
Input terminal_input(int mode, bool master)
{
    auto terminal = std::make_shared<harness::Terminal>(mode);
    Input in;
    in.terminal = terminal;
    if (!terminal->made()) {
        in.why = terminal->why;
        return in;
    }
    in.fd = master ? terminal->master : terminal->slave;
    in.writer = master ? terminal->slave : terminal->master;
    EXPECT_TRUE(fixtures::verbatim(in.writer)); // "\n" stays "\n"
    in.give_line = after_wait;
    return in;
}

Input terminal() { return terminal_input(O_RDWR, false); }

Input terminal_write_only() { return with_the_line(terminal_input(O_WRONLY, false)); }

// Opened again, the master side would be a new terminal: it is read as it
// is, and the line already there is the answer.
Input terminal_master_side() { return with_the_line(terminal_input(O_RDWR, true)); }

// intecho leads a session with no controlling terminal, and ^C is typed
// first: the terminal does not become its own, so it is a byte like
// another.
Input terminal_of_a_session_without_one()
{
    Input in = terminal();
    in.options.new_session = true;
    in.give_line = [](Input &input, harness::Child &child) {
        ASSERT_TRUE(child.await_read());
        ASSERT_EQ(write(input.writer, "\003", 1), 1);
        after_wait(input, child);
    };
    return in;
}

// The terminal is intecho's own controlling terminal.
Input terminal_that_is_intechos_own()
{
    Input in = terminal();
    if (in.why.empty())
        in.options.controlling_terminal = in.terminal->name;
    return in;
}

// A row: the input's set-up, and whether intecho answers "   42" (else
// libf2c's end of file, as when blocking).
struct InputRow : fixtures::Row {
    Input (*set_up)();
    bool answers;
};

class Stdin : public testing::TestWithParam<InputRow> {};

TEST_P(Stdin, IsWaitedFor)
{
    const InputRow &c = GetParam();
    Input in = c.set_up();
    if (!in.why.empty())
        INTECHO_SKIP() << in.why;
    harness::set_nonblocking(in.fd);
    Options options = in.options;
    options.in = harness::shared(in.fd);
    harness::Child child(options);
    if (in.give_line != nullptr)
        in.give_line(in, child);
    if (testing::Test::HasFatalFailure())
        return;
    const harness::Result r = child.finish();
    if (c.answers)
        expected::check_answered(r, "   42\n");
    else
        expected::check_fatal_end_of_file(r);
    if (in.fd >= 0) {
        EXPECT_TRUE(harness::nonblocking(in.fd)) << "the parent's flag changed";
    }
}

// The terminal that intecho opens again does not become its controlling
// terminal, nor stop being it: TerminalOf... and TerminalThat...
const InputRow inputs[] = {
    {{"Pipe"}, pipe_input, true},
    {{"PipeAByteAtATime"}, pipe_a_byte_at_a_time, true},
    {{"FifoWhoseWriterHasGone"}, fifo_whose_writer_has_gone, true},
    {{"FifoReadWriteHeldByIntechoAlone"}, fifo_held_by_intecho_alone, true},
    {{"FifoWriteOnly"}, fifo_write_only, false},
    {{"Terminal"}, terminal, true},
    {{"TerminalWriteOnly"}, terminal_write_only, false},
    {{"TerminalMasterSide"}, terminal_master_side, true},
    {{"TerminalOfASessionWithoutOne"}, terminal_of_a_session_without_one, true},
    {{"TerminalThatIsIntechosOwn"}, terminal_that_is_intechos_own, true},
};

INSTANTIATE_TEST_SUITE_P(NonBlocking, Stdin, testing::ValuesIn(inputs),
                         fixtures::row_name<InputRow>);

// A terminal left non-blocking on standard output as well as input (a
// full-screen program that crashed on it): with its output stopped (^S)
// when intecho starts, the prompt waits for ^Q as with a blocking one, and
// the parent's descriptor keeps its flag.
TEST(NonBlocking, StdoutStoppedTerminalIsWaitedFor)
{
    harness::Terminal terminal;
    if (!terminal.made())
        INTECHO_SKIP() << terminal.why;
    ASSERT_TRUE(fixtures::verbatim(terminal.slave));
    ASSERT_EQ(tcflow(terminal.slave, TCOOFF), 0);
    harness::set_nonblocking(terminal.slave);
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
    EXPECT_TRUE(harness::nonblocking(terminal.slave)) << "the parent's flag changed";
}

// The same terminal with standard input closed (`<&-'): the descriptor
// opened again for standard output takes no other's place, and intecho
// reads no input, as with libf2c alone, though a line waits on the
// terminal.
TEST(NonBlocking, StdoutTerminalWithStdinClosedReadsNothing)
{
    harness::Terminal terminal;
    if (!terminal.made())
        INTECHO_SKIP() << terminal.why;
    ASSERT_TRUE(fixtures::verbatim(terminal.slave));
    ASSERT_EQ(write(terminal.master, "42\n", 3), 3);
    harness::set_nonblocking(terminal.slave);
    Options options;
    options.in = harness::closed();
    options.out = harness::shared(terminal.slave);
    const harness::Result r = run("", options);
    EXPECT_EQ(harness::drain(terminal.master), prompt) << "the terminal's line was read";
    EXPECT_EQ(r.err, std::string(expected::end_of_file) + harness::wrapper_note(r.err));
    EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
}

// Two new terminals, in two devpts instances of the test's own: each
// numbered 0 in its instance, as in two containers, so that the kernel
// gives both the same device number.  Where no instance of the test's own
// can be had, two of the system's devpts: kind says which, and where
// neither can be had, why says why.
struct TwoTerminals {
    int a_master = -1, a_slave = -1, b_master = -1, b_slave = -1;
    std::string kind, why;
    harness::ScratchFile a_dir{"devpts-a"}, b_dir{"devpts-b"};
    harness::Terminal a_here, b_here;
    TwoTerminals();
    ~TwoTerminals();
    bool made() const { return b_slave >= 0; }
    TwoTerminals(const TwoTerminals &) = delete;
    TwoTerminals &operator=(const TwoTerminals &) = delete;
};

// A descriptor of a terminal that /dev/tty gave a process whose
// controlling terminal it is, as a program opens its own terminal: made in
// a child of the test's, in a session of its own, and handed back.
// Negative where that cannot be done.
int through_dev_tty(int slave);

TwoTerminals::TwoTerminals()
{
    (void)mkdir(a_dir.path().c_str(), 0700);
    (void)mkdir(b_dir.path().c_str(), 0700);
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
        kind = "two devpts instances of the test's own, terminal 0 in each";
    } else if (a_here.made() && b_here.made()) {
        a_master = dup(a_here.master), a_slave = dup(a_here.slave);
        b_master = dup(b_here.master), b_slave = dup(b_here.slave);
        kind = "two terminals of the system's devpts (" + why + ")";
        why.clear();
    } else {
        why += "; " + a_here.why + b_here.why;
    }
    for (const int fd : {a_master, a_slave, b_master, b_slave}) {
        if (fd >= 0)
            (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

TwoTerminals::~TwoTerminals()
{
    for (const int fd : {a_master, a_slave, b_master, b_slave}) {
        if (fd >= 0)
            (void)close(fd);
    }
}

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
struct StreamRow : fixtures::Row {
    int fd; // 0 or 1
};

const StreamRow streams[] = {{{"Stdin"}, 0}, {{"Stdout"}, 1}};

class DevTty : public testing::TestWithParam<StreamRow> {};

TEST_P(DevTty, OfAnotherSessionIsUsedAsItIs)
{
    const int fd = GetParam().fd;
    const TwoTerminals t;
    if (!t.made())
        INTECHO_SKIP() << t.why;
    (void)std::printf("%s\n", t.kind.c_str());
    ASSERT_TRUE(fixtures::verbatim(t.a_slave));
    const int tty = through_dev_tty(t.a_slave);
    ASSERT_GE(tty, 0) << "no descriptor of terminal A from /dev/tty";
    if (fd == 0) {
        ASSERT_EQ(write(t.a_master, "42\n", 3), 3);
        ASSERT_EQ(write(t.b_master, "99\n", 3), 3);
    }
    harness::set_nonblocking(tty);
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
    harness::set_nonblocking(t.b_slave);
    EXPECT_EQ(harness::drain(fd == 0 ? t.b_slave : t.b_master), fd == 0 ? "99\n" : "")
        << "terminal B was used";
}

INSTANTIATE_TEST_SUITE_P(NonBlocking, DevTty, testing::ValuesIn(streams),
                         fixtures::row_name<StreamRow>);

// Where /proc/self/fd/0 gives another file than standard input (a /proc
// that is not the kernel's, a plain folder in a chroot), intecho keeps the
// non-blocking descriptor it was given, and reads what is there, as libf2c
// alone does, rather than the other file: even where the other file
// shares standard input's device, or its inode number.
struct ElsewhereRow : fixtures::Row {
    const char *at; // INTECHO_TEST_AT
};

class WhereProcGivesAnotherFile : public testing::TestWithParam<ElsewhereRow> {};

TEST_P(WhereProcGivesAnotherFile, IsReadAsItIs)
{
    const ElsewhereRow &c = GetParam();
    if (const std::string why = harness::cannot_preload(); !why.empty())
        INTECHO_SKIP() << why << "; strace cannot make an open give another file";
    harness::Pipe pipe;
    ASSERT_EQ(write(pipe.write, "42\n", 3), 3);
    harness::set_nonblocking(pipe.read);
    fixtures::Preloaded preloaded(c.name, c.at);
    preloaded.options.in = harness::shared(pipe.read);
    const harness::Result r = run("", preloaded.options);
    ASSERT_TRUE(preloaded.loaded()) << "the library was not loaded into intecho";
    EXPECT_EQ(r.out, answered("   42\n")) << "not standard input's line";
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(NonBlocking, WhereProcGivesAnotherFile,
                         testing::Values(ElsewhereRow{{"AnotherDeviceAndInode"}, "elsewhere"},
                                         ElsewhereRow{{"SameDevice"}, "elsewhere-same-device"},
                                         ElsewhereRow{{"SameInode"}, "elsewhere-same-inode"}),
                         fixtures::row_name<ElsewhereRow>);

// A terminal reached through /dev/tty, /dev/console or /dev/tty0, which
// name the terminal of the moment, is used as given, non-blocking, as by
// libf2c alone: with no line there yet, the read ends as at the end of
// input.  The library makes fstat say that standard input, a terminal of
// the test's, is that device.
// The moment, as tests/preloaded.c names it.
struct MomentRow : fixtures::Row {};

const MomentRow terminals_of_the_moment[] = {{"tty"}, {"console"}, {"tty0"}};

class TerminalOfTheMoment : public testing::TestWithParam<MomentRow> {};

TEST_P(TerminalOfTheMoment, IsUsedAsGiven)
{
    if (const std::string why = harness::cannot_preload(); !why.empty())
        INTECHO_SKIP() << why << "; strace cannot make fstat give another device";
    harness::Terminal terminal;
    if (!terminal.made())
        INTECHO_SKIP() << terminal.why;
    harness::set_nonblocking(terminal.slave);
    fixtures::Preloaded preloaded(GetParam().name, GetParam().name);
    preloaded.options.in = harness::shared(terminal.slave);
    harness::Child child(preloaded.options);
    if (child.await_read()) {
        EXPECT_EQ(write(terminal.master, "42\n", 3), 3);
    }
    const harness::Result r = child.finish();
    ASSERT_TRUE(preloaded.loaded()) << "the library was not loaded into intecho";
    expected::check_fatal_end_of_file(r);
}

INSTANTIATE_TEST_SUITE_P(NonBlocking, TerminalOfTheMoment,
                         testing::ValuesIn(terminals_of_the_moment), fixtures::row_name<MomentRow>);

} // namespace
