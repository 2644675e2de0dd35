// SPDX-License-Identifier: MIT
// The files that standard output and standard error are redirected to: what
// they held before a run, and what other programs add to them meanwhile,
// must survive it, as with any stdio program, however the run ends.
// libf2c's exit handler, which also runs on its abort path, cuts each
// seekable unit it counts as written, which intecho has to keep it from
// doing.
#include "harness.h"
#include "texts.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <linux/loop.h>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

using namespace std::literals;
using harness::ending;
using harness::ScratchFile;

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

struct Placement {
    const char *name;
    int fd; // 1 or 2
    int flags;
};

// `>>' and `<>'.  (A `>' file holds nothing past what intecho writes, so
// no cut could show in it: `<>' checks the same with something there.)
const Placement placements[] = {
    {"StdoutAppended", 1, O_WRONLY | O_CREAT | O_APPEND},
    {"StdoutReadWrite", 1, O_RDWR | O_CREAT},
    {"StderrAppended", 2, O_WRONLY | O_CREAT | O_APPEND},
    {"StderrReadWrite", 2, O_RDWR | O_CREAT},
};

struct Ending {
    const char *name;
    std::string_view input;  // sent once intecho waits, then the end of input
    int sig;                 // sent instead, once intecho waits; 0: none
    std::string_view answer; // the line after the prompt on standard output
    std::string_view err;
    int status; // the exit status; -1: libf2c's abort
};

const Ending endings[] = {
    {"Echo", "42\n", 0, "   42\n", "", 0},
    {"Report", "x\n", 0, texts::report, "", 0},
    // libf2c's fatal end of input inside the field, and its SIGQUIT
    // handler: both abort after libf2c's exit handler has run.
    {"EndOfInput", "", 0, "", texts::end_of_file, -1},
    {"SigtermWhileWaiting", "", SIGTERM, "", "Killed\n", 1},
    {"SigquitWhileWaiting", "", SIGQUIT, "", "Quit signal\n", -1},
};

void PrintTo(const Placement &p, std::ostream *os) { *os << p.name; }
void PrintTo(const Ending &e, std::ostream *os)
{
    *os << e.name << " " << testing::PrintToString(e.input);
}

