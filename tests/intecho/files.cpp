// SPDX-License-Identifier: MIT
// Files kept whole: the files that standard output and standard error are
// redirected to keep what they held before a run, and what other programs
// add to them meanwhile, however the run ends (libf2c's exit handler, which
// also runs on its abort path, would cut each one it counts as written);
// and a file read by successive runs gives each its line.
#include "expected.h"
#include "fixtures.h"
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <vector>

using fixtures::read_file;
using fixtures::write_file;
using harness::ending;
using harness::ScratchFile;

namespace {

struct PlacementRow : fixtures::Row {
    int fd; // 1 or 2
    int flags;
};

// `>>' and `<>'.  (A `>' file holds nothing past what intecho writes, so
// no cut could show in it: `<>' checks the same with something there.)
const PlacementRow placements[] = {
    {{"StdoutAppended"}, 1, O_WRONLY | O_CREAT | O_APPEND},
    {{"StdoutReadWrite"}, 1, O_RDWR | O_CREAT},
    {{"StderrAppended"}, 2, O_WRONLY | O_CREAT | O_APPEND},
    {{"StderrReadWrite"}, 2, O_RDWR | O_CREAT},
};

struct EndingRow : fixtures::Row {
    std::string_view input;  // sent once intecho waits, then the end of input
    int sig;                 // sent instead, once intecho waits; 0: none
    std::string_view answer; // the line after the prompt on standard output
    std::string_view err;
    int status; // the exit status; -1: libf2c's abort
};

const EndingRow endings[] = {
    {{"Echo"}, "42\n", 0, "   42\n", "", 0},
    {{"Report"}, "x\n", 0, expected::report, "", 0},
    // libf2c's fatal end of input inside the field, and its SIGQUIT
    // handler: both abort after libf2c's exit handler has run.
    {{"EndOfInput"}, "", 0, "", expected::end_of_file, -1},
    {{"SigtermWhileWaiting"}, "", SIGTERM, "", "Killed\n", 1},
    {{"SigquitWhileWaiting"}, "", SIGQUIT, "", "Quit signal\n", -1},
};

// What the shell's redirection leaves in a file that held before, when
// intecho writes early before it waits, another program appends foreign
// meanwhile, and intecho writes late: appended after it, or written over
// its start.
std::string left_in_file(int flags, std::string_view before, std::string_view early,
                         std::string_view foreign, std::string_view late)
{
    if ((flags & O_APPEND) != 0)
        return std::string(before).append(early).append(foreign).append(late);
    const std::string written = std::string(early).append(late);
    return written + std::string(before.substr(std::min(written.size(), before.size())));
}

// Longer than anything intecho writes, so that a cut shows.
std::string earlier_lines()
{
    std::string s;
    for (int i = 1; i <= 20; ++i)
        s += "earlier line " + std::to_string(i) + "\n";
    return s;
}

class Redirected : public testing::TestWithParam<std::tuple<PlacementRow, EndingRow>> {};

TEST_P(Redirected, KeepsWhatTheFileHeld)
{
    const auto &[place, end] = GetParam();
    SCOPED_TRACE(std::string("fd ") + std::to_string(place.fd) + " " + place.name + ", " +
                 end.name + " " + testing::PrintToString(end.input));
    const ScratchFile file(std::string(place.name) + end.name);
    const std::string before = earlier_lines();
    write_file(file.path(), before);

    harness::Options options;
    (place.fd == 1 ? options.out : options.err) = harness::opened(file.path(), place.flags);
    harness::Child child(options);
    // The prompt is out, and an appended log gets another program's line.
    ASSERT_TRUE(child.await_read());
    const bool appended = (place.flags & O_APPEND) != 0;
    const std::string_view foreign = appended ? "another program's line\n" : "";
    if (appended) {
        std::ofstream(file.path(), std::ios::binary | std::ios::app)
            .write(foreign.data(), std::streamsize(foreign.size()));
    }
    if (end.sig != 0)
        child.send_signal(end.sig);
    else
        child.send(end.input);
    const harness::Result r = child.finish();

    const std::string out = expected::answered(end.answer);
    const std::string held = read_file(file.path());
    if (place.fd == 1) {
        EXPECT_EQ(held, left_in_file(place.flags, before, expected::prompt, foreign, end.answer))
            << expected::prompt_first;
        EXPECT_EQ(r.err, std::string(end.err) + harness::wrapper_note(r.err));
    } else {
        EXPECT_EQ(held, left_in_file(place.flags, before, "", foreign,
                                     std::string(end.err) + harness::wrapper_note(held)));
        EXPECT_EQ(r.out, out);
    }
    expected::check_ended(r, end.status);
}

INSTANTIATE_TEST_SUITE_P(Files, Redirected,
                         testing::Combine(testing::ValuesIn(placements),
                                          testing::ValuesIn(endings)),
                         (fixtures::row_name<PlacementRow, EndingRow>));

// Scripts run intecho side by side with the same log for both its outputs:
// each run's bytes are appended, and none may cut another's, whether the run
// answers or ends in libf2c's abort.  libf2c writes some lines of its
// diagnostic in pieces, which other runs' writes may come between: what
// must hold is every byte.
TEST(Files, ConcurrentAppendersKeepEveryByte)
{
    const ScratchFile log("appenders");
    write_file(log.path(), "");
    const int runs = harness::wrapped() ? 64 : 2400;
    std::vector<std::string> inputs;
    std::string written;
    for (int i = 0; i < runs; ++i) {
        char echo[16];
        (void)std::snprintf(echo, sizeof echo, "%5d\n", i);
        inputs.push_back(i % 2 == 0 ? std::to_string(i) + "\n" : "");
        written += i % 2 == 0 ? expected::answered(echo)
                              : std::string(expected::prompt).append(expected::end_of_file);
    }
    harness::Options options;
    options.out = harness::opened(log.path(), O_WRONLY | O_CREAT | O_APPEND);
    options.err = options.out;
    harness::run_all(inputs, options, 32, [](size_t i, const harness::Result &r) {
        EXPECT_TRUE(i % 2 == 0 ? r.exited(0) : r.killed_by(SIGABRT)) << ending(r) << ", run " << i;
    });
    if (HasFailure())
        return;

    std::string logged = read_file(log.path());
    const std::string note = harness::wrapper_note(logged);
    for (size_t at = 0; !note.empty() && (at = logged.find(note, at)) != std::string::npos;
         at += note.size())
        written += note;
    EXPECT_EQ(logged.size(), written.size()) << "bytes in the log after " << runs << " runs";
    std::sort(logged.begin(), logged.end());
    std::sort(written.begin(), written.end());
    EXPECT_TRUE(logged == written) << "the log's bytes are not the runs' bytes";
}

// `{ intecho; intecho; } <numbers' answers each line in turn: a run leaves
// the shared offset of standard input just after the line it read, however
// long the line.
struct LinesRow : fixtures::Row {
    std::string file;
    std::string_view first, second; // the answers of the two runs
};

class SuccessiveRuns : public testing::TestWithParam<LinesRow> {};

TEST_P(SuccessiveRuns, ReadSuccessiveLines)
{
    const LinesRow &n = GetParam();
    const ScratchFile numbers(n.name);
    write_file(numbers.path(), n.file);
    const int fd = open(numbers.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    harness::Options options;
    options.in = harness::shared(fd);
    for (std::string_view answer : {n.first, n.second}) {
        const harness::Result r = harness::run("", options);
        EXPECT_EQ(r.out, expected::answered(answer));
        EXPECT_TRUE(r.exited(0)) << ending(r);
    }
    (void)close(fd);
}

INSTANTIATE_TEST_SUITE_P(Files, SuccessiveRuns,
                         testing::Values(LinesRow{{"ShortLines"}, "11\n22\n", "   11\n", "   22\n"},
                                         // Many blocks of standard input's buffer, ending in a
                                         // NUL.
                                         LinesRow{{"LongFirstLine"},
                                                  "12345" + std::string(29000, '7') + '\0' +
                                                      "\n22\n",
                                                  "12345\n",
                                                  "   22\n"},
                                         // The same after a bad field, which libf2c's error path
                                         // ends.
                                         LinesRow{{"LongFirstLineBadField"},
                                                  "1x" + std::string(29000, '7') + "\n22\n",
                                                  expected::report,
                                                  "   22\n"},
                                         // The rest of the line, its end included, one byte short
                                         // of what one fgets of filter.cpp's block takes (the
                                         // block less its NUL, 1023 bytes), and just that long.
                                         LinesRow{{"RestOfLineAByteShortOfABlock"},
                                                  "12345" + std::string(1021, '7') + "\n22\n",
                                                  "12345\n",
                                                  "   22\n"},
                                         LinesRow{{"RestOfLineABlock"},
                                                  "12345" + std::string(1022, '7') + "\n22\n",
                                                  "12345\n",
                                                  "   22\n"}),
                         fixtures::row_name<LinesRow>);

} // namespace
