// SPDX-License-Identifier: MIT
// The files that standard output and standard error are redirected to: what
// they held before a run must survive it, as with any stdio program.
// libf2c's exit handler cuts each seekable unit it counts as written, which
// intecho has to keep it from doing.
#include "harness.h"
#include "texts.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace std::literals;
using harness::ending;
using harness::shown;

namespace {

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), std::streamsize(bytes.size()));
}

// A file of this test's own, removed afterwards.
class ScratchFile {
public:
    explicit ScratchFile(std::string_view name)
        : path_(testing::TempDir() + "intecho-" + std::to_string(getpid()) + "-" +
                std::string(name))
    {
    }
    ~ScratchFile() { (void)std::remove(path_.c_str()); }
    ScratchFile(const ScratchFile &) = delete;
    ScratchFile &operator=(const ScratchFile &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

struct Placement {
    const char *name;
    int fd; // 1 or 2
    int flags;
};

const Placement placements[] = {
    {"StdoutAppended", 1, O_WRONLY | O_CREAT | O_APPEND},
    {"StdoutReadWrite", 1, O_RDWR | O_CREAT},
    {"StdoutTruncated", 1, O_WRONLY | O_CREAT | O_TRUNC},
    {"StderrAppended", 2, O_WRONLY | O_CREAT | O_APPEND},
    {"StderrReadWrite", 2, O_RDWR | O_CREAT},
    {"StderrTruncated", 2, O_WRONLY | O_CREAT | O_TRUNC},
};

struct Ending {
    const char *name;
    std::string_view input; // empty: a SIGTERM while intecho waits for it
    std::string_view out;   // what intecho writes on standard output
    std::string_view err;
    int status;
};

const Ending endings[] = {
    {"Echo", "42\n", "  Please enter AN INTEGER \n   42\n", "", 0},
    {"Report", "x\n", "  Please enter AN INTEGER \n  HAD AN ERROR IN THE INPUT DATA \n", "", 0},
    {"SigtermWhileWaiting", "", texts::prompt, "Killed\n", 1},
};

void PrintTo(const Placement &p, std::ostream *os) { *os << p.name; }
void PrintTo(const Ending &e, std::ostream *os) { *os << e.name << " " << shown(e.input); }

// What the shell's redirection leaves in a file that held before: appended
// after it, written over its start, or alone.
std::string expected(int flags, std::string_view before, std::string_view written)
{
    if ((flags & O_APPEND) != 0)
        return std::string(before).append(written);
    if ((flags & O_TRUNC) != 0)
        return std::string(written);
    return std::string(written).append(before.substr(std::min(written.size(), before.size())));
}

// Longer than anything intecho writes, so that a cut shows.
std::string earlier_lines()
{
    std::string s;
    for (int i = 1; i <= 20; ++i)
        s += "earlier line " + std::to_string(i) + "\n";
    return s;
}

// Waits up to ten seconds for the file to hold the bytes.
bool await_content(const std::string &path, const std::string &bytes)
{
    for (int ms = 0; ms < 10000; ++ms) {
        if (read_file(path) == bytes)
            return true;
        (void)usleep(1000);
    }
    return false;
}

class Redirected : public testing::TestWithParam<std::tuple<Placement, Ending>> {};

TEST_P(Redirected, KeepsWhatTheFileHeld)
{
    const auto &[place, end] = GetParam();
#ifdef INTECHO_SANITIZE
    if (place.fd == 2)
        GTEST_SKIP() << "standard error stays attached for AddressSanitizer's report";
#endif
    const ScratchFile file(std::string(place.name) + end.name);
    const std::string before = earlier_lines();
    write_file(file.path(), before);

    harness::Options options;
    (place.fd == 1 ? options.out : options.err) = harness::opened(file.path(), place.flags);
    harness::Child child(options);
    if (end.input.empty()) {
        // The signal must come while intecho waits, after the prompt.
        if (place.fd == 1)
            ASSERT_TRUE(await_content(file.path(), expected(place.flags, before, texts::prompt)));
        else
            ASSERT_TRUE(child.await_line());
        ASSERT_TRUE(child.await_read());
        child.send_signal(SIGTERM);
    } else {
        child.send(end.input);
    }
    const harness::Result r = child.finish();

    const std::string what = std::string("fd ") + std::to_string(place.fd) + " " + place.name +
                             ", input " + shown(end.input);
    EXPECT_EQ(read_file(file.path()),
              expected(place.flags, before, place.fd == 1 ? end.out : end.err))
        << what;
    EXPECT_EQ(place.fd == 1 ? r.err : r.out, place.fd == 1 ? end.err : end.out) << what;
    EXPECT_TRUE(r.exited(end.status)) << ending(r) << ", " << what;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Redirected, testing::Combine(testing::ValuesIn(placements), testing::ValuesIn(endings)),
    [](const testing::TestParamInfo<std::tuple<Placement, Ending>> &info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

// Scripts run intecho side by side with the same log: each run's lines are
// appended, and none may cut another's.
TEST(Files, ConcurrentAppendersKeepEveryLine)
{
    const ScratchFile log("appenders");
    write_file(log.path(), "");
    const int runs = harness::wrapped() ? 64 : 2400;
    const int together = 32;
    std::vector<std::string> lines;
    for (int start = 0; start < runs; start += together) {
        std::vector<std::unique_ptr<harness::Child>> children;
        for (int i = start; i < std::min(runs, start + together); ++i) {
            harness::Options options;
            options.out = harness::opened(log.path(), O_WRONLY | O_CREAT | O_APPEND);
            children.push_back(std::make_unique<harness::Child>(options));
            children.back()->send(std::to_string(i) + "\n");
            char echo[16];
            (void)std::snprintf(echo, sizeof echo, "%5d\n", i);
            lines.emplace_back(texts::prompt);
            lines.emplace_back(echo);
        }
        for (auto &child : children) {
            const harness::Result r = child->finish();
            ASSERT_TRUE(r.exited(0)) << ending(r) << ", " << r.err;
        }
    }
    std::sort(lines.begin(), lines.end());

    std::vector<std::string> logged;
    std::ifstream in(log.path(), std::ios::binary);
    for (std::string line; std::getline(in, line);)
        logged.push_back(line + "\n");
    std::sort(logged.begin(), logged.end());
    EXPECT_EQ(logged.size(), lines.size()) << "lines in the log after " << runs << " runs";
    EXPECT_TRUE(logged == lines) << "the log's lines, sorted, are not the runs' lines";
}

// `{ intecho; intecho; } <numbers' answers each line in turn: a run leaves
// the shared offset of standard input just after the line it read.
TEST(Files, SuccessiveRunsReadSuccessiveLines)
{
    const ScratchFile numbers("numbers");
    write_file(numbers.path(), "11\n22\n");
    const int fd = open(numbers.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    harness::Options options;
    options.in = harness::shared(fd);
    for (std::string_view answer : {"   11\n"sv, "   22\n"sv}) {
        const harness::Result r = harness::run("", options);
        EXPECT_EQ(r.out, texts::answered(answer));
        EXPECT_TRUE(r.exited(0)) << ending(r);
    }
    (void)close(fd);
}

} // namespace
