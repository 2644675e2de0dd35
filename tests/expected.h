// SPDX-License-Identifier: MIT
// What intecho and libf2c write, byte for byte, and the checks that a run
// wrote it: nothing of how a run is set up (harness.h, fixtures.h).
#ifndef INTECHO_TESTS_EXPECTED_H
#define INTECHO_TESTS_EXPECTED_H

#include "harness.h"

#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace expected {

constexpr std::string_view prompt = "  Please enter AN INTEGER \n";
constexpr std::string_view report = "  HAD AN ERROR IN THE INPUT DATA \n";

// libf2c's diagnostic for end of input inside the I5 field.
constexpr std::string_view end_of_file = "fmt: end of file\n"
                                         "apparent state: unit 5 (unnamed)\n"
                                         "last format: (I5)\n"
                                         "lately reading sequential formatted external IO\n";

// The failure message of the checks that count on the prompt being out
// before intecho waits for input (which Prompt/Output checks
// alone).
constexpr std::string_view prompt_first = "the prompt must be out before intecho waits for input";

// Standard output after an answer: the prompt line, then the answer line.
inline std::string answered(std::string_view line) { return std::string(prompt).append(line); }

// libf2c's fatal path for end of input inside the field: the prompt alone
// on standard output, its diagnostic, then abort.
inline void check_fatal_end_of_file(const harness::Result &r)
{
    EXPECT_EQ(r.out, prompt);
    EXPECT_EQ(r.err, std::string(end_of_file) + harness::wrapper_note(r.err));
    EXPECT_TRUE(r.killed_by(SIGABRT)) << harness::ending(r);
}

// How the run ended: with status, or for -1, libf2c's abort.
inline void check_ended(const harness::Result &r, int status)
{
    if (status < 0)
        EXPECT_TRUE(r.killed_by(SIGABRT)) << harness::ending(r);
    else
        EXPECT_TRUE(r.exited(status)) << harness::ending(r);
}

// The prompt, then line, nothing on standard error, and status 0.
inline void check_answered(const harness::Result &r, std::string_view line)
{
    EXPECT_EQ(r.out, answered(line));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << harness::ending(r);
}

} // namespace expected

#endif
