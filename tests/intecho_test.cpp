// SPDX-License-Identifier: MIT
// Black-box tests: each runs the built intecho and looks only at what a
// user sees.
#include "harness.h"
#include "texts.h"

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
#include <link.h>
#include <ostream>
#include <string>
#include <string_view>
#include <termios.h>
#include <unistd.h>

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

TEST(EndOfInput, InsideFieldTakesLibf2cFatalPath)
{
    const Unended unended[] = {
        {"Empty", {}, ""sv},
        {"ShortField", {}, "42"sv},
        {"BadShortField", {}, "1a"sv},
        {"Blanks", {}, "  "sv},
        {"Closed", harness::closed(), ""sv},
        {"Directory", harness::opened("/", O_RDONLY), ""sv},
    };
    for (const Unended &u : unended) {
        SCOPED_TRACE(std::string(u.name) + ", input " + testing::PrintToString(u.input));
        Options options;
        options.in = u.in;
        texts::expect_fatal_end_of_file(run(u.input, options));
    }
}

// Standard output that cannot take the answer, each with the steps that make
// it so.  The reader, where there is one, is the test's own.
harness::Result on_dev_full(std::string_view input)
{
    Options options;
    options.out = harness::opened("/dev/full", O_WRONLY);
    options.ignored = {SIGPIPE};
    return run(input, options);
}

harness::Result on_closed(std::string_view input)
{
    Options options;
    options.out = harness::closed();
    options.ignored = {SIGPIPE};
    return run(input, options);
}

// Already the prompt cannot be delivered.
harness::Result on_pipe_without_reader(std::string_view input)
{
    harness::Pipe pipe;
    pipe.close_read();
    Options options;
    options.out = harness::shared(pipe.write);
    options.ignored = {SIGPIPE};
    return run(input, options);
}

// The prompt is delivered, the answer is not.
harness::Result on_pipe_whose_reader_leaves(std::string_view input)
{
    Options options;
    options.ignored = {SIGPIPE};
    harness::Child child(options);
    if (child.await_line())
        child.close_output();
    child.send(input);
    return child.finish();
}

// A non-blocking pipe, full when intecho starts and drained once it waits
// for input: the prompt is lost, the answer delivered.
harness::Result on_full_pipe_drained(std::string_view input)
{
    harness::Pipe pipe;
    // O_NONBLOCK is the open file's, so intecho's standard output has it.
    (void)fcntl(pipe.write, F_SETFL, O_NONBLOCK);
    const std::string block(4096, 'f');
    for (size_t size = block.size(); size > 0; size /= 2)
        while (write(pipe.write, block.data(), size) > 0) {
        }
    Options options;
    options.out = harness::shared(pipe.write);
    options.ignored = {SIGPIPE};
    harness::Child child(options);
    if (child.await_read())
        (void)harness::drain(pipe.read);
    child.send(input);
    harness::Result r = child.finish();
    pipe.close_write();
    const std::string answer = harness::drain(pipe.read);
    EXPECT_EQ(answer.find(texts::prompt), std::string::npos) << "the prompt got through";
    return r;
}

TEST(WriteError, IsReportedWithStatusOne)
{
    const struct {
        const char *name;
        harness::Result (*run)(std::string_view input);
        std::string err;
    } cases[] = {
        {"/dev/full", on_dev_full, "intecho: write error: No space left on device\n"},
        {"closed", on_closed, "intecho: write error: Bad file descriptor\n"},
        {"a pipe with no reader", on_pipe_without_reader, "intecho: write error: Broken pipe\n"},
        {"a pipe whose reader leaves after the prompt", on_pipe_whose_reader_leaves,
         "intecho: write error: Broken pipe\n"},
        // Still a failure, with the first failure's reason.
        {"a full non-blocking pipe, drained after the prompt", on_full_pipe_drained,
         "intecho: write error: Resource temporarily unavailable\n"},
    };
    for (const auto &c : cases) {
        for (std::string_view input : {"42\n"sv, "x\n"sv}) {
            SCOPED_TRACE(std::string("stdout ") + c.name + ", input " +
                         testing::PrintToString(input));
            const harness::Result r = c.run(input);
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(r.exited(1)) << ending(r);
        }
    }
}

