// SPDX-License-Identifier: MIT
// Black-box tests: each runs the built intecho and looks only at what a
// user sees.
#include "harness.h"
#include "texts.h"

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

using namespace std::literals;
using harness::ending;
using harness::Options;
using harness::Output;
using harness::run;
using harness::shown;

namespace {

using texts::answered;
using texts::prompt;
using texts::report;

struct Case {
    const char *name;
    std::string_view input;
    std::string_view answer; // the line after the prompt
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name << " " << shown(c.input); }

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
    const harness::Result r = run(c.input);
    EXPECT_EQ(r.out, answered(c.answer)) << "input " << shown(c.input);
    EXPECT_EQ(r.err, "") << "input " << shown(c.input);
    EXPECT_TRUE(r.exited(0)) << ending(r) << ", input " << shown(c.input);
}

INSTANTIATE_TEST_SUITE_P(Field, Answer, testing::ValuesIn(answers),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// End of input while the field is still being taken is fatal in libf2c,
// and so is standard input that cannot be read at all.
struct Unended {
    const char *name;
    harness::Input in;
    std::string_view input;
};

const Unended unended[] = {
    {"Empty", harness::Input::pipe, ""sv},           {"ShortField", harness::Input::pipe, "42"sv},
    {"BadShortField", harness::Input::pipe, "1a"sv}, {"Blanks", harness::Input::pipe, "  "sv},
    {"Closed", harness::Input::closed, ""sv},        {"Directory", harness::Input::directory, ""sv},
};

TEST(EndOfInput, InsideFieldTakesLibf2cFatalPath)
{
    for (const Unended &u : unended) {
        Options options;
        options.in = u.in;
        texts::expect_fatal_end_of_file(run(u.input, options),
                                        std::string(u.name) + ", input " + shown(u.input));
    }
}

TEST(WriteError, IsReportedWithStatusOne)
{
    const struct {
        const char *name;
        Output out;
        std::string err;
    } cases[] = {
        {"/dev/full", Output::dev_full, "intecho: write error: No space left on device\n"},
        {"closed", Output::closed, "intecho: write error: Bad file descriptor\n"},
        // Already the prompt cannot be delivered.
        {"a pipe with no reader", Output::broken_pipe, "intecho: write error: Broken pipe\n"},
        // The prompt is delivered, the answer is not.
        {"a pipe whose reader leaves after the prompt", Output::reader_leaves,
         "intecho: write error: Broken pipe\n"},
        // The prompt is lost, the answer is delivered: still a failure, with
        // the first failure's reason.
        {"a full non-blocking pipe, drained after the prompt", Output::full_pipe,
         "intecho: write error: Resource temporarily unavailable\n"},
    };
    for (const auto &c : cases) {
        for (std::string_view input : {"42\n"sv, "x\n"sv}) {
            Options options;
            options.out = c.out;
            options.ignore_sigpipe = true;
            const harness::Result r = run(input, options);
            EXPECT_EQ(r.err, c.err) << "stdout " << c.name << ", input " << shown(input);
            EXPECT_TRUE(r.exited(1))
                << ending(r) << ", stdout " << c.name << ", input " << shown(input);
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
    options.err_closed = true;
    for (std::string_view input : {"42\n"sv, "x\n"sv}) {
        const harness::Result r = run(input, options);
        EXPECT_EQ(r.out, answered(input == "42\n" ? "   42\n" : report))
            << "input " << shown(input);
        EXPECT_TRUE(r.exited(0)) << ending(r) << ", input " << shown(input);
    }
}

// libf2c's own handlers: a word on standard error, then status 1.
TEST(Signal, WhileWaitingEndsWithLibf2cMessage)
{
    const struct {
        int sig;
        std::string err;
    } cases[] = {{SIGINT, "Interrupt\n"}, {SIGTERM, "Killed\n"}};
    for (const auto &c : cases) {
        harness::Child child;
        // libf2c's handler exits through exit(), which flushes stdout again:
        // a signal that lands inside the prompt's flush would repeat the
        // prompt.  At the terminal the user's signal comes during the read.
        ASSERT_TRUE(child.await_line());
        ASSERT_TRUE(child.await_read());
        child.send_signal(c.sig);
        const harness::Result r = child.finish();
        EXPECT_EQ(r.out, prompt) << "signal " << c.sig;
        EXPECT_EQ(r.err, c.err) << "signal " << c.sig;
        EXPECT_TRUE(r.exited(1)) << ending(r) << ", signal " << c.sig;
    }
}

// The record is skipped as it is read, never kept: memory stays flat
// however long the line.
TEST(HugeInput, LineOf200MBIsAnsweredInLittleMemory)
{
    if (harness::wrapped())
        GTEST_SKIP() << "the peak memory measured would be the wrapper's";
    Options options;
    options.measure_rss = true;
    harness::Child child(options);
    child.send("12345");
    const std::string chunk(1000000, '7');
    for (int i = 0; i < 200; ++i)
        child.send(chunk);
    child.send("\n");
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, answered("12345\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    EXPECT_GT(r.max_rss_kb, 0) << "no peak memory figure";
#ifndef INTECHO_SANITIZE
    EXPECT_LT(r.max_rss_kb, 4096) << "peak resident memory in kB";
#endif
    (void)std::printf("peak resident memory for a 200 MB line: %ld kB\n", r.max_rss_kb);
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
