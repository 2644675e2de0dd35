// SPDX-License-Identifier: MIT
// Write errors: standard output that cannot take what intecho writes is
// reported, with status 1, whatever the answer; a closed standard error is
// no failure; a write or a close that fails once, by strace.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <tuple>

using fixtures::AnswerRow;
using fixtures::Injected;
using harness::ending;
using harness::Options;
using harness::run;

namespace {

// A run with SIGPIPE ignored, as it must be for the write error to show.
Options sigpipe_ignored()
{
    Options options;
    options.ignored = {SIGPIPE};
    return options;
}

// The runs of a row of both_answers whose standard output changes while
// intecho runs (the kinds that stay as they are: output_kinds.cpp).  The
// prompt is delivered, the answer not.
harness::Result to_pipe_whose_reader_leaves(const AnswerRow &answer)
{
    harness::Child child(sigpipe_ignored());
    EXPECT_TRUE(child.await_line()) << expected::prompt_first;
    child.close_output();
    child.send(answer.input);
    return child.finish();
}

// Non-blocking, full at the start and drained once intecho waits: the
// prompt is lost, the answer delivered.
harness::Result to_full_pipe_drained_later(const AnswerRow &answer)
{
    harness::Pipe pipe;
    (void)harness::fill(pipe.write);
    // O_NONBLOCK is the open file's, so intecho's standard output has it.
    harness::set_nonblocking(pipe.write);
    Options options = sigpipe_ignored();
    options.out = harness::shared(pipe.write);
    harness::Child child(options);
    if (child.await_read())
        (void)harness::drain(pipe.read);
    child.send(answer.input);
    harness::Result r = child.finish();
    pipe.close_write();
    EXPECT_EQ(harness::drain(pipe.read), answer.answer)
        << "the prompt is lost, the answer delivered";
    return r;
}

// Standard output that cannot take the answer.  The reader is the test's
// own.
struct UnwritableRow : fixtures::Row {
    harness::Result (*set_up)(const AnswerRow &answer); // and runs
    std::string_view err;
};

const UnwritableRow unwritable[] = {
    {{"PipeWhoseReaderLeavesAfterPrompt"},
     to_pipe_whose_reader_leaves,
     "intecho: write error: Broken pipe\n"},
    // Still a failure, with the first failure's reason.
    {{"FullNonBlockingPipeDrainedAfterPrompt"},
     to_full_pipe_drained_later,
     "intecho: write error: Resource temporarily unavailable\n"},
};

class Stdout : public testing::TestWithParam<std::tuple<UnwritableRow, AnswerRow>> {};

TEST_P(Stdout, IsReportedWithStatusOne)
{
    const auto &[place, answer] = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(answer.input));
    const harness::Result r = place.set_up(answer);
    EXPECT_EQ(r.err, place.err);
    EXPECT_TRUE(r.exited(1)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(WriteError, Stdout,
                         testing::Combine(testing::ValuesIn(unwritable),
                                          testing::ValuesIn(fixtures::both_answers)),
                         (fixtures::row_name<UnwritableRow, AnswerRow>));

// `intecho 2>&-': nothing is written to standard error on success, so its
// absence is no failure.
class ClosedStandardError : public testing::TestWithParam<AnswerRow> {};

TEST_P(ClosedStandardError, IsNoFailure)
{
    const AnswerRow &a = GetParam();
    SCOPED_TRACE("input " + testing::PrintToString(a.input));
    if (harness::wrapped())
        INTECHO_SKIP() << "a wrapper such as valgrind needs standard error for its report";
    Options options;
    options.err = harness::closed();
    const harness::Result r = run(a.input, options);
    EXPECT_EQ(r.out, expected::answered(a.answer));
    EXPECT_TRUE(r.exited(0)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(WriteError, ClosedStandardError, testing::ValuesIn(fixtures::both_answers),
                         fixtures::row_name<AnswerRow>);

// Standard input a file of one long line, and standard output /dev/full.
fixtures::Staged long_line_to_dev_full(const std::string &name)
{
    fixtures::Staged staged = fixtures::long_line(name);
    staged.options.out = harness::opened("/dev/full", O_WRONLY);
    return staged;
}

// A write, or the close of standard output, where NFS reports late a write
// that failed (ENOSPC, whose text glibc and musl share), that strace makes
// fail once: the run fails with the first failure's reason.
const fixtures::InjectedRow failures[] = {
    {{"WriteOfStdout"},
     fixtures::long_line,
     {"write,writev", "1", 1, "error=EPERM"},
     "12345\n",
     "intecho: write error: Operation not permitted\n",
     1},
    {{"CloseOfStdout"},
     fixtures::long_line,
     {"close", "1", 1, "error=ENOSPC"},
     "  Please enter AN INTEGER \n12345\n",
     "intecho: write error: No space left on device\n",
     1},
    {{"CloseOfStdoutAfterAFailedWrite"},
     long_line_to_dev_full,
     {"close", "1", 1, "error=EIO"},
     "",
     "intecho: write error: No space left on device\n",
     1},
};

INSTANTIATE_TEST_SUITE_P(WriteError, Injected, testing::ValuesIn(failures),
                         fixtures::row_name<fixtures::InjectedRow>);

} // namespace