// What the shell's redirection leaves in a file that held before, when
// intecho writes early before it waits, another program appends foreign
// meanwhile, and intecho writes late: appended after it, or written over
// its start.
std::string expected(int flags, std::string_view before, std::string_view early,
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

class Redirected : public testing::TestWithParam<std::tuple<Placement, Ending>> {};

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

    const std::string out = texts::answered(end.answer);
    const std::string held = read_file(file.path());
    if (place.fd == 1) {
        EXPECT_EQ(held, expected(place.flags, before, texts::prompt, foreign, end.answer))
            << texts::prompt_first;
        EXPECT_EQ(r.err, std::string(end.err) + harness::wrapper_note(r.err));
    } else {
        EXPECT_EQ(held, expected(place.flags, before, "", foreign,
                                 std::string(end.err) + harness::wrapper_note(held)));
        EXPECT_EQ(r.out, out);
    }
    if (end.status < 0)
        EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
    else
        EXPECT_TRUE(r.exited(end.status)) << ending(r);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Redirected, testing::Combine(testing::ValuesIn(placements), testing::ValuesIn(endings)),
    [](const testing::TestParamInfo<std::tuple<Placement, Ending>> &info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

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
        written += i % 2 == 0 ? texts::answered(echo)
                              : std::string(texts::prompt).append(texts::end_of_file);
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
struct Numbers {
    const char *name;
    std::string file;
    std::string_view first, second; // the answers of the two runs
};

void PrintTo(const Numbers &n, std::ostream *os) { *os << n.name; }

class SuccessiveRuns : public testing::TestWithParam<Numbers> {};

TEST_P(SuccessiveRuns, ReadSuccessiveLines)
{
    const Numbers &n = GetParam();
    const ScratchFile numbers(n.name);
    write_file(numbers.path(), n.file);
    const int fd = open(numbers.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    harness::Options options;
    options.in = harness::shared(fd);
    for (std::string_view answer : {n.first, n.second}) {
        const harness::Result r = harness::run("", options);
        EXPECT_EQ(r.out, texts::answered(answer));
        EXPECT_TRUE(r.exited(0)) << ending(r);
    }
    (void)close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SuccessiveRuns,
    testing::Values(Numbers{"ShortLines", "11\n22\n", "   11\n", "   22\n"},
                    // Many blocks of standard input's buffer, ending in a
                    // NUL.
                    Numbers{"LongFirstLine", "12345" + std::string(29000, '7') + '\0' + "\n22\n",
                            "12345\n", "   22\n"},
                    // The same after a bad field, which libf2c's error path
                    // ends.
                    Numbers{"LongFirstLineBadField", "1x" + std::string(29000, '7') + "\n22\n",
                            texts::report, "   22\n"},
                    // The rest of the line, its end included, one byte short
                    // of filter.cpp's block_size (1 KiB, what fgets reads at
                    // a time), and just as long.
                    Numbers{"RestOfLineAByteShortOfABlock",
                            "12345" + std::string(1021, '7') + "\n22\n", "12345\n", "   22\n"},
                    Numbers{"RestOfLineABlock", "12345" + std::string(1022, '7') + "\n22\n",
                            "12345\n", "   22\n"}),
    [](const testing::TestParamInfo<Numbers> &info) { return info.param.name; });

// Standard input closed, standard output and standard error one file
// (`<&- >>f 2>&1'): nothing is read, so the prompt goes first, before
// libf2c's end-of-file diagnostic.
TEST(Files, PromptComesBeforeTheDiagnosticWithStdinClosed)
{
    const ScratchFile file("closed-input");
    const int fd = open(file.path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    harness::Options options;
    options.in = harness::closed();
    options.out = options.err = harness::shared(fd);
    const harness::Result r = harness::run("", options);
    (void)close(fd);
    const std::string after = read_file(file.path());
    EXPECT_EQ(after, std::string(texts::prompt) + std::string(texts::end_of_file) +
                         harness::wrapper_note(after));
    EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
}

// Standard output the very file that standard input reads: the line is
// read before the prompt can write over it or be read as it, and the file
// then holds what libf2c alone leaves there (but for its cut of an
// appended one).  Where the two share one offset (`<>f >&0'), the prompt
// and the answer go right after the line read, over what follows it, and a
// second run reads on after them: wherever standard input's C library read
// ahead to (1 KiB on musl, a block of the file system's on glibc).
struct SameFile {
    enum class Out : std::uint8_t {
        same_descriptor, // `<>f >&0'
        read_write,      // `<f 1<>f'
        appended,        // `<f >>f'
    };
    const char *name;
    Out out;
    std::string before;             // what the file holds before the first run
    std::string after;              // what it holds after the last
    int runs = 1;                   // one after the other, on the same descriptors
    bool ends_in_the_field = false; // libf2c's fatal end of file, then
};

void PrintTo(const SameFile &f, std::ostream *os) { *os << f.name; }

class SameFileAsInput : public testing::TestWithParam<SameFile> {};

TEST_P(SameFileAsInput, IsReadBeforeThePrompt)
{
    const SameFile &c = GetParam();
    const ScratchFile file(c.name);
    write_file(file.path(), c.before);
    const int fd = open(file.path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    harness::Options options;
    options.in = harness::opened(file.path(), O_RDONLY);
    switch (c.out) {
    case SameFile::Out::same_descriptor: options.in = options.out = harness::shared(fd); break;
    case SameFile::Out::read_write: options.out = harness::opened(file.path(), O_RDWR); break;
    case SameFile::Out::appended:
        options.out = harness::opened(file.path(), O_WRONLY | O_APPEND);
        break;
    }
    for (int run = 1; run <= c.runs; ++run) {
        const harness::Result r = harness::run("", options);
        if (c.ends_in_the_field) {
            EXPECT_EQ(r.err, std::string(texts::end_of_file) + harness::wrapper_note(r.err));
            EXPECT_TRUE(r.killed_by(SIGABRT)) << ending(r);
        } else {
            EXPECT_EQ(r.err, "") << "run " << run;
            EXPECT_TRUE(r.exited(0)) << ending(r) << ", run " << run;
        }
    }
    (void)close(fd);
    const std::string after = read_file(file.path());
    EXPECT_EQ(after.size(), c.after.size());
    EXPECT_TRUE(after == c.after)
        << "the first byte that differs: "
        << std::mismatch(after.begin(), after.end(), c.after.begin(), c.after.end()).first -
               after.begin();
}

// lines lines of the file, each 23 bytes long, numbered from first on.
std::string numbered(int first, int lines)
{
    std::string text;
    for (int i = first; i < first + lines; ++i) {
        char line[32];
        (void)std::snprintf(line, sizeof line, "%05d line of the file\n", i);
        text += line;
    }
    return text;
}

// bytes written over text at offset at.
std::string written_over(std::string text, size_t at, std::string_view bytes)
{
    return text.replace(at, bytes.size(), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SameFileAsInput,
    testing::Values(
        SameFile{"SameDescriptor", SameFile::Out::same_descriptor, "42\n",
                 "42\n  Please enter AN INTEGER \n   42\n"},
        SameFile{"ReadWrite", SameFile::Out::read_write, "42\n",
                 "  Please enter AN INTEGER \n   42\n"},
        SameFile{"Appended", SameFile::Out::appended, "42\n",
                 "42\n  Please enter AN INTEGER \n   42\n"},
        // Longer than musl's read-ahead, shorter than glibc's.
        SameFile{"SameDescriptorTwoKiB", SameFile::Out::same_descriptor, "42\n" + numbered(0, 89),
                 written_over("42\n" + numbered(0, 89), 3, texts::answered("   42\n"))},
        // Longer than either.
        SameFile{"SameDescriptorNineKiB", SameFile::Out::same_descriptor, "42\n" + numbered(0, 400),
                 written_over("42\n" + numbered(0, 400), 3, texts::answered("   42\n"))},
        // The second run reads the line after what the first wrote.
        SameFile{"SameDescriptorTwoRuns", SameFile::Out::same_descriptor,
                 "42\n" + std::string(32, '-') + "\n7\n" + numbered(0, 400),
                 "42\n" + texts::answered("   42\n") + "7\n" +
                     written_over(numbered(0, 400), 0, texts::answered("    7\n")),
                 2},
        // libf2c's abort path writes the prompt held back, at the end.
        SameFile{"SameDescriptorEndingInTheField", SameFile::Out::same_descriptor, "42",
                 "42  Please enter AN INTEGER \n", 1, true}),
    [](const testing::TestParamInfo<SameFile> &info) { return info.param.name; });

// Standard output the very FIFO that standard input reads (`<p >p'),
// another program writing the line later: the prompt is not read back as
// the field, and the FIFO then holds the prompt and the answer.
TEST(SameFifoAsInput, IsReadBeforeThePrompt)
{
    const ScratchFile fifo("fifo");
    ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0) << std::strerror(errno);
    const int in = open(fifo.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int writer = open(fifo.path().c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(in, 0) << std::strerror(errno);
    ASSERT_GE(writer, 0) << std::strerror(errno);
    (void)fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    harness::Options options;
    options.in = harness::shared(in);
    options.out = harness::opened(fifo.path(), O_WRONLY);
    harness::Child child(options);
    if (child.await_read()) {
        EXPECT_EQ(write(writer, "42\n", 3), 3);
    }
    const harness::Result r = child.finish();
    EXPECT_EQ(harness::drain(in), texts::answered("   42\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    (void)close(writer);
    (void)close(in);
}

// A loop device on a file of the test's, cleared when the last descriptor
// of it goes.  Only root can make one.
struct LoopDevice {
    std::string path;
    std::string error;
    int fd = -1;
    explicit LoopDevice(const std::string &file)
    {
        const int control = open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = open(file.c_str(), O_RDWR | O_CLOEXEC);
        if (control < 0 || backing < 0) {
            error = std::string("no loop device can be made here: /dev/loop-control: ") +
                    std::strerror(errno);
        }
        // Another program may take the free device first.
        for (int tries = 0; control >= 0 && backing >= 0 && fd < 0 && tries < 10; ++tries) {
            const int n = ioctl(control, LOOP_CTL_GET_FREE);
            if (n < 0) {
                error = std::string("LOOP_CTL_GET_FREE: ") + std::strerror(errno);
                break;
            }
            path = "/dev/loop" + std::to_string(n);
            fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd >= 0 && ioctl(fd, LOOP_SET_FD, backing) != 0) {
                error = path + ": LOOP_SET_FD: " + std::strerror(errno);
                (void)close(fd);
                fd = -1;
            }
        }
        loop_info64 info{};
        info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (fd >= 0)
            (void)ioctl(fd, LOOP_SET_STATUS64, &info);
        for (const int d : {control, backing})
            if (d >= 0)
                (void)close(d);
    }
    ~LoopDevice()
    {
        if (fd >= 0)
            (void)close(fd);
    }
    bool made() const { return fd >= 0; }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
};

// Standard output the very block device that standard input reads: the
// line is read first, and the rest of the device stays as it was.  Through
// the same descriptor (`<>/dev/loop0 >&0'), the prompt and the answer go
// after what was read; through a node of its own for the same device
// (`</dev/sdb 1<>/dev/disk/by-id/...'), at the start, over the line read,
// as with libf2c alone.
struct Device {
    const char *name;
    bool another_node;
};

void PrintTo(const Device &d, std::ostream *os) { *os << d.name; }

class SameBlockDeviceAsInput : public testing::TestWithParam<Device> {};

TEST_P(SameBlockDeviceAsInput, IsReadBeforeThePrompt)
{
    const Device &c = GetParam();
    const ScratchFile image(std::string(c.name) + "-image");
    std::string bytes(65536, '\0');
    bytes.replace(0, 3, "42\n");
    write_file(image.path(), bytes);
    const LoopDevice loop(image.path());
    if (!loop.made())
        GTEST_SKIP() << loop.error;
    const ScratchFile node(std::string(c.name) + "-node");
    harness::Options options;
    options.in = options.out = harness::shared(loop.fd);
    if (c.another_node) {
        struct stat device = {};
        ASSERT_EQ(fstat(loop.fd, &device), 0);
        ASSERT_EQ(mknod(node.path().c_str(), S_IFBLK | 0600, device.st_rdev), 0)
            << std::strerror(errno);
        options.out = harness::opened(node.path(), O_RDWR);
    }
    const harness::Result r = harness::run("", options);
    std::string after(bytes.size(), 'x');
    ASSERT_EQ(pread(loop.fd, after.data(), after.size(), 0), ssize_t(after.size()));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.exited(0)) << ending(r);
    const std::string answer = texts::answered("   42\n");
    const size_t at = after.find(answer);
    ASSERT_NE(at, std::string::npos) << "the device holds no prompt and answer";
    if (c.another_node) {
        EXPECT_EQ(at, 0U) << "not at standard output's own offset";
    } else {
        EXPECT_EQ(after.substr(0, 3), "42\n") << "the line read was written over";
        after.replace(0, 3, 3, '\0');
    }
    after.replace(at, answer.size(), answer.size(), '\0');
    EXPECT_EQ(after, std::string(bytes.size(), '\0')) << "other bytes of the device changed";
}

INSTANTIATE_TEST_SUITE_P(Files, SameBlockDeviceAsInput,
                         testing::Values(Device{"SameDescriptor", false},
                                         Device{"AnotherNode", true}),
                         [](const testing::TestParamInfo<Device> &info) {
                             return info.param.name;
                         });

} // namespace