// `intecho 2>&-': nothing is written to standard error on success, so its
// absence is no failure.
TEST(ClosedStandardError, IsNoFailure)
{
    if (harness::wrapped())
        GTEST_SKIP() << "a wrapper such as valgrind needs standard error for its report";
    Options options;
    options.err = harness::closed();
    for (std::string_view input : {"42\n"sv, "x\n"sv}) {
        SCOPED_TRACE("input " + testing::PrintToString(input));
        const harness::Result r = run(input, options);
        EXPECT_EQ(r.out, answered(input == "42\n" ? "   42\n" : report));
        EXPECT_TRUE(r.exited(0)) << ending(r);
    }
}

// A signal ignored on entry: SIGINT stays ignored, as libf2c leaves it;
// SIGTERM is caught all the same, as libf2c catches it.
TEST(Signal, IgnoredOnEntry)
{
    Options options;
    options.ignored = {SIGINT, SIGTERM};
    harness::Child child(options);
    ASSERT_TRUE(child.await_read());
    child.send_signal(SIGINT);
    ASSERT_TRUE(child.await_read()) << "SIGINT ended intecho";
    child.send_signal(SIGTERM);
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, "Killed\n");
    EXPECT_TRUE(r.exited(1)) << ending(r);
}

// A pipe as full as it can be, its writing end blocking: intecho's first
// write to it waits until the test reads.
void fill(const harness::Pipe &pipe)
{
    const std::string bytes(static_cast<size_t>(fcntl(pipe.write, F_GETPIPE_SZ)), 'f');
    ASSERT_EQ(write(pipe.write, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

size_t count(std::string_view haystack, std::string_view needle)
{
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string_view::npos;
         at = haystack.find(needle, at + needle.size()))
        ++n;
    return n;
}

// A signal that comes while a write waits for room on a full pipe: when the
// room is made at the same moment, the line in progress must not come out a
// second time from the exit path.  After the answer intecho may have ended
// before the signal comes.  A few rounds each, as it is a race.
TEST(Signal, MeetingAWriteThatResumesRepeatsNoLine)
{
    for (const bool during_prompt : {true, true, true, false, false, false}) {
        SCOPED_TRACE(during_prompt ? "during the prompt" : "during the answer");
        harness::Pipe out;
        if (during_prompt)
            fill(out);
        Options options;
        options.out = harness::shared(out.write);
        harness::Child child(options);
        std::string seen;
        if (!during_prompt) {
            ASSERT_TRUE(child.await_read());
            seen = harness::drain(out.read);
            fill(out);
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
            EXPECT_TRUE(r.exited(1)) << ending(r) << ", ";
        } else {
            EXPECT_EQ(r.err, "") << "ended before the signal";
        }
    }
}

// SIGINT and SIGTERM: libf2c's word on standard error, then status 1, at
// once, while intecho waits for input and while its output cannot go
// anywhere alike: nothing is left for it to flush.
TEST(Signal, EndsTheRunWithLibf2cWord)
{
    const struct {
        int sig;
        std::string err;
    } cases[] = {{SIGINT, "Interrupt\n"}, {SIGTERM, "Killed\n"}};
    for (const auto &c : cases) {
        for (const bool blocked : {false, true}) {
            SCOPED_TRACE("signal " + std::to_string(c.sig) +
                         (blocked ? ", writing to a full pipe" : ", waiting for input"));
            harness::Pipe out;
            Options options;
            if (blocked) {
                fill(out);
                options.out = harness::shared(out.write);
            }
            options.timeout_seconds = harness::wrapped() ? 60 : 10;
            harness::Child child(options);
            ASSERT_TRUE(blocked ? child.await_write() : child.await_read());
            const auto sent = std::chrono::steady_clock::now();
            child.send_signal(c.sig);
            const harness::Result r = child.finish();
            EXPECT_LT(std::chrono::steady_clock::now() - sent,
                      std::chrono::seconds(harness::wrapped() ? 10 : 1));
            EXPECT_EQ(r.out, blocked ? "" : prompt);
            EXPECT_EQ(r.err, c.err);
            EXPECT_TRUE(r.exited(1)) << ending(r);
        }
    }
}

// Both sides of a new terminal, closed at the end.
struct Terminal {
    int master = -1, slave = -1;
    Terminal()
    {
        char name[64];
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 &&
            ptsname_r(master, name, sizeof name) == 0)
            slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            ADD_FAILURE() << "a new terminal: " << std::strerror(errno);
    }
    ~Terminal()
    {
        (void)close(slave);
        (void)close(master);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
};

// A parent may leave standard input non-blocking (node, asyncio, a
// full-screen program that crashed on the terminal): intecho still waits
// for the line, and the parent's descriptor keeps its flag.
TEST(NonBlockingInput, IsWaitedFor)
{
    enum class Feed : std::uint8_t { pipe, bytes, terminal, master };
    const struct {
        const char *name;
        Feed feed;
    } cases[] = {
        {"a pipe", Feed::pipe},
        {"a pipe, a byte at a time", Feed::bytes},
        {"a terminal", Feed::terminal},
        // Opened again, the master side would be a new terminal: it is read
        // as it is, and the line already there is the answer.
        {"a terminal's master side, the line there before", Feed::master},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        harness::Pipe pipe;
        Terminal terminal;
        int reader = pipe.read;
        int writer = pipe.write;
        if (c.feed == Feed::terminal) {
            reader = terminal.slave;
            writer = terminal.master;
        } else if (c.feed == Feed::master) {
            reader = terminal.master;
            writer = terminal.slave;
            termios mode{};
            ASSERT_EQ(tcgetattr(writer, &mode), 0);
            mode.c_oflag &= ~tcflag_t(OPOST); // "\n" stays "\n"
            ASSERT_EQ(tcsetattr(writer, TCSANOW, &mode), 0);
            ASSERT_EQ(write(writer, "42\n", 3), 3);
        }
        (void)fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);
        Options options;
        options.in = harness::shared(reader);
        harness::Child child(options);
        if (c.feed == Feed::bytes) {
            for (const char byte : "42\n"sv) {
                ASSERT_TRUE(child.await_read());
                ASSERT_EQ(write(writer, &byte, 1), 1);
            }
        } else if (c.feed != Feed::master) {
            ASSERT_TRUE(child.await_read());
            ASSERT_EQ(write(writer, "42\n", 3), 3);
        }
        const harness::Result r = child.finish();
        EXPECT_EQ(r.out, answered("   42\n"));
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(r.exited(0)) << ending(r) << ", ";
        EXPECT_NE(fcntl(reader, F_GETFL) & O_NONBLOCK, 0) << "the parent's flag changed";
    }
}

// The pages the linker marks read-only after relocation (PT_GNU_RELRO) are
// read-only in the running intecho, whoever protects them: the dynamic
// loader, glibc's static start-up, or intecho itself on musl.
TEST(Hardening, RelroIsReadOnlyInTheRunningProgram)
{
    if (harness::wrapped())
        GTEST_SKIP() << "the memory map would be the wrapper's";
    char path[PATH_MAX];
    ASSERT_NE(realpath(harness::program().c_str(), path), nullptr) << harness::program();
    std::ifstream elf(path, std::ios::binary);
    ElfW(Ehdr) header{};
    elf.read(reinterpret_cast<char *>(&header), sizeof header);
    ASSERT_TRUE(elf && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0) << path;
    ElfW(Phdr) relro{};
    ElfW(Addr) first_load = 0;
    bool loads = false;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        ElfW(Phdr) segment{};
        elf.seekg(std::streamoff(header.e_phoff + (ElfW(Off)(i) * header.e_phentsize)));
        elf.read(reinterpret_cast<char *>(&segment), sizeof segment);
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

// A program driving intecho through pipes must see the prompt before it
// answers.
TEST(Prompt, ReachesPipeBeforeInput)
{
    harness::Child child;
    ASSERT_TRUE(child.await_line()) << "no prompt line while intecho waits for input";
    EXPECT_EQ(child.out(), prompt);
    child.send("5\n");
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, answered("    5\n"));
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

} // namespace
