// SPDX-License-Identifier: MIT
// The set-ups that more than one behaviour's tests share, built on the
// harness's objects (harness.h): files and FIFOs of the test's own, a
// terminal that hands bytes over as they are, the preloaded library, calls
// that strace makes fail, and how a table's rows are named.  A set-up used
// by one behaviour alone stays in that behaviour's file.
#ifndef INTECHO_TESTS_FIXTURES_H
#define INTECHO_TESTS_FIXTURES_H

#include "expected.h"
#include "harness.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace fixtures {

// A row of a table: its name names the test.  Every row type derives from
// it, which names and prints its rows by their names.
struct Row {
    const char *name;
};

inline std::ostream &operator<<(std::ostream &os, const Row &row) { return os << row.name; }

// The test's name for a row, or for a row of each of two tables.
template <typename T> std::string row_name(const testing::TestParamInfo<T> &info)
{
    return info.param.name;
}
template <typename A, typename B>
std::string row_name(const testing::TestParamInfo<std::tuple<A, B>> &info)
{
    return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
}

// A line of input, and the line that intecho answers it with after the
// prompt.
struct AnswerRow : Row {
    std::string_view input;
    std::string_view answer;
};

// The two answers, for the tables whose every row runs with either.
inline const AnswerRow both_answers[] = {{{"Echo"}, "42\n", "   42\n"},
                                         {{"Report"}, "x\n", expected::report}};

std::string read_file(const std::string &path);
void write_file(const std::string &path, std::string_view bytes);

// How often needle stands in haystack.
size_t count(std::string_view haystack, std::string_view needle);

// A FIFO of the test's own: intecho's descriptor to it in the access mode
// given, and the test's own other side (the writer; the reader, for a
// write-only input); the reading side is opened first and non-blocking, so
// that no open waits for the other.
struct Fifo {
    harness::ScratchFile file;
    int input = -1;
    int other = -1;
    Fifo(const std::string &name, int mode);
    ~Fifo();
    Fifo(const Fifo &) = delete;
    Fifo &operator=(const Fifo &) = delete;
};

// The terminal hands intecho's bytes to its master as they are ("\n"
// stays "\n") and echoes nothing typed, so that the master reads
// intecho's bytes alone.
bool verbatim(int slave);

// intecho with tests/preloaded.c preloaded, to raise sig (0: none) or give
// another file at the moment (see there); the library marks a file of the
// test's once it is loaded, which loaded() tells.  Where no library can be
// preloaded (a static intecho, a wrapper), harness::cannot_preload() says
// why.
class Preloaded {
public:
    Preloaded(const std::string &name, const char *moment, int sig = 0);
    harness::Options options;
    bool loaded() const;

private:
    harness::ScratchFile mark_;
};

// What a row's set-up made for one run: the options of the run, what must
// outlive it, and where standard output is a file or FIFO of the set-up's,
// what gives its bytes after the run.
struct Staged {
    harness::Options options;
    std::vector<std::shared_ptr<void>> kept;
    std::function<std::string()> read_back;
};

// A descriptor closed when the last copy of it goes (none for -1).
std::shared_ptr<void> closing(int fd);

// A set-up: what the run of the row named name is given.
using SetUp = Staged (*)(const std::string &name);

// The set-ups of the runs that strace makes a call fail in.
// Standard input a file of one long line, "12345" and 20,000 sevens.
Staged long_line(const std::string &name);
// `<>f >&0', f holding bytes, or "42\n": f's bytes stand for standard
// output.
Staged same_file_holding(const std::string &name, std::string_view bytes);
Staged same_file(const std::string &name);

// One call of intecho's, and what strace makes of it.
struct Fault {
    const char *call;      // strace's names of it, or their class
    const char *arg;       // its first argument, or an open's path, as strace writes it
    int nth;               // which of intecho's calls with it (and with); -1: the last
    const char *what;      // error=ERRNO, signal=SIG, or both
    const char *with = ""; // what the call's line holds besides, as strace writes it
};

// A run in which strace makes one call, or two, fail or meet a signal.
struct InjectedRow : Row {
    SetUp set_up;
    Fault fault;
    std::string_view out; // what standard output gets (the file read back)
    std::string_view err;
    int status;      // the exit status; -1: SIGABRT
    Fault also = {}; // a second one, where call is set
};

// Each behaviour's rows of InjectedRow: INSTANTIATE_TEST_SUITE_P(Behaviour,
// Injected, ...).
class Injected : public testing::TestWithParam<InjectedRow> {};

} // namespace fixtures

#endif
