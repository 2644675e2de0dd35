// SPDX-License-Identifier: MIT
// The field: what intecho answers for each kind of line, by the rules of
// the I5 edit descriptor, and libf2c's fatal end of input inside it.  The
// model test checks thousands of random inputs against a small model of
// the rules.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;
using fixtures::AnswerRow;
using harness::Options;
using harness::run;

namespace {

using expected::report;

const AnswerRow answers[] = {
    {{"Plain"}, "42\n"sv, "   42\n"},
    {{"Negative"}, "-42\n"sv, "  -42\n"},
    {{"PlusSign"}, "+7\n"sv, "    7\n"},
    {{"MinusZero"}, "-0\n"sv, "    0\n"},
    {{"FiveDigits"}, "99999\n"sv, "99999\n"},
    {{"FourDigitsNegative"}, "-9999\n"sv, "-9999\n"},
    {{"OnlyFirstFiveColumns"}, "1234567\n"sv, "12345\n"},
    {{"RestOfRecordSkipped"}, "12345x\n"sv, "12345\n"},
    {{"LeadingBlanks"}, "   42\n"sv, "   42\n"},
    {{"BlanksAreNull"}, "1 2\n"sv, "   12\n"},
    {{"BlankAfterSign"}, "- 5\n"sv, "   -5\n"},
    {{"BlanksCountAsColumns"}, "    1234\n"sv, "    1\n"},
    {{"CommaEndsField"}, "7,9\n"sv, "    7\n"},
    {{"CommaFirst"}, ",5\n"sv, "    0\n"},
    {{"EmptyLine"}, "\n"sv, "    0\n"},
    {{"OnlyBlanks"}, "     \n"sv, "    0\n"},
    {{"OnlySign"}, "-\n"sv, "    0\n"},
    {{"OnlyFirstLineRead"}, "1\n2\n"sv, "    1\n"},
    {{"TrailingLetter"}, "12a\n"sv, report},
    // The rest of the record is skipped after a bad field too: the next
    // line is never read as the field.
    {{"BadFieldThenAnotherLine"}, "1x\n7\n"sv, report},
    {{"LetterFirst"}, "x\n"sv, report},
    {{"DecimalPoint"}, "4.2\n"sv, report},
    {{"SignAfterDigit"}, "1-2\n"sv, report},
    {{"Tab"}, "\t42\n"sv, report},
    {{"CarriageReturn"}, "42\r\n"sv, report},
    {{"LastLineUnendedAfterField"}, "12345"sv, report},
    {{"LastLineUnendedPastField"}, "1234567"sv, report},
    {{"LastLineUnendedAfterComma"}, "7,"sv, report},
};

class Answer : public testing::TestWithParam<AnswerRow> {};

TEST_P(Answer, IsPromptThenOneLine)
{
    const AnswerRow &c = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(c.input));
    const harness::Result r = run(c.input);
    expected::check_answered(r, c.answer);
}

INSTANTIATE_TEST_SUITE_P(Field, Answer, testing::ValuesIn(answers), fixtures::row_name<AnswerRow>);

// End of input while the field is still being taken is fatal in libf2c,
// and so is standard input that cannot be read at all.
struct EndOfInputRow : fixtures::Row {
    harness::Stream in;
    std::string_view input;
};

// A function, as harness::Stream holds a string.
std::vector<EndOfInputRow> unended()
{
    return {
        {{"Empty"}, {}, ""sv},
        {{"ShortField"}, {}, "42"sv},
        {{"BadShortField"}, {}, "1a"sv},
        {{"Blanks"}, {}, "  "sv},
        {{"Closed"}, harness::closed(), ""sv},
        {{"Directory"}, harness::opened("/", O_RDONLY), ""sv},
    };
}

class EndOfInput : public testing::TestWithParam<EndOfInputRow> {};

TEST_P(EndOfInput, InsideFieldTakesLibf2cFatalPath)
{
    const EndOfInputRow &u = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(u.input));
    Options options;
    options.in = u.in;
    expected::check_fatal_end_of_file(run(u.input, options));
}

INSTANTIATE_TEST_SUITE_P(Field, EndOfInput, testing::ValuesIn(unended()),
                         fixtures::row_name<EndOfInputRow>);

struct Expected {
    std::string out;
    bool fatal; // libf2c's end-of-file abort
};

