// SPDX-License-Identifier: MIT
// Long lines: the rest of the line after the field is skipped a block at a
// time, in constant memory and at the speed of reading it, after a good
// field and a bad one alike; a read that fails is the end of the input.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

using fixtures::Injected;
using harness::ending;
using harness::Options;
using harness::run;

namespace {

using expected::answered;

// The record is skipped as it is read, never kept: memory stays flat
// however long the line.  The peak is taken once intecho has read it all
// and waits for the line end.
TEST(LongLine, Of200MBIsAnsweredInLittleMemory)
{
    if (harness::wrapped())
        INTECHO_SKIP() << "the peak memory measured would be the wrapper's";
    harness::Child child;
    child.send("12345");
    const std::string chunk(1000000, '7');
    for (int i = 0; i < 200; ++i)
        child.send(chunk);
    ASSERT_TRUE(child.await_read());
    const long peak = child.peak_kb();
    child.send("\n");
    const harness::Result r = child.finish();
    expected::check_answered(r, "12345\n");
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
struct LongLineRow : fixtures::Row {
    std::string_view field;
};

class SkippedRest : public testing::TestWithParam<LongLineRow> {};

// How long one run under callgrind may take; a row makes four.
constexpr int callgrind_run_ms = 10 * 60 * 1000;

// The instructions of one run of program with the file's bytes on standard
// input, as callgrind counts them.
long long instructions(const std::string &program, const harness::ScratchFile &input)
{
    Options options;
    options.in = harness::opened(input.path(), O_RDONLY);
    options.instead = {harness::find_program("valgrind"), "--tool=callgrind",
                       "--callgrind-out-file=/dev/null", program};
    // A count, which a busy machine makes slow but not different.
    options.timeout_ms = callgrind_run_ms;
    const harness::Result r = run("", options);
    const size_t at = r.err.find("Collected : ");
    EXPECT_TRUE(r.exited(0) && at != std::string::npos)
        << program << " under callgrind: " << ending(r) << ", " << r.err;
    return at == std::string::npos ? -1 : std::strtoll(r.err.c_str() + at + 12, nullptr, 10);
}

TEST_P(SkippedRest, CostsLittleNextToLibf2cAlone)
{
    const LongLineRow &c = GetParam();
#ifdef INTECHO_SANITIZE
    INTECHO_SKIP() << "a program built with AddressSanitizer cannot run under valgrind";
#endif
    if (!harness::native())
        INTECHO_SKIP() << harness::program() << " is a program for another machine than valgrind's";
    if (harness::find_program("valgrind").empty())
        INTECHO_SKIP() << "valgrind is not installed";
    harness::row_may_take(4LL * callgrind_run_ms);
    const harness::ScratchFile short_line(std::string(c.name) + "-short");
    const harness::ScratchFile long_line(std::string(c.name) + "-long");
    std::ofstream(short_line.path(), std::ios::binary) << c.field << "\n";
    std::ofstream(long_line.path(), std::ios::binary)
        << c.field << std::string(1000000, '7') << "\n";
    // Copies without debugging information, which valgrind need not read
    // (Debian 12's cannot read clang's DWARF 5, and gives up).
    const harness::ScratchFile intecho(std::string(c.name) + "-intecho");
    const harness::ScratchFile libf2c_alone(std::string(c.name) + "-libf2c-alone");
    const std::string programs[2][2] = {{harness::program(), intecho.path()},
                                        {INTECHO_LIBF2C_ALONE, libf2c_alone.path()}};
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
    if (HasFailure())
        return; // a run that gave no count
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

INSTANTIATE_TEST_SUITE_P(LongLine, SkippedRest,
                         testing::Values(LongLineRow{{"AfterTheField"}, "12345"},
                                         LongLineRow{{"AfterABadField"}, "1x"}),
                         fixtures::row_name<LongLineRow>);

// A read of standard input that strace makes fail once (EIO from a flaky
// device, a soft NFS mount): libf2c takes it for the end of input, inside
// the field as while the rest of the line is skipped, and so must intecho,
// rather than read on past the failure.
const fixtures::InjectedRow failures[] = {
    {{"ReadOfTheField"},
     fixtures::long_line,
     {"read", "0", 1, "error=EIO"},
     expected::prompt,
     expected::end_of_file,
     -1},
    {{"ReadWhileTheRestOfTheLineIsSkipped"},
     fixtures::long_line,
     {"read", "0", 2, "error=EIO"},
     "  Please enter AN INTEGER \n  HAD AN ERROR IN THE INPUT DATA \n",
     "",
     0},
};

INSTANTIATE_TEST_SUITE_P(LongLine, Injected, testing::ValuesIn(failures),
                         fixtures::row_name<fixtures::InjectedRow>);

} // namespace
