// Black-box tests: each runs the built intecho and looks only at what a
// user sees.
#include "harness.h"

#include <csignal>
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

const std::string prompt = "  Please enter AN INTEGER \n";
const std::string report = "  HAD AN ERROR IN THE INPUT DATA \n";

// libf2c's own diagnostic for end of input inside the I5 field.
const std::string end_of_file_diagnostic =
    "fmt: end of file\n"
    "apparent state: unit 5 (unnamed)\n"
    "last format: (I5)\n"
    "lately reading sequential formatted external IO\n";

struct Case {
    const char *name;
    std::string_view input;
    std::string answer; // the line after the prompt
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
    EXPECT_EQ(r.out, prompt + c.answer) << "input " << shown(c.input);
    EXPECT_EQ(r.err, "") << "input " << shown(c.input);
    EXPECT_TRUE(r.exited(0)) << ending(r) << ", input " << shown(c.input);
}

INSTANTIATE_TEST_SUITE_P(Field, Answer, testing::ValuesIn(answers),
                         [](const testing::TestParamInfo<Case> &info) { return info.param.name; });

// End of input while the field is still being taken is fatal in libf2c:
// its diagnostic, then abort.  Nothing but the prompt reaches stdout.
TEST(EndOfInput, InsideFieldTakesLibf2cFatalPath)
{
    for (std::string_view input : {""sv, "42"sv, "1a"sv, "  "sv}) {
        const harness::Result r = run(input);
        EXPECT_EQ(r.out, prompt) << "input " << shown(input);
        EXPECT_EQ(r.err, end_of_file_diagnostic) << "input " << shown(input);
        EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r) << ", input " << shown(input);
    }
}

TEST(WriteError, IsReportedWithStatusOne)
{
    const struct {
        Output out;
        std::string err;
    } cases[] = {
        {Output::dev_full, "intecho: write error: No space left on device\n"},
        {Output::closed, "intecho: write error: Bad file descriptor\n"},
    };
    for (const auto &c : cases) {
        for (std::string_view input : {"42\n"sv, "x\n"sv}) {
            Options options;
            options.out = c.out;
            const harness::Result r = run(input, options);
            EXPECT_EQ(r.err, c.err) << "input " << shown(input);
            EXPECT_TRUE(r.exited(1)) << ending(r) << ", input " << shown(input);
        }
    }
}

// A program driving intecho through pipes must see the prompt before it
// answers.
TEST(Prompt, ReachesPipeBeforeInput)
{
    Options options;
    options.timeout_seconds = 20;
    harness::Child child(options);
    ASSERT_TRUE(child.await_line()) << "no prompt line while intecho waits for input";
    EXPECT_EQ(child.out(), prompt);
    child.send("5\n");
    const harness::Result r = child.finish();
    EXPECT_EQ(r.out, prompt + "    5\n");
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

} // namespace