// The rules: at most five columns, fewer if a comma or the line end comes
// first; blanks add nothing; one leading sign; no digits reads as 0; any
// other character is an error, after which the rest of the columns are
// still taken.  End of input while columns are being taken is fatal; end
// of input while skipping the rest of the record after a good field is an
// error.
Expected model(std::string_view in)
{
    size_t pos = 0;
    bool seen = false;
    bool negative = false;
    bool bad = false;
    int value = 0;
    for (int col = 0; col < 5; ++col) {
        if (pos == in.size())
            return {std::string(expected::prompt), true};
        const char c = in[pos];
        if (c == '\n')
            break;
        ++pos;
        if (bad || c == ' ')
            continue;
        if (c == ',')
            break;
        if (c >= '0' && c <= '9')
            value = (value * 10) + (c - '0');
        else if (!seen && (c == '+' || c == '-'))
            negative = c == '-';
        else
            bad = true;
        seen = true;
    }
    if (bad || in.find('\n', pos) == std::string_view::npos)
        return {expected::answered(expected::report), false};
    char echo[16];
    (void)std::snprintf(echo, sizeof echo, "%5d\n", negative ? -value : value);
    return {expected::answered(echo), false};
}

unsigned seed()
{
    static const unsigned s = [] {
        const char *env = std::getenv("INTECHO_TEST_SEED");
        return env != nullptr ? static_cast<unsigned>(std::strtoul(env, nullptr, 0)) : 20261220U;
    }();
    return s;
}

// How many of a test's inputs are run: all of them, or under a wrapper
// (valgrind, qemu-user), which makes every run many times slower, the first
// fifth of the same inputs, enough to take every path; the plain suite runs
// them all.
size_t inputs_run(size_t all) { return harness::wrapped() ? all / 5 : all; }

// Runs the inputs, many processes at a time, through intecho and through
// its main program on libf2c alone, and checks each of intecho's runs
// against the model of the rules and against libf2c alone's run, byte for
// byte and status for status.  Reports the first input that fails.
void check_against_model(const std::vector<std::string> &inputs)
{
    (void)std::printf("%zu inputs, seed %u (set INTECHO_TEST_SEED to repeat)\n", inputs.size(),
                      seed());
    const size_t together = 2 * static_cast<size_t>(harness::cpus());
    std::vector<harness::Result> alone(inputs.size());
    harness::Options libf2c_alone;
    libf2c_alone.instead = {INTECHO_LIBF2C_ALONE};
    harness::run_all(inputs, libf2c_alone, together,
                     [&alone](size_t i, const harness::Result &r) { alone[i] = r; });
    harness::run_all(inputs, {}, together, [&](size_t i, const harness::Result &r) {
        if (testing::Test::HasFailure())
            return;
        SCOPED_TRACE("input " + testing::PrintToString(inputs[i]) + ", seed " +
                     std::to_string(seed()));
        const Expected e = model(inputs[i]);
        if (e.fatal) {
            expected::check_fatal_end_of_file(r);
        } else {
            EXPECT_EQ(r.out, e.out);
            EXPECT_EQ(r.err, "");
            EXPECT_TRUE(r.exited(0)) << harness::ending(r);
        }
        const std::string err = r.err.substr(0, r.err.size() - harness::wrapper_note(r.err).size());
        EXPECT_EQ(r.out, alone[i].out) << "standard output, next to libf2c alone's";
        EXPECT_EQ(err, alone[i].err) << "standard error, next to libf2c alone's";
        EXPECT_EQ(harness::ending(r), harness::ending(alone[i]))
            << "the end, next to libf2c alone's";
    });
}

// Short inputs drawn from the characters that matter to the field; the end
// of the string is the end of input, so it falls at every point.
TEST(FieldModel, FieldCharacters)
{
    static const char pool[] = "0123456789012345678901234567890123456789"
                               "      ++--,,.a\t\r\n\n\n\n";
    std::mt19937 gen(seed());
    std::vector<std::string> inputs(inputs_run(2000));
    for (std::string &in : inputs) {
        const size_t len = gen() % 11;
        for (size_t i = 0; i < len; ++i)
            in += pool[gen() % (sizeof pool - 1)];
    }
    check_against_model(inputs);
}

// Any byte at all, NUL included in every input.
TEST(FieldModel, BinaryBytes)
{
    std::mt19937 gen(seed() + 1);
    std::vector<std::string> inputs(inputs_run(500));
    for (std::string &in : inputs) {
        const size_t len = gen() % 10;
        for (size_t i = 0; i < len; ++i)
            in += static_cast<char>(gen() % 256);
        in.insert(gen() % (in.size() + 1), 1, '\0');
    }
    check_against_model(inputs);
}

} // namespace
